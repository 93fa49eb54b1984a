#pragma once

#include "NormalizedRetryAfter.h"
#include "ProviderID.h"
#include "RedactedProviderMessage.h"
#include "TessaryError.h"

#include <optional>

namespace tessary {

// The one way a failed provider call reaches the user: the provider concerned and what went
// wrong, with a message that begins with the provider's display name. Provider text only
// ever rides along as a RedactedProviderMessage.
class ProviderError : public TessaryError {
public:
    enum class Case {
        authentication,
        permission,
        quota,
        rateLimit,
        invalidRequest,
        unavailable,
        network,
        malformedResponse,
        contentPolicy,
        cancellation,
        providerMessage,
    };

    static ProviderError authentication(ProviderID provider);
    static ProviderError permission(ProviderID provider);
    static ProviderError quota(ProviderID provider);
    static ProviderError rateLimit(ProviderID provider, std::optional<NormalizedRetryAfter> retryAfter = std::nullopt);
    static ProviderError invalidRequest(ProviderID provider,
                                        std::optional<RedactedProviderMessage> message = std::nullopt);
    static ProviderError unavailable(ProviderID provider);
    static ProviderError network(ProviderID provider, std::optional<RedactedProviderMessage> message = std::nullopt);
    // A network failure before any byte of the request left this computer.
    static ProviderError networkBeforeSending(ProviderID provider, std::optional<RedactedProviderMessage> message);
    static ProviderError malformedResponse(ProviderID provider);
    static ProviderError contentPolicy(ProviderID provider,
                                       std::optional<RedactedProviderMessage> message = std::nullopt);
    static ProviderError cancellation(ProviderID provider);
    static ProviderError providerMessage(ProviderID provider, RedactedProviderMessage message);

    Case errorCase() const { return m_case; }
    ProviderID provider() const { return m_provider; }
    // The retry hint of `rateLimit`; absent for every other case.
    const std::optional<NormalizedRetryAfter> &retryAfter() const { return m_retryAfter; }
    // The provider's text of `invalidRequest`, `network`, `contentPolicy` and
    // `providerMessage` (always present for the last); absent for every other case.
    const std::optional<RedactedProviderMessage> &providerText() const { return m_providerText; }
    // Whether a `network` failure is known to have come before the request was sent.
    bool requestNeverSent() const { return m_requestNeverSent; }

    // The user-facing message.
    QString message() const override;
    QString errorDescription() const { return message(); }

    friend bool operator==(const ProviderError &a, const ProviderError &b)
    {
        return a.m_case == b.m_case && a.m_provider == b.m_provider && a.m_retryAfter == b.m_retryAfter
               && a.m_providerText == b.m_providerText && a.m_requestNeverSent == b.m_requestNeverSent;
    }

private:
    ProviderError(Case errorCase, ProviderID provider)
        : m_case(errorCase)
        , m_provider(provider)
    {}

    Case m_case;
    ProviderID m_provider;
    std::optional<NormalizedRetryAfter> m_retryAfter;
    std::optional<RedactedProviderMessage> m_providerText;
    bool m_requestNeverSent = false;
};

} // namespace tessary
