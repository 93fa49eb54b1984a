/*
 * Runs a scripted HTTP/1.1 server inside the test process, over plain TCP or TLS. Each accepted
 * socket gets a Connection, which buffers input, parses one request at a time, has the server
 * record it and choose a reply, then plays that reply's plan write by write through timers.
 * Connections share the server's map of records, keyed by an index given in order of arrival, from
 * which the close and connection queries are answered. All of it runs on the event loop, so a test
 * has to spin that loop, as the waitFor methods do, for anything to move.
 */
#include "LoopbackServer.h"
#include "TestPaths.h"

#include <QFile>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest/QTest>

#include <optional>
#include <stdexcept>

#ifndef TESSARY_TEST_CERTS_DIR
#error "TESSARY_TEST_CERTS_DIR must name tests/Support/certs"
#endif

namespace tessary::test {

namespace {

// Applied only while the blank line that ends the head has not turned up; 1 << 20 is 1,048,576
// bytes.
constexpr qsizetype maximumHeadBytes = 1 << 20;
// Carries a TLS socket's index from the start of its handshake to the moment it becomes pending.
constexpr const char *indexProperty = "tessaryLoopbackIndex";

QByteArray readCertificateFile(const char *name)
{
    QFile file(tessary::test::sourcePath(QStringLiteral(TESSARY_TEST_CERTS_DIR "/") + QLatin1StringView(name)));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("cannot read test certificate file ") + name);
    return file.readAll();
}

// Reads a pair of PEM files sharing a base name, e.g. research.pem and research-key.pem for
// Tls::research. The last branch serves Tls::trusted; the constructor does not call this for
// Tls::none.
QSslConfiguration serverConfiguration(LoopbackServer::Tls tls)
{
    const char *name = tls == LoopbackServer::Tls::wrongHost   ? "wrong-host"
                       : tls == LoopbackServer::Tls::untrusted ? "untrusted"
                       : tls == LoopbackServer::Tls::research  ? "research"
                                                               : "server";
    const QByteArray certificate = readCertificateFile((std::string(name) + ".pem").c_str());
    const QByteArray key = readCertificateFile((std::string(name) + "-key.pem").c_str());

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificate, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(key, QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // Qt turns unusable PEM data into null objects instead of reporting an error, so it is caught
    // here, before a client meets it as a failed handshake.
    if (configuration.localCertificate().isNull() || configuration.privateKey().isNull())
        throw std::runtime_error("the loopback server's test certificate could not be loaded");
    return configuration;
}

struct ParsedRequest {
    ReceivedRequest request;
    qsizetype consumed = 0;
};

// A chunked body starting at `from`: the joined payload and where it ends, or nothing yet.
std::optional<std::pair<QByteArray, qsizetype>> parseChunkedBody(const QByteArray &bytes, qsizetype from)
{
    // With `from` 0 and the input "5\r\nhello\r\n0\r\n\r\n", the data starts at 3, the next size
    // line at 10, and the empty trailer line ends the body at 15, giving "hello" and 15. Nothing
    // is kept between calls, so after running out of input the next call starts over.
    QByteArray body;
    qsizetype at = from;
    for (;;) {
        const qsizetype lineEnd = bytes.indexOf("\r\n", at);
        if (lineEnd < 0)
            return std::nullopt;
        QByteArray sizeText = bytes.mid(at, lineEnd - at);
        // Extensions may follow the size: "1a;name=value" means 26 bytes.
        if (const qsizetype extension = sizeText.indexOf(';'); extension >= 0)
            sizeText.truncate(extension);
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            throw std::runtime_error("malformed chunk size");
        at = lineEnd + 2;
        if (size == 0) {
            // Trailers up to an empty line.
            for (;;) {
                const qsizetype trailerEnd = bytes.indexOf("\r\n", at);
                if (trailerEnd < 0)
                    return std::nullopt;
                const bool empty = trailerEnd == at;
                at = trailerEnd + 2;
                if (empty)
                    return std::pair{body, at};
            }
        }
        if (bytes.size() < at + size + 2)
            return std::nullopt;
        body += bytes.mid(at, size);
        at += size + 2;
    }
}

} // namespace

// One accepted socket: reads requests one after the other and plays each reply's plan.
class LoopbackServer::Connection : public QObject {
public:
    // Owned by its socket, so both go together when onClosed() schedules the socket's deletion.
    Connection(LoopbackServer *server, QTcpSocket *socket, int index)
        : QObject(socket)
        , m_server(server)
        , m_socket(socket)
        , m_index(index)
    {
        connect(socket, &QIODevice::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QAbstractSocket::disconnected, this, [this] { onClosed(); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError || !m_socket->isValid())
                onClosed();
        });
        // Bytes may have arrived before readyRead was connected, and no new signal need announce
        // them.
        onReadyRead();
    }

private:
    // Null once the server is being destroyed: the QPointer is cleared before the child sockets
    // are deleted, so their last signals do not touch a map that is gone.
    ConnectionRecord *record() { return m_server ? &m_server->m_connections[m_index] : nullptr; }

    // Input is collected even during a reply, but a request is served only when none is under way,
    // so requests sent back to back are answered in order.
    void onReadyRead()
    {
        m_input += m_socket->readAll();
        if (!m_replying && !m_closing)
            serveNext();
    }

    // Both disconnected and errorOccurred can lead here, and only the first call counts. The close
    // is put down to the client unless closeFromServer() has already claimed it.
    void onClosed()
    {
        if (m_closed)
            return;
        m_closed = true;
        if (auto *connection = record(); connection && !connection->serverClosed)
            connection->clientClosed = true;
        m_socket->deleteLater();
    }

    // The record is set before disconnecting, because disconnectFromHost() can emit disconnected
    // at once and onClosed() would then take the close for the client's.
    void closeFromServer()
    {
        m_closing = true;
        if (auto *connection = record())
            connection->serverClosed = !connection->clientClosed;
        m_socket->disconnectFromHost();
    }

    // Tries to read one whole request from the front of m_input without removing it. An empty
    // result means more bytes are needed, and the next readyRead parses again from the start;
    // malformed input throws. For "POST /a HTTP/1.1" with "Content-Length: 5" and the body
    // "hello", headEnd is 35, bodyStart 39 and consumed 44.
    std::optional<ParsedRequest> parse()
    {
        const qsizetype headEnd = m_input.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_input.size() > maximumHeadBytes)
                throw std::runtime_error("request head too large");
            return std::nullopt;
        }
        ParsedRequest parsed;
        ReceivedRequest &request = parsed.request;
        const QList<QByteArray> lines = m_input.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3)
            throw std::runtime_error("malformed request line");
        request.method = requestLine[0];
        request.target = requestLine[1];
        request.version = requestLine[2];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            // Refuses a line with no colon (-1) as well as one with an empty name (0).
            if (colon <= 0)
                throw std::runtime_error("malformed header line");
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }

        const qsizetype bodyStart = headEnd + 4;
        if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
            continueIfExpected(request);
            auto chunked = parseChunkedBody(m_input, bodyStart);
            if (!chunked)
                return std::nullopt;
            request.body = chunked->first;
            parsed.consumed = chunked->second;
        } else {
            const QByteArray lengthText = request.header("Content-Length");
            bool ok = true;
            const qint64 length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
            if (!ok || length < 0)
                throw std::runtime_error("malformed Content-Length");
            // The client may be holding the body back until it gets the interim answer, so that
            // goes out before waiting for the rest.
            if (m_input.size() - bodyStart < length) {
                continueIfExpected(request);
                return std::nullopt;
            }
            request.body = m_input.mid(bodyStart, length);
            parsed.consumed = bodyStart + length;
        }
        request.raw = m_input.left(parsed.consumed);
        request.connection = m_index;
        return parsed;
    }

    // parse() runs again on each new piece of input, so the flag limits this to one interim answer
    // per request; serveNext() clears it once the request is complete.
    void continueIfExpected(const ReceivedRequest &request)
    {
        if (!m_sentContinue && request.header("Expect").toLower() == "100-continue") {
            m_sentContinue = true;
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            m_socket->flush();
        }
    }

    void serveNext()
    {
        if (!m_server)
            return;
        std::optional<ParsedRequest> parsed;
        try {
            parsed = parse();
        } catch (const std::exception &error) {
            // The bad input stays in m_input but is not parsed again, since m_replying stays set
            // while this reply goes out and the connection closes.
            play(LoopbackReply::text(400, QByteArray("Bad request: ") + error.what()).closeConnection().plan());
            return;
        }
        if (!parsed)
            return;
        m_input.remove(0, parsed->consumed);
        m_sentContinue = false;
        // Recorded before a reply is chosen, so a gate or responder that looks at requests() finds
        // the current one last.
        m_server->record(parsed->request);
        m_clientAsksToClose = parsed->request.header("Connection").toLower() == "close";
        play(m_server->replyFor(parsed->request).plan());
    }

    void play(LoopbackReply::Plan plan)
    {
        m_replying = true;
        m_plan = std::move(plan);
        m_step = 0;
        playStep();
    }

    // Schedules one write and is called again from its timer callback, so a long plan does not
    // deepen the stack. The timer is bound to this object and does not fire after its destruction.
    void playStep()
    {
        if (m_closed)
            return;
        if (m_step >= m_plan.writes.size()) {
            finishReply();
            return;
        }
        const LoopbackReply::Write &write = m_plan.writes[m_step];
        // Every write goes through the event loop so split pieces leave as separate sends.
        QTimer::singleShot(write.before, this, [this] {
            // The socket may have closed during the wait, while its deletion is still pending.
            if (m_closed)
                return;
            const QByteArray &bytes = m_plan.writes[m_step].bytes;
            if (!bytes.isEmpty()) {
                m_socket->write(bytes);
                m_socket->flush();
            }
            ++m_step;
            playStep();
        });
    }

    void finishReply()
    {
        switch (m_plan.ending) {
        case LoopbackReply::Ending::keepAlive:
            if (m_clientAsksToClose) {
                closeFromServer();
                break;
            }
            // Cleared first, because serveNext() may find a request that arrived during the reply
            // and set it again.
            m_replying = false;
            serveNext();
            break;
        case LoopbackReply::Ending::close:
            closeFromServer();
            break;
        case LoopbackReply::Ending::stall:
            break; // keep reading so a close by the client is still seen
        }
    }

    QPointer<LoopbackServer> m_server;
    QTcpSocket *m_socket;
    int m_index;
    QByteArray m_input;
    LoopbackReply::Plan m_plan;
    qsizetype m_step = 0;
    bool m_replying = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_sentContinue = false;
    bool m_clientAsksToClose = false;
};

LoopbackServer::LoopbackServer(Tls tls, QObject *parent)
    : QObject(parent)
    , m_tls(tls)
{
    if (tls == Tls::none) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                // Records are never removed, so the map's size is the next free index and an index
                // stays valid after its connection has ended.
                const int index = int(m_connections.size());
                m_connections[index] = {};
                accept(socket, index);
            }
        });
    } else {
        auto *server = new QSslServer(this);
        server->setSslConfiguration(serverConfiguration(tls));
        m_server = server;
        // Numbered when the handshake starts, so a connection whose handshake fails has a record
        // too.
        connect(server, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket *socket) {
            const int index = int(m_connections.size());
            m_connections[index] = {};
            socket->setProperty(indexProperty, index);
            // A socket whose handshake fails never becomes pending; note how it ended.
            auto failed = [this, index] {
                // One failure can raise both signals, and an accepted connection raises
                // disconnected when it ends normally; the test keeps either from being counted
                // wrongly.
                ConnectionRecord &connection = m_connections[index];
                if (connection.accepted || connection.handshakeFailed)
                    return;
                connection.handshakeFailed = true;
                connection.clientClosed = true;
                ++m_failedHandshakes;
            };
            connect(socket, &QAbstractSocket::errorOccurred, this, failed);
            connect(socket, &QAbstractSocket::disconnected, this, failed);
        });
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                accept(socket, socket->property(indexProperty).toInt());
        });
    }
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the loopback server could not listen on 127.0.0.1");
}

LoopbackServer::~LoopbackServer() = default;

void LoopbackServer::accept(QTcpSocket *socket, int index)
{
    // Set before the Connection exists, since its constructor may already serve a request.
    m_connections[index].accepted = true;
    // Without it a reply's second write waits for the client's delayed acknowledgement
    // (40 ms a reply on Linux), and the pieces of a split reply leave together.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    new Connection(this, socket, index);
}

quint16 LoopbackServer::port() const
{
    return m_server->serverPort();
}

QUrl LoopbackServer::origin() const
{
    QUrl url;
    url.setScheme(isHttps() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

QUrl LoopbackServer::url(const QString &pathAndQuery) const
{
    return origin().resolved(QUrl(pathAndQuery));
}

void LoopbackServer::enqueue(LoopbackReply reply)
{
    m_queue.append(std::move(reply));
}

// A second call for the same method and path extends the existing route, because replyFor() stops
// at the first match.
void LoopbackServer::on(const QByteArray &method, const QString &path, LoopbackReply reply)
{
    for (Route &route : m_routes) {
        if (route.method == method && route.path == path) {
            route.replies.append(std::move(reply));
            return;
        }
    }
    m_routes.append(Route{method, path, {std::move(reply)}});
}

void LoopbackServer::setResponder(Responder responder)
{
    m_responder = std::move(responder);
}

void LoopbackServer::setGate(Gate gate)
{
    m_gate = std::move(gate);
}

LoopbackReply LoopbackServer::replyFor(const ReceivedRequest &request)
{
    if (m_gate) {
        if (std::optional<LoopbackReply> refusal = m_gate(request))
            return std::move(*refusal);
    }
    const QString path = request.path();
    for (Route &route : m_routes) {
        // The last reply is copied, not taken: with 500 and then 200 scripted, the first request
        // gets 500 and later ones 200.
        if (route.method == request.method && route.path == path)
            return route.replies.size() > 1 ? route.replies.takeFirst() : route.replies.first();
    }
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    if (m_responder)
        return m_responder(request);
    m_unexpected.append(request);
    return LoopbackReply::text(404, "No scripted reply for " + request.method + ' ' + request.target);
}

// Processes events while waiting, so the server can work on this same thread. The count runs from
// construction, not from this call.
bool LoopbackServer::waitForRequests(int count, Timeout timeout)
{
    return QTest::qWaitFor([&] { return requestCount() >= count; }, int(timeout.count()));
}

bool LoopbackServer::waitForConnections(int count, Timeout timeout)
{
    return QTest::qWaitFor([&] { return connectionCount() >= count; }, int(timeout.count()));
}

bool LoopbackServer::clientClosed(int connection) const
{
    // An unknown index gives false, so waitForClientClose() may be called before the connection
    // arrives.
    const auto it = m_connections.find(connection);
    return it != m_connections.end() && it->second.clientClosed;
}

bool LoopbackServer::waitForClientClose(int connection, Timeout timeout)
{
    return QTest::qWaitFor([&] { return clientClosed(connection); }, int(timeout.count()));
}

// A TLS connection counts from the start of its handshake; a failed one drops out because it is
// marked clientClosed.
int LoopbackServer::openConnectionCount() const
{
    int open = 0;
    for (const auto &[index, connection] : m_connections) {
        if (!connection.clientClosed && !connection.serverClosed)
            ++open;
    }
    return open;
}

bool LoopbackServer::waitForFailedHandshake(Timeout timeout)
{
    return QTest::qWaitFor([&] { return m_failedHandshakes > 0; }, int(timeout.count()));
}

QList<QSslCertificate> LoopbackServer::certificateAuthority()
{
    return QSslCertificate::fromData(readCertificateFile("ca.pem"), QSsl::Pem);
}

// Works on a copy of the default configuration, so the test authority is not added for the rest of
// the process.
QSslConfiguration LoopbackServer::clientConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificateAuthority());
    return configuration;
}

} // namespace tessary::test
