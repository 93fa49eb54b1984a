#pragma once

#include "LoopbackReply.h"
#include "ReceivedRequest.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace tessary::test {

// An HTTP/1.1 server on 127.0.0.1 (port chosen by the system) that stands in for a provider,
// the local bridge or Ollama inside a test. It answers each request with a scripted
// LoopbackReply and records what it received and how each connection ended.
//
//     LoopbackServer server;                       // or LoopbackServer(LoopbackServer::Tls::trusted)
//     server.enqueue(LoopbackReply::json(200, R"({"ok":true})"));
//     ... send to server.url("/v1/models") ...
//     QCOMPARE(server.lastRequest().header("Authorization"), "Bearer test-key");
//
// Replies are chosen in this order: the gate's refusal, a route set with on() for the
// request's method and path, then the next reply of the queue (enqueue), then the responder,
// else a 404 that is also recorded in unexpectedRequests(). It lives on the thread that made it; the responder runs
// there. Keep-alive connections serve several requests one after the other; a request that
// says "Connection: close" has its connection closed once the reply is out.
class LoopbackServer : public QObject {
    Q_OBJECT

public:
    enum class Tls {
        none,      // plain http
        trusted,   // https with a certificate for 127.0.0.1, ::1 and localhost, from the test CA
        wrongHost, // https with a certificate from the test CA for another host name
        untrusted, // https with a self-signed certificate for the loopback names
        research,  // https from the test CA for gateway.test, weather.test, wiki.test, arxiv.test
    };
    using Responder = std::function<LoopbackReply(const ReceivedRequest &)>;
    // Sees every request first; a reply it returns answers it (a stand-in refusing what the
    // real service refuses), and nothing scripted is used up.
    using Gate = std::function<std::optional<LoopbackReply>(const ReceivedRequest &)>;
    using Timeout = std::chrono::milliseconds;
    // The waits below are for what must happen; a loaded machine may take a while.
    static constexpr Timeout defaultTimeout{30000};

    explicit LoopbackServer(Tls tls = Tls::none, QObject *parent = nullptr);
    ~LoopbackServer() override;

    bool isHttps() const { return m_tls != Tls::none; }
    quint16 port() const;
    // "http://127.0.0.1:<port>" (or https).
    QUrl origin() const;
    // The origin with this path and query, e.g. url("/v1/chat?stream=1").
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    // The next request that no route takes gets this reply; queued replies are used in order.
    void enqueue(LoopbackReply reply);
    // Requests with this method and decoded path get these replies in order; the last one
    // keeps answering.
    void on(const QByteArray &method, const QString &path, LoopbackReply reply);
    // Answers what neither routes nor the queue take.
    void setResponder(Responder responder);
    void setGate(Gate gate);

    QList<ReceivedRequest> requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    ReceivedRequest lastRequest() const { return m_requests.value(m_requests.size() - 1); }
    // Requests nothing was scripted for (answered with 404).
    QList<ReceivedRequest> unexpectedRequests() const { return m_unexpected; }
    // Spins the event loop until this many requests have arrived; false on time-out.
    bool waitForRequests(int count, Timeout timeout = defaultTimeout);

    // TCP connections accepted so far (TLS ones count before their handshake).
    int connectionCount() const { return int(m_connections.size()); }
    bool waitForConnections(int count, Timeout timeout = defaultTimeout);
    // Whether the client closed (or reset) this connection before the server closed it.
    bool clientClosed(int connection = 0) const;
    bool waitForClientClose(int connection = 0, Timeout timeout = defaultTimeout);
    // Connections currently open, from either side's point of view not yet closed.
    int openConnectionCount() const;
    // TLS handshakes that failed (e.g. the client refused the certificate).
    int failedHandshakeCount() const { return m_failedHandshakes; }
    bool waitForFailedHandshake(Timeout timeout = defaultTimeout);

    // The test certificate authority, and a client configuration that trusts it on top of the
    // default one. Only tests may use these.
    static QList<QSslCertificate> certificateAuthority();
    static QSslConfiguration clientConfiguration();

private:
    class Connection;
    friend class Connection;

    void accept(QTcpSocket *socket, int index);
    LoopbackReply replyFor(const ReceivedRequest &request);
    void record(const ReceivedRequest &request) { m_requests.append(request); }

    struct ConnectionRecord {
        bool accepted = false; // handed to a Connection (after the TLS handshake, if any)
        bool clientClosed = false;
        bool serverClosed = false;
        bool handshakeFailed = false;
    };
    struct Route {
        QByteArray method;
        QString path;
        QList<LoopbackReply> replies;
    };

    Tls m_tls;
    QTcpServer *m_server = nullptr;
    QList<ReceivedRequest> m_requests;
    QList<ReceivedRequest> m_unexpected;
    QList<LoopbackReply> m_queue;
    QList<Route> m_routes;
    Responder m_responder;
    Gate m_gate;
    std::map<int, ConnectionRecord> m_connections;
    int m_failedHandshakes = 0;
};

} // namespace tessary::test
