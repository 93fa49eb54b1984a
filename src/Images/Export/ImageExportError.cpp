#include "ImageExportError.h"

namespace tessary {

QString ImageExportError::message() const
{
    switch (m_case) {
    case Case::imageUnavailable:
        return QStringLiteral("This image is no longer available. Generate it again to save a copy.");
    case Case::unreadableImage:
        return QStringLiteral("This image could not be read, so no copy was made.");
    case Case::imageTooLarge:
        return QStringLiteral("This image is larger than the 50 MB the app exports.");
    case Case::copyFailed:
        return QStringLiteral("The image could not be placed on the clipboard.");
    case Case::selectionTooLarge:
        return QStringLiteral(
            "The selected images exceed the 64 MB clipboard limit. Select fewer images, or save them to a folder.");
    case Case::clipboardHoldsOneImage:
        return QStringLiteral(
            "This desktop's clipboard holds one image at a time. Copy one image, or save the selection to a folder.");
    }
    return {};
}

} // namespace tessary
