#pragma once

#include "ProviderHTTPError.h"
#include "RedactedProviderMessage.h"
#include "TessaryError.h"

#include <optional>

namespace tessary {

// Why a provider request failed below the provider's own protocol. A cancelled request
// throws CancelledError instead, never one of these.
class ProviderTransportError : public TessaryError {
public:
    enum class Case {
        network,
        http,
        insecureEndpoint,
        insecureRedirect,
        invalidResponse,
        responseTooLarge,
        lineTooLarge,
        malformedFrame,
    };

    static ProviderTransportError network(RedactedProviderMessage message);
    // A network failure before any byte of the request was written (no connection, no name,
    // a TLS handshake refused): the server cannot have the request.
    static ProviderTransportError networkBeforeSending(RedactedProviderMessage message);
    static ProviderTransportError http(ProviderHTTPError error);
    static ProviderTransportError insecureEndpoint() { return ProviderTransportError(Case::insecureEndpoint); }
    static ProviderTransportError insecureRedirect() { return ProviderTransportError(Case::insecureRedirect); }
    static ProviderTransportError invalidResponse() { return ProviderTransportError(Case::invalidResponse); }
    static ProviderTransportError responseTooLarge() { return ProviderTransportError(Case::responseTooLarge); }
    static ProviderTransportError lineTooLarge() { return ProviderTransportError(Case::lineTooLarge); }
    static ProviderTransportError malformedFrame() { return ProviderTransportError(Case::malformedFrame); }

    Case errorCase() const { return m_case; }
    // The text of `network`; absent for every other case.
    const std::optional<RedactedProviderMessage> &networkMessage() const { return m_networkMessage; }
    // Whether the failure is known to have come before the request left this computer.
    bool requestNeverSent() const { return m_requestNeverSent; }
    // The reply of `http`; absent for every other case.
    const std::optional<ProviderHTTPError> &httpError() const { return m_httpError; }

    QString message() const override;
    QString errorDescription() const { return message(); }

    friend bool operator==(const ProviderTransportError &a, const ProviderTransportError &b)
    {
        return a.m_case == b.m_case && a.m_networkMessage == b.m_networkMessage && a.m_httpError == b.m_httpError
               && a.m_requestNeverSent == b.m_requestNeverSent;
    }

private:
    explicit ProviderTransportError(Case errorCase)
        : m_case(errorCase)
    {}

    Case m_case;
    std::optional<RedactedProviderMessage> m_networkMessage;
    std::optional<ProviderHTTPError> m_httpError;
    bool m_requestNeverSent = false;
};

} // namespace tessary
