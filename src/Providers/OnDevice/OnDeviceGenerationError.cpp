/*
 * Gives the failure's text: a fixed sentence for the named cases, the stored description for
 * `other`.
 */
#include "OnDeviceGenerationError.h"

namespace tessary {

QString OnDeviceGenerationError::message() const
{
    switch (m_case) {
    case Case::exceededContextWindowSize:
        return QStringLiteral("The conversation exceeds the on-device model's context window.");
    case Case::assetsUnavailable:
        return QStringLiteral("The on-device model's assets are unavailable.");
    case Case::guardrailViolation:
        return QStringLiteral("The on-device model's safety guardrails declined the request.");
    // Only other() fills the description; the remaining factories leave it empty.
    case Case::other:
        break;
    }
    return m_description;
}

} // namespace tessary
