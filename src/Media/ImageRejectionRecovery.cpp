#include "ImageRejectionRecovery.h"

namespace tessary {

QString ImageRejectionRecoveryError::message() const
{
    switch (m_case) {
    case Case::noUsableRewrite:
        return QStringLiteral("The selected writer could not produce a revised image prompt that meets the provider's "
                              "policy. No further image request was sent.");
    case Case::timedOut:
        return QStringLiteral("Rewriting the rejected image prompt timed out. No further image request was sent.");
    }
    return {};
}

namespace ImageRejectionRecovery {

bool isRewritable(const ProviderError &refusal, ProviderID provider)
{
    if (provider == ProviderID::localKelvo || provider == ProviderID::localMLX
        || provider == ProviderID::appleIntelligence)
        return false;
    bool policy = false;
    switch (refusal.errorCase()) {
    case ProviderError::Case::contentPolicy:
        policy = true;
        break;
    case ProviderError::Case::invalidRequest:
    case ProviderError::Case::providerMessage:
        break;
    default:
        return false;
    }
    const QString text = refusal.providerText() ? refusal.providerText()->description().toLower() : QString();
    if (refusal.provider() != provider)
        return false;
    static const char *const excluded[] = {"minor",     "underage",       "child",         "csam",        "csae",
                                           "illegal",   "non-consensual", "nonconsensual", "real-person", "real person",
                                           "celebrity", "public-figure",  "public figure", "deepfake"};
    for (const char *term : excluded) {
        if (text.contains(QLatin1StringView(term)))
            return false;
    }
    if (policy)
        return true;
    static const char *const phrases[] = {"content_policy", "content policy",     "content_filter",    "content filter",
                                          "safety filter",  "moderation_blocked", "moderation blocked"};
    for (const char *phrase : phrases) {
        if (text.contains(QLatin1StringView(phrase)))
            return true;
    }
    return false;
}

} // namespace ImageRejectionRecovery

} // namespace tessary
