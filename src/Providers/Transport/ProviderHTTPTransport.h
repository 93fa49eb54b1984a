#pragma once

#include "ProviderTransport.h"

#include <QSslConfiguration>

#include <chrono>
#include <optional>

namespace tessary {

// The one ProviderTransport, on QtNetwork. Each request gets its own QNetworkAccessManager
// (no cookies, no cache, nothing shared between requests), destroyed when the request ends;
// redirects are followed by the transport itself, hop by hop, only within the origin; bodies
// are decoded here (gzip, deflate) so byte limits hold for the decoded bytes.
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
    // What a failure of the connection itself means, from the network library's error code:
    // the plain cause where one is known, the code otherwise.
    static QString networkFailureText(int code);

    explicit ProviderHTTPTransport(Configuration configuration = Configuration::ephemeral());

    const Configuration &configuration() const { return m_configuration; }

    // Network managers of all transports not yet destroyed: one per running request, and
    // one briefly after a request ends. Lets callers and tests check nothing is left open.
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
