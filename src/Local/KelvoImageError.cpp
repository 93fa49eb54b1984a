#include "KelvoImageError.h"

namespace tessary {

QString KelvoImageError::message() const
{
    switch (m_case) {
    case Case::modelNotDownloaded:
        return QStringLiteral("Download ") + m_modelName + QStringLiteral(" before generating.");
    case Case::busy:
        return QStringLiteral(
            "Another local image is still rendering. Wait for it to finish or cancel it, then try again.");
    case Case::unknownJob:
        return QStringLiteral("The local image bridge restarted and no longer has this render. Generate it again.");
    case Case::runtimeMissing:
        if (!m_detail.isEmpty())
            return m_detail;
        return QStringLiteral(
            "No image server answers the local bridge. Start one that offers the Stable Diffusion web API, then try "
            "again.");
    case Case::responseTooLarge:
        return QStringLiteral("The local image bridge returned a response larger than the app accepts.");
    case Case::outputUnavailable:
        return QStringLiteral(
            "The local image bridge finished the render but no longer has the image. Generate it again.");
    case Case::unsupportedOutput:
        return QStringLiteral("The local image bridge returned an image the app cannot read.");
    }
    return {};
}

} // namespace tessary
