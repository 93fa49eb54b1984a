#pragma once

#include "ProviderTransport.h"

#include <QSslConfiguration>

#include <chrono>
#include <optional>

namespace tessary {

// The one ProviderTransport: HTTP/1.1 over a connection of its own per request and hop (TLS
// checked against the configured trust, the application's or the system's proxy for https
// unless the host is loopback or on the local network), so nothing is shared between requests:
// no cookies, no cache, no connection. Redirects are followed by the transport itself, hop by
// hop, only within the origin. The reply is read here: its head under its own limit, its body
// decoded step by step (gzip, deflate) so byte limits hold for the decoded bytes, and a body
// that stops before its end is a failure.
class ProviderHTTPTransport final : public ProviderTransport {
public:
    struct Configuration {
        // TLS for every request (certificate authorities, protocols); the system's when none
        // is given, read at the first request: the TLS library loads then, not at start-up.
        std::optional<QSslConfiguration> sslConfiguration;
        // Idle time-out of a request that sets no transfer time-out of its own; never a
        // limit on the total time.
        std::chrono::milliseconds idleTimeout{60'000};

        // Nothing persisted and the system's TLS trust.
        static Configuration ephemeral() { return {}; }
    };

    // Redirect hops one request may follow.
    static constexpr int maximumRedirects = 20;
    // The status line and header fields of a reply together, and how many fields: far more
    // than any service sends, and a head past either fails the request as too large.
    static constexpr qsizetype maximumHeadBytes = 65'536;
    static constexpr int maximumHeaderCount = 256;
    // What a failure of the connection itself means, from the network library's error code:
    // the plain cause where one is known, the code otherwise.
    static QString networkFailureText(int code);

    explicit ProviderHTTPTransport(Configuration configuration = Configuration::ephemeral());

    const Configuration &configuration() const { return m_configuration; }

    // Sessions of all transports not yet destroyed: one per running request, and one
    // briefly after a request ends. Lets callers and tests check nothing is left open.
    static int openSessionCount();

    // Whether requests to this origin connect directly, whatever proxy the application or
    // system sets: loopback, and plain http to the local network, whose key a proxy would
    // see in the clear.
    static bool bypassesProxies(const QString &scheme, const QString &host);

    QCoro::Task<ProviderDataResponse> data(ProviderRequest request, ResponsePolicy policy,
                                           CancellationToken cancellation = {}) override;
    AsyncStream<QByteArray> stream(ProviderRequest request, StreamPolicy policy,
                                   GenerationContext context = {}) override;

private:
    Configuration m_configuration;
};

} // namespace tessary
