#include "VideoError.h"

namespace tessary {

QString VideoError::message() const
{
    switch (m_case) {
    case Case::invalidShot:
        return QStringLiteral("Choose a PNG starting image up to 8 MB and 4096 pixels per side, a 2\u20133000 "
                              "character motion prompt, and a duration from 1.2 to 12 seconds.");
    case Case::invalidResponse:
        return QStringLiteral("Runware returned an unexpected video result. Check the existing task before "
                              "generating another clip.");
    case Case::pollingExpired:
        return QStringLiteral("The video is taking longer than expected. Check Result resumes waiting without "
                              "submitting or paying for another task.");
    case Case::storageLimit:
        return QStringLiteral("The video library contains invalid or duplicate item identities. Existing saved "
                              "work is preserved.");
    case Case::damagedLibrary:
        return QStringLiteral("The video library could not be read. Its existing file has been preserved.");
    }
    return {};
}

} // namespace tessary
