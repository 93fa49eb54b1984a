#include "MediaImageTaskError.h"

namespace tessary {

QString MediaImageTaskError::message() const
{
    switch (m_case) {
    case Case::pollingExpired:
        return QStringLiteral("The image task is taking longer than expected. Check Result resumes waiting without "
                              "submitting or paying for another task.");
    case Case::imageCountMismatch:
        return QStringLiteral("The provider returned a different number of images than requested.");
    }
    return {};
}

} // namespace tessary
