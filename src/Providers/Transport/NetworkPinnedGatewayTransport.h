#pragma once

#include "PinnedGatewayTransporting.h"

#include <QHostAddress>
#include <QSslConfiguration>

#include <chrono>
#include <functional>
#include <optional>

namespace tessary {

// The pinned transport over QSslSocket: one new connection per fetch to the given address,
// no proxy whatever the environment says, TLS with the server name for SNI and for the
// certificate check against the configured trust, a hand-written HTTP/1.1 request with
// "Connection: close", and the answer read until the server closes. The transport never
// dials a non-public address: the vetting is the caller's, but the transport refuses one too.
// Lives on the main thread; a cancellation from elsewhere is posted there.
class NetworkPinnedGatewayTransport final : public PinnedGatewayTransporting {
public:
    struct DialTarget {
        QHostAddress address;
        quint16 port = 0;
    };
    // Where a connection for a vetted address and port really goes; nothing refuses it.
    // Only tests set one, to reach stand-ins on loopback.
    using Dialer = std::function<std::optional<DialTarget>(const QHostAddress &address, quint16 port)>;

    struct Configuration {
        // Certificate authorities and protocols; the system's trust when none is given, read
        // at the first fetch: the TLS library loads then, not at start-up.
        std::optional<QSslConfiguration> tls;
        Dialer dialer;
        // How long a fetch may go without progress (connecting, the handshake, a byte from
        // the server) before it fails as timed out.
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
    };

    // The most bytes taken off the socket in one read.
    static constexpr qint64 maximumReadBytes = 32768;

    NetworkPinnedGatewayTransport()
        : NetworkPinnedGatewayTransport(Configuration())
    {}
    explicit NetworkPinnedGatewayTransport(Configuration configuration)
        : m_configuration(std::move(configuration))
    {}

    QCoro::Task<PinnedGatewayResponse> fetch(PinnedGatewayRequest request, QString address, QString serverName,
                                             qint64 byteLimit, CancellationToken cancellation) override;

    // The bytes of the request: the request line with the encoded path and query, Host
    // (with the port when it is not 443), Connection: close, Accept-Encoding: identity, the
    // request's own headers but those four and Content-Length, then Content-Length when
    // there is a body, a blank line and the body. GET and POST only.
    static QByteArray gatewayRequestData(const PinnedGatewayRequest &request, const QString &serverName);
    // A whole answer as received: the status, the headers and the body, de-chunked. Interim
    // 1xx answers are skipped; a body that falls short of its Content-Length is refused.
    static PinnedGatewayResponse parseGatewayResponse(const QByteArray &bytes, const QUrl &url);
    static QByteArray decodeChunkedBody(QByteArrayView body);

    // Sockets of every fetch not yet destroyed; lets tests check nothing is left open.
    static int openConnectionCount();

private:
    Configuration m_configuration;
};

} // namespace tessary
