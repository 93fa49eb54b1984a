#pragma once

#include "NormalizedRetryAfter.h"
#include "ProviderID.h"
#include "RedactedProviderMessage.h"
#include "TessaryError.h"

#include <optional>

namespace tessary {

// A provider answered with a status outside 200 ... 299.
class ProviderHTTPError : public TessaryError {
public:
    ProviderHTTPError(ProviderID provider, int statusCode,
                      std::optional<NormalizedRetryAfter> retryAfter = std::nullopt,
                      std::optional<RedactedProviderMessage> body = std::nullopt)
        : m_provider(provider)
        , m_statusCode(statusCode)
        , m_retryAfter(retryAfter)
        , m_body(std::move(body))
    {}

    ProviderID provider() const { return m_provider; }
    int statusCode() const { return m_statusCode; }
    const std::optional<NormalizedRetryAfter> &retryAfter() const { return m_retryAfter; }
    // The error body, redacted and shrunk; absent when the reply had none.
    const std::optional<RedactedProviderMessage> &body() const { return m_body; }

    // "<provider> returned HTTP 429 (retry after 7.0 seconds): <body>"
    QString message() const override;
    QString errorDescription() const { return message(); }

    friend bool operator==(const ProviderHTTPError &a, const ProviderHTTPError &b)
    {
        return a.m_provider == b.m_provider && a.m_statusCode == b.m_statusCode && a.m_retryAfter == b.m_retryAfter
               && a.m_body == b.m_body;
    }

private:
    ProviderID m_provider;
    int m_statusCode;
    std::optional<NormalizedRetryAfter> m_retryAfter;
    std::optional<RedactedProviderMessage> m_body;
};

} // namespace tessary
