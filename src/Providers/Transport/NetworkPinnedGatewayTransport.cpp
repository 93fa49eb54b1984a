/*
 * Performs one HTTP/1.1 exchange over TLS with an address that was chosen beforehand. fetchPinned
 * builds the request bytes, settles the dial target, starts a PinnedConnection and awaits its
 * outcome. From there socket signals drive the work: encryption triggers the write, arriving data
 * is collected, and the end of the connection triggers parsing. Success, error, timeout and
 * cancellation all meet in finish(), which keeps the first outcome and wakes the waiting
 * coroutine. The starting thread therefore needs a running event loop.
 */
#include "NetworkPinnedGatewayTransport.h"

#include "EventLoop.h"
#include "NetworkConnectionError.h"
#include "ToolExecutionError.h"
#include "isBlockedAddress.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <coroutine>
#include <limits>
#include <memory>

namespace tessary {

namespace {

// Counts sockets, not fetches: it goes up in start() and down when the socket object is destroyed,
// which is slightly after finish(). Atomic because fetches may run on different threads.
std::atomic<int> openPinnedConnections{0};

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An optional sign and at least one digit of the base, nothing else.
std::optional<qint64> strictInteger(QByteArrayView text, int base)
{
    qsizetype at = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        at = 1;
    }
    // Catches the empty text as well as a sign with no digit after it.
    if (at == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // In base 10 a letter leaves digit at -1 and ends here too, so "1A" is 26 in base 16 and
        // nothing in base 10.
        if (digit < 0 || digit >= base)
            return std::nullopt;
        // Tested before multiplying, since signed overflow is undefined. In base 10,
        // 922337203685477580 may still take the digit 7, which gives the largest qint64, but not
        // 8.
        if (value > (std::numeric_limits<qint64>::max() - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    return negative ? -value : value;
}

// A CR or LF inside a name or value would end its line early and let the rest pass for further
// header lines.
bool isSendableText(QByteArrayView text)
{
    for (const char c : text) {
        if (c == '\r' || c == '\n')
            return false;
    }
    return true;
}

// The Host header: the name, bracketed when it is an IPv6 address, and the port unless 443.
QByteArray hostHeaderValue(const QString &serverName, int port)
{
    QByteArray host = serverName.toUtf8();
    // With port 8443, 2001:db8::1 becomes [2001:db8::1]:8443; without brackets the port would read
    // as part of the address.
    if (host.contains(':'))
        host = '[' + host + ']';
    // QUrl::port() gives -1 when the URL names no port.
    if (port != -1 && port != 443)
        host += ':' + QByteArray::number(port);
    return host;
}

// Whether the answer's own framing says it is complete (a Content-Length or chunks), so a
// connection that breaks after it lost nothing.
bool isFramed(const PinnedGatewayResponse &response)
{
    // Asked only of answers that parseGatewayResponse accepted, so a Content-Length seen here has
    // already been met by the body, unless chunks took its place.
    return !response.header("Content-Length").isNull()
           || response.header("Transfer-Encoding").toLower().contains("chunked");
}

// One fetch from start to finish: its socket, the bytes received and the first outcome.
// Lives on the thread that started it; only cancel() may be called from elsewhere. The
// socket's connections keep the operation alive until it has finished.
class PinnedConnection : public std::enable_shared_from_this<PinnedConnection> {
    // Held jointly by the connection and its awaiter, so the result stays readable after the
    // connection is gone. Either value or error is set once done is true.
    struct Outcome {
        bool done = false;
        std::optional<PinnedGatewayResponse> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

public:
    PinnedConnection(QByteArray requestBytes, QUrl url, qint64 byteLimit, std::chrono::milliseconds idleTimeout)
        : m_requestBytes(std::move(requestBytes))
        , m_url(std::move(url))
        , m_byteLimit(byteLimit)
        , m_idleTimeout(idleTimeout)
    {}

    PinnedConnection(const PinnedConnection &) = delete;
    PinnedConnection &operator=(const PinnedConnection &) = delete;

    // Call once, on an object already owned by a shared_ptr, because shared_from_this() needs an
    // owner. The calling thread becomes the one that the socket, the timer and finish() belong to.
    void start(const NetworkPinnedGatewayTransport::DialTarget &target, const QString &serverName,
               QSslConfiguration tls)
    {
        m_thread = QThread::currentThread();
        // The socket has no parent; finish() is what schedules its deletion.
        auto *socket = new QSslSocket();
        m_socket = socket;
        ++openPinnedConnections;
        // A child dies with the socket; its own signal keeps the count apart from the
        // connections that finish() removes.
        auto *lifetime = new QObject(socket);
        QObject::connect(lifetime, &QObject::destroyed, [] { --openPinnedConnections; });

        // Whatever the environment or the application says about proxies: the connection
        // goes to the vetted address and nowhere else.
        socket->setProxy(QNetworkProxy::NoProxy);
        // Set after taking over the configuration, so a caller's TLS settings cannot turn the
        // certificate check off.
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket->setSslConfiguration(tls);

        // Each handler below holds this strong reference, which forms a cycle through the socket's
        // connections. finish() breaks it by disconnecting them and deleting the socket.
        auto self = shared_from_this();
        // A peer that accepts the connection and then says nothing must not hold the fetch
        // forever; every sign of progress starts the wait again.
        m_idleTimer = new QTimer(socket);
        m_idleTimer->setSingleShot(true);
        m_idleTimer->setInterval(m_idleTimeout);
        QObject::connect(m_idleTimer, &QTimer::timeout, socket, [self] { self->onIdleTimeout(); });
        // Started before connecting, so the wait covers the TCP connect and the handshake as well
        // as the answer.
        m_idleTimer->start();
        QObject::connect(socket, &QAbstractSocket::connected, socket, [self] {
            self->m_reachedServer = true;
            self->m_idleTimer->start();
        });
        QObject::connect(socket, &QSslSocket::encrypted, socket, [self] {
            self->m_idleTimer->start();
            self->onEncrypted();
        });
        QObject::connect(socket, &QIODevice::readyRead, socket, [self] {
            self->m_idleTimer->start();
            self->onReadyRead();
        });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [self] { self->onClosed(); });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                         [self](QAbstractSocket::SocketError error) { self->onError(error); });
        // The third argument is the name the certificate must carry, and the SNI name.
        socket->connectToHostEncrypted(target.address.toString(), target.port, serverName);
    }

    // Ends the fetch with CancelledError and closes the socket. Any thread.
    void cancel()
    {
        // Socket and timer may be touched only on their own thread. The weak reference lets a
        // connection that ends in the meantime go away instead of being kept for this call.
        if (QThread::currentThread() != m_thread) {
            postToEventLoop([weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->cancel();
            });
            return;
        }
        finish(std::nullopt, std::make_exception_ptr(CancelledError()));
    }

    void watch(const CancellationToken &token)
    {
        // The registration is a member, so a strong reference in the callback would make the
        // connection own itself. Runs after start(), since cancel() compares against the thread
        // recorded there.
        m_cancellation = token.onCancel([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->cancel();
        });
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<Outcome> outcome)
            : m_outcome(std::move(outcome))
        {}
        // A fetch that finished before it was awaited does not suspend at all.
        bool await_ready() const noexcept { return m_outcome->done; }
        // There is room for one waiter; a second await would replace the first handle.
        void await_suspend(std::coroutine_handle<> handle) { m_outcome->waiter = handle; }
        PinnedGatewayResponse await_resume()
        {
            if (m_outcome->error)
                std::rethrow_exception(m_outcome->error);
            // Moves the response out, so the result can be taken once. The value is present
            // because finish() is called without an error only when it is given a response.
            return std::move(*m_outcome->value);
        }

    private:
        std::shared_ptr<Outcome> m_outcome;
    };

    Awaiter result() const { return Awaiter(m_outcome); }

private:
    void onEncrypted()
    {
        if (m_finished || !m_socket)
            return;
        // Written only after the handshake, so the request never leaves unencrypted. From here on
        // a closing connection can mean an answer; before, it is a failure.
        m_sent = true;
        m_socket->write(m_requestBytes);
    }

    void onReadyRead()
    {
        while (!m_finished && m_socket && m_socket->bytesAvailable() > 0) {
            // Reading in bounded pieces lets the limit be checked before more data is taken over
            // from the socket.
            const QByteArray piece = m_socket->read(NetworkPinnedGatewayTransport::maximumReadBytes);
            if (piece.isEmpty())
                break;
            // The limit counts the head and the body together.
            if (piece.size() > m_byteLimit - m_bytes.size()) {
                // The comparison subtracts instead of adding, so it cannot overflow. With a limit
                // of 100 and 90 bytes held, a piece of 10 fits and one of 11 ends the fetch.
                finish(std::nullopt, std::make_exception_ptr(ToolExecutionError::invalidResponse()));
                return;
            }
            m_bytes += piece;
        }
    }

    void onIdleTimeout()
    {
        // m_reachedServer tells a silent server from one that never accepted the connection, where
        // another address may be tried.
        finish(std::nullopt,
               std::make_exception_ptr(NetworkConnectionError(QAbstractSocket::SocketTimeoutError, m_reachedServer)));
    }

    // The server closed its side: the answer is whatever came.
    void onClosed()
    {
        if (m_finished)
            return;
        // Data may still sit in the socket's buffer when the close is reported. Draining it can
        // itself end the fetch by passing the limit, hence the second check.
        onReadyRead();
        if (m_finished)
            return;
        if (!m_sent) {
            finish(std::nullopt, std::make_exception_ptr(
                                     NetworkConnectionError(QAbstractSocket::RemoteHostClosedError, m_reachedServer)));
            return;
        }
        try {
            // A truncated answer makes the parser throw. The exception becomes the outcome here
            // because it must not escape into Qt's signal delivery.
            finish(NetworkPinnedGatewayTransport::parseGatewayResponse(m_bytes, m_url), nullptr);
        } catch (...) {
            finish(std::nullopt, std::current_exception());
        }
    }

    void onError(QAbstractSocket::SocketError error)
    {
        if (m_finished)
            return;
        // The request asks the server to close, so this error is the usual end of an answer. Qt
        // also reports it through disconnected; whichever comes second stops at m_finished.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onClosed();
            return;
        }
        // A server that resets the connection once its answer is out loses nothing when the
        // answer's own framing shows it complete.
        if (m_sent) {
            onReadyRead();
            if (m_finished)
                return;
            try {
                PinnedGatewayResponse response = NetworkPinnedGatewayTransport::parseGatewayResponse(m_bytes, m_url);
                // Without framing there is no telling a whole body from one cut short, so the
                // socket error is reported instead.
                if (isFramed(response)) {
                    finish(std::move(response), nullptr);
                    return;
                }
            } catch (const ToolExecutionError &) {
            }
        }
        finish(std::nullopt, std::make_exception_ptr(NetworkConnectionError(error, m_reachedServer)));
    }

    // The first outcome wins; the socket is closed before the waiter hears of it.
    void finish(std::optional<PinnedGatewayResponse> value, std::exception_ptr error)
    {
        if (m_finished)
            return;
        m_finished = true;
        // Disconnecting below destroys handlers that may hold the last references to this object;
        // without this one it could vanish halfway through the function.
        auto keepAlive = shared_from_this();
        m_cancellation.reset();
        if (QSslSocket *socket = m_socket) {
            // Must come before abort(), which emits disconnected and would otherwise call back
            // into onClosed().
            QObject::disconnect(socket, nullptr, socket, nullptr);
            if (m_idleTimer)
                m_idleTimer->stop();
            socket->abort();
            // Deferred because finish() often runs inside one of this socket's own signals.
            socket->deleteLater();
        }
        // The outcome is filled in before the waiter is scheduled, and a coroutine that has yet to
        // await finds done already set.
        m_outcome->done = true;
        m_outcome->value = std::move(value);
        m_outcome->error = std::move(error);
        // Never inside the call that finished us (that may be the canceller itself).
        if (auto waiter = std::exchange(m_outcome->waiter, nullptr))
            resumeFromEventLoop(waiter);
    }

    const QByteArray m_requestBytes;
    const QUrl m_url;
    const qint64 m_byteLimit;
    const std::chrono::milliseconds m_idleTimeout;

    QThread *m_thread = nullptr;
    QPointer<QTimer> m_idleTimer; // a child of the socket
    QPointer<QSslSocket> m_socket;
    // Everything received so far, head included and undecoded. It is parsed only once the
    // connection ends.
    QByteArray m_bytes;
    bool m_reachedServer = false;
    bool m_sent = false;
    // Set once, in finish(); handlers check it because several signals can report the same end.
    bool m_finished = false;
    CancellationRegistration m_cancellation;
    std::shared_ptr<Outcome> m_outcome = std::make_shared<Outcome>();
};

// Takes everything by value, so the coroutine's frame owns its inputs and the transport or the
// caller's objects may go away while the fetch is suspended.
QCoro::Task<PinnedGatewayResponse> fetchPinned(NetworkPinnedGatewayTransport::Configuration configuration,
                                               PinnedGatewayRequest request, QString address, QString serverName,
                                               qint64 byteLimit, CancellationToken cancellation)
{
    if (request.url.isEmpty() || !request.url.isValid())
        throw ToolExecutionError::insecureEndpoint();
    const int port = request.url.port(443);
    // A URL without a port gets 443, but an explicit port 0 is refused.
    if (port < 1 || port > 65535)
        throw ToolExecutionError::insecureEndpoint();
    // Built before connecting: a request that cannot be sent opens no connection.
    QByteArray requestBytes = NetworkPinnedGatewayTransport::gatewayRequestData(request, serverName);

    // Pinning means an address: a name would be resolved again on the way.
    const std::optional<QHostAddress> vetted = parsedAddressLiteral(address);
    if (!vetted)
        throw ToolExecutionError::insecureEndpoint();
    std::optional<NetworkPinnedGatewayTransport::DialTarget> target;
    // A configured dialer takes the place of the blocked-address check: it decides where to
    // connect, and its empty result refuses the address.
    if (configuration.dialer)
        target = configuration.dialer(*vetted, quint16(port));
    else if (!isBlockedAddress(address))
        target = NetworkPinnedGatewayTransport::DialTarget{*vetted, quint16(port)};
    if (!target)
        throw ToolExecutionError::insecureEndpoint();
    // The last chance to stop before a socket exists.
    cancellation.throwIfCancelled();

    auto connection =
        std::make_shared<PinnedConnection>(std::move(requestBytes), request.url, byteLimit, configuration.idleTimeout);
    // Start comes before watch, so a cancellation finds the owning thread recorded and a socket to
    // close.
    connection->start(*target, serverName, configuration.tls.value_or(QSslConfiguration::defaultConfiguration()));
    connection->watch(cancellation);
    co_return co_await connection->result();
}

} // namespace

QCoro::Task<PinnedGatewayResponse> NetworkPinnedGatewayTransport::fetch(PinnedGatewayRequest request, QString address,
                                                                        QString serverName, qint64 byteLimit,
                                                                        CancellationToken cancellation)
{
    return fetchPinned(m_configuration, std::move(request), std::move(address), std::move(serverName), byteLimit,
                       std::move(cancellation));
}

int NetworkPinnedGatewayTransport::openConnectionCount()
{
    // Includes sockets whose fetch has ended but whose deferred deletion has not run yet.
    return openPinnedConnections.load();
}

QByteArray NetworkPinnedGatewayTransport::gatewayRequestData(const PinnedGatewayRequest &request,
                                                             const QString &serverName)
{
    const QUrl &url = request.url;
    if (url.isEmpty() || !url.isValid())
        throw ToolExecutionError::insecureEndpoint();

    // The path and query as encoded: decoding them would let "%0D%0A" or "%20" reshape the
    // request line.
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    // Only the bytes 0x21 to 0x7e pass. A raw space would split the request line into more parts,
    // and a control byte could end it.
    for (const char c : std::as_const(target)) {
        if (quint8(c) <= 0x20 || quint8(c) >= 0x7f)
            throw ToolExecutionError::invalidArguments(QStringLiteral("Invalid gateway request target."));
    }

    // The comparison is case-sensitive: an empty method means GET, but "get" is refused.
    const QByteArray method = request.method.isEmpty() ? QByteArrayLiteral("GET") : request.method;
    if (method != "GET" && method != "POST")
        throw ToolExecutionError::invalidArguments(QStringLiteral("Unsupported gateway request method."));

    // The name comes from serverName, the same one the certificate is checked against, and only
    // the port from the URL.
    const QByteArray host = hostHeaderValue(serverName, url.port());
    if (!isSendableText(host) || host.isEmpty())
        throw ToolExecutionError::invalidArguments(QStringLiteral("Invalid gateway header."));

    // Closing is requested because the answer is parsed when the connection ends, and identity
    // because no decompression happens here.
    QByteArray bytes =
        method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\nAccept-Encoding: identity\r\n";
    for (const auto &[name, value] : request.headers) {
        // These headers are fixed by this function, so a caller's versions are dropped silently; a
        // second Host or a wrong length would make the request ambiguous.
        if (equalsIgnoringCase(name, "host") || equalsIgnoringCase(name, "connection")
            || equalsIgnoringCase(name, "accept-encoding") || equalsIgnoringCase(name, "content-length"))
            continue;
        if (!isSendableText(name) || !isSendableText(value))
            throw ToolExecutionError::invalidArguments(QStringLiteral("Invalid gateway header."));
        bytes += name + ": " + value + "\r\n";
    }
    if (!request.body.isEmpty())
        bytes += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    bytes += "\r\n";
    bytes += request.body;
    return bytes;
}

PinnedGatewayResponse NetworkPinnedGatewayTransport::parseGatewayResponse(const QByteArray &bytes, const QUrl &url)
{
    const auto invalid = [] { return ToolExecutionError::invalidResponse(); };
    PinnedGatewayResponse response;
    response.url = url;
    qsizetype start = 0;
    qsizetype headEnd = -1;
    // Each pass reads one head, starting at start. Only an interim answer leads to another pass.
    for (;;) {
        headEnd = bytes.indexOf("\r\n\r\n", start);
        // No blank line means the connection ended inside the head.
        if (headEnd < 0)
            throw invalid();
        const QByteArrayView head = QByteArrayView(bytes).sliced(start, headEnd - start);
        if (!head.isValidUtf8())
            throw invalid();
        // Lines end at CR LF only; a lone CR or LF stays inside its line.
        const QByteArray headText = head.toByteArray();
        QList<QByteArray> headLines;
        for (qsizetype at = 0;;) {
            const qsizetype lineEnd = headText.indexOf("\r\n", at);
            // The last line has no CR LF of its own, and a length of -1 makes mid() take the rest.
            headLines.append(headText.mid(at, lineEnd < 0 ? -1 : lineEnd - at));
            if (lineEnd < 0)
                break;
            at = lineEnd + 2;
        }

        QList<QByteArray> pieces = headLines.value(0).split(' ');
        // Runs of spaces count as one separator, so the second piece of "HTTP/1.1  200 OK" is
        // still 200.
        pieces.removeIf([](const QByteArray &piece) { return piece.isEmpty(); });
        if (pieces.size() < 2)
            throw invalid();
        const std::optional<qint64> status = strictInteger(pieces[1], 10);
        // The range is checked first because the status is narrowed to int below.
        if (!status || *status < std::numeric_limits<int>::min() || *status > std::numeric_limits<int>::max())
            throw invalid();
        // An interim answer (100 Continue, 103 Early Hints) comes before the real one.
        if (*status >= 100 && *status <= 199 && *status != 101) {
            start = headEnd + 4;
            continue;
        }
        response.statusCode = int(*status);
        for (qsizetype i = 1; i < headLines.size(); ++i) {
            const QByteArray &line = headLines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            auto same = std::find_if(response.headers.begin(), response.headers.end(),
                                     [&name](const auto &header) { return header.first == name; });
            // A repeated name keeps its first position and takes the last value. Names are
            // compared with case here, so Content-Length and content-length stay separate entries
            // and both lengths are checked below.
            if (same != response.headers.end())
                same->second = value;
            else
                response.headers.append({name, value});
        }
        break;
    }

    // Skips the four bytes of the blank line that ends the head.
    response.body = bytes.mid(headEnd + 4);
    bool chunked = false;
    for (const auto &[name, value] : std::as_const(response.headers)) {
        if (equalsIgnoringCase(name, "transfer-encoding") && value.toLower().contains("chunked"))
            chunked = true;
    }
    // Chunked framing takes precedence; a Content-Length beside it is not compared with the body.
    if (chunked) {
        response.body = decodeChunkedBody(response.body);
    } else {
        // The server ends the answer by closing, so a connection that broke early would pass
        // for a short body: a stated length must be met exactly.
        for (const auto &[name, value] : std::as_const(response.headers)) {
            if (!equalsIgnoringCase(name, "content-length"))
                continue;
            // strictInteger allows a sign but a length may not carry one, so "+5" is refused
            // before parsing.
            const std::optional<qint64> length =
                value.startsWith('+') || value.startsWith('-') ? std::nullopt : strictInteger(value, 10);
            // A stated 10 with 7 bytes received fails, and so does any surplus.
            if (!length || *length != response.body.size())
                throw invalid();
        }
    }
    return response;
}

// Walks the body chunk by chunk, with position at the start of a size line on each pass. For
// "4\r\nWiki\r\n0\r\n\r\n" the data starts at 3, its closing CR LF is at 7, the next size line is
// at 9, and the result is "Wiki".
QByteArray NetworkPinnedGatewayTransport::decodeChunkedBody(QByteArrayView body)
{
    const auto invalid = [] { return ToolExecutionError::invalidResponse(); };
    QByteArray result;
    qsizetype position = 0;
    for (;;) {
        // Running out of input before the zero chunk means the body was cut short, even if the
        // last chunk was whole.
        if (position >= body.size())
            throw invalid();
        const qsizetype lineEnd = QByteArrayView(body).sliced(position).indexOf("\r\n");
        if (lineEnd < 0)
            throw invalid();
        const QByteArrayView sizeLine = body.sliced(position, lineEnd);
        for (const char c : sizeLine) {
            if (quint8(c) > 0x7f)
                throw invalid();
        }
        QByteArrayView sizeField = sizeLine;
        // Extensions after the semicolon are ignored: "1a;name=x" is a chunk of 26 bytes.
        if (const qsizetype extension = sizeLine.indexOf(';'); extension >= 0)
            sizeField = sizeLine.first(extension);
        if (sizeField.isEmpty())
            throw invalid();
        const std::optional<qint64> size = strictInteger(sizeField, 16);
        if (!size || *size < 0)
            throw invalid();
        // The zero chunk ends the body; what follows it, such as trailer fields, is not read.
        if (*size == 0)
            return result;
        position += lineEnd + 2;
        const qsizetype remaining = body.size() - position;
        // Leaves room for the data and its closing CR LF, which keeps the two index reads below in
        // range. Subtracting 2 from remaining avoids the overflow that adding it to a huge size
        // could cause.
        if (remaining < 2 || *size > remaining - 2)
            throw invalid();
        result.append(body.sliced(position, qsizetype(*size)));
        position += qsizetype(*size);
        // The data must end exactly where the size said, otherwise the next size line would be
        // read from the wrong place.
        if (body[position] != '\r' || body[position + 1] != '\n')
            throw invalid();
        position += 2;
    }
}

} // namespace tessary
