/*
 * Runs one client connection as a cycle: read a request, check it, hand it to the policy's handler
 * as an exchange, write the reply, start again. Bytes flow from onReadyRead() through feed() into
 * the reader, and m_exchange marks the time between a complete request and its finished reply,
 * when further bytes are set aside. A single timer serves as the deadline of whichever phase is
 * current. m_closing means that last bytes are going out and no new request starts, m_closed that
 * the socket is done with. Endings after a disconnect or close() meet in onDisconnected(), which
 * returns the body reservation and schedules deletion.
 */
#include "HTTPServerConnection.h"

#include "HTTPExchange.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace tessary {

namespace {

// Limit on the bytes set aside while a reply is in progress; past it the connection is closed.
constexpr qsizetype maximumPipelinedBytes = 1'048'576;
// The most bytes taken off the socket at once.
constexpr qint64 readChunkBytes = 65'536;

} // namespace

HTTPServerConnection::HTTPServerConnection(QTcpSocket *socket, std::shared_ptr<const HTTPServerPolicy> policy,
                                           Place place, PlaceFinder findPlace, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_policy(std::move(policy))
    , m_place(place)
    , m_findPlace(std::move(findPlace))
{
    // The socket came as a child of the server; from here it lives and dies with this connection.
    m_socket->setParent(this);
    // Every event of a stream goes out as soon as it is written.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_timer.setSingleShot(true);
    // One handler serves all deadlines. Only a request that has begun and is not yet being
    // answered gets a 408; an idle connection, or one whose last bytes linger, is closed without a
    // word.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_reader && m_reader->hasStarted() && !m_exchange && !m_closing)
            refuse(408, QStringLiteral("The request did not arrive in time."), QStringLiteral("timeout"));
        else
            close();
    });
    connect(m_socket, &QIODevice::readyRead, this, &HTTPServerConnection::onReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HTTPServerConnection::onDisconnected);
    // A close by the client also arrives as disconnected, which does the cleanup, so it is not
    // treated as an error here.
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            close();
    });
    connect(m_socket, &QIODevice::bytesWritten, this, &HTTPServerConnection::onBytesWritten);
    // Must stay last: bytes already on the socket are read from here and can reach the handler
    // before the constructor returns.
    startNextRequest();
}

HTTPServerConnection::~HTTPServerConnection()
{
    releaseBody();
}

void HTTPServerConnection::close()
{
    if (m_closed)
        return;
    // abort() may emit disconnected and so run onDisconnected() itself; the direct call covers a
    // socket that emits nothing, and m_closed makes the second run harmless.
    m_socket->abort();
    onDisconnected();
}

bool HTTPServerConnection::isSilent() const
{
    return !m_closed && !m_closing && !m_exchange && m_pipelined.isEmpty() && (!m_reader || !m_reader->hasStarted());
}

std::optional<qint64> HTTPServerConnection::waitingMilliseconds() const
{
    // Stricter than a missing exchange: once the head is in, the connection counts as busy, so the
    // listener does not close it to free a place while its body arrives.
    if (m_closed || m_closing || m_exchange || !m_pipelined.isEmpty() || !m_reader || m_reader->hasHead())
        return std::nullopt;
    return m_headClock.elapsed();
}

void HTTPServerConnection::startNextRequest()
{
    // This call is queued after a reply, so the connection may have ended in the meantime.
    if (m_closed || m_closing)
        return;
    releaseBody();
    m_reader = std::make_unique<HTTPMessageReader>(HTTPMessageReader::Kind::request, m_policy->bodyLimit,
                                                   m_policy->maximumHeadBytes, m_policy->maximumHeaderCount);
    // A new connection is opened to send a request: its head is due from the start, and one
    // that waits for a place must send it promptly. Between requests the connection may rest
    // until its first byte. One deadline covers the whole head, however it comes.
    m_resting = !std::exchange(m_firstRequest, false);
    m_headClock.start();
    // With the default policy a resting connection gets 60 s, a new one with a place 10 s, and a
    // new one that waits the smaller of 10 s and 2 s.
    if (m_resting) {
        armTimer(m_policy->keepAliveTimeout);
    } else {
        armTimer(m_place == Place::waiting ? std::min(m_policy->headTimeout, m_policy->promptHeadTimeout)
                                           : m_policy->headTimeout);
    }
    // Emptied before feeding, because feed() puts what follows the next request back into
    // m_pipelined; bytes left there would be taken twice. Bytes still on the socket are read
    // explicitly, since no new readyRead need announce them.
    const QByteArray waiting = std::exchange(m_pipelined, QByteArray());
    if (!waiting.isEmpty())
        feed(waiting);
    else if (m_socket->bytesAvailable() > 0)
        onReadyRead();
}

void HTTPServerConnection::armTimer(std::chrono::milliseconds timeout)
{
    // Starting the timer again replaces the deadline that was running.
    m_timer.start(timeout);
}

bool HTTPServerConnection::isLargeBody() const
{
    // A body is large by what has arrived or by what it announces. A Content-Length of 5000000
    // counts as large from the start, while a body without that header does so only from byte
    // 1048577 on.
    if (m_reader->bodyBytes() > HTTPBodyBudget::smallBodyBytes)
        return true;
    bool ok = false;
    const qint64 announced = m_reader->hasHead() ? m_reader->head().header("Content-Length").toLongLong(&ok) : 0;
    return ok && announced > HTTPBodyBudget::smallBodyBytes;
}

bool HTTPServerConnection::reserveBody()
{
    HTTPBodyBudget *budget = m_policy->bodyBudget.get();
    if (!budget)
        return true;
    // What has arrived is reserved, never what is only announced: a body sent slowly holds
    // only its own bytes.
    const qint64 wanted = m_reader->bodyBytes();
    const bool large = isLargeBody();
    // Example: 1000000 bytes are held as small and 65536 more arrive. The 1000000 go back to the
    // budget, and all 1065536 are then reserved as large. The release must use the small share,
    // where they were counted.
    if (large && !m_reservedLarge && m_reservedBytes > 0) {
        // A body that grew large moves to the large bodies' share.
        budget->release(m_reservedBytes);
        m_reservedBytes = 0;
    }
    m_reservedLarge = large;
    if (wanted <= m_reservedBytes)
        return true;
    // Only the growth is reserved: with 65536 held and 131072 arrived, another 65536.
    if (!budget->reserve(wanted - m_reservedBytes, large))
        return false;
    m_reservedBytes = wanted;
    return true;
}

void HTTPServerConnection::releaseBody()
{
    // The size and the share must match what was reserved. Zeroing both afterwards lets refuse(),
    // onDisconnected() and the destructor each call this without returning bytes twice.
    if (m_policy->bodyBudget && m_reservedBytes > 0)
        m_policy->bodyBudget->release(m_reservedBytes, m_reservedLarge);
    m_reservedBytes = 0;
    m_reservedLarge = false;
}

qint64 HTTPServerConnection::readAllowance() const
{
    const HTTPBodyBudget *budget = m_policy->bodyBudget.get();
    if (!budget || !m_reader || m_reader->hasFailed())
        return -1;
    // A head is read in pieces no longer than a head may be, so what comes with it stays small.
    if (!m_reader->hasHead())
        return m_policy->maximumHeadBytes;
    if (m_reader->isComplete())
        return -1;
    // Zero tells the caller to wait. With an unused default budget a large body finds room for
    // 50331648 bytes, as a quarter of 67108864 is kept for small ones.
    return budget->room(m_reservedLarge || isLargeBody());
}

void HTTPServerConnection::waitForBudget()
{
    // One waiter per connection is enough; a second would only repeat the same retry.
    if (m_waitingForBudget)
        return;
    m_waitingForBudget = true;
    // The socket stops taking bytes off the network once it holds this many: the client's
    // sending slows down, and no one else's.
    m_socket->setReadBufferSize(readChunkBytes);
    // The release may happen deep inside another connection's work, so the retry is queued rather
    // than run there. The guard is tested twice because this connection can vanish before the
    // release or before the queued call. Room is measured anew on retry, so it may wait again. The
    // body deadline keeps running meanwhile.
    m_policy->bodyBudget->whenReleased([guard = QPointer<HTTPServerConnection>(this)] {
        if (!guard)
            return;
        QMetaObject::invokeMethod(
            guard,
            [guard] {
                if (!guard)
                    return;
                guard->m_waitingForBudget = false;
                guard->onReadyRead();
            },
            Qt::QueuedConnection);
    });
}

void HTTPServerConnection::onReadyRead()
{
    // The conditions are tested on each round because feed() may start an exchange, refuse the
    // request or close the connection.
    while (!m_closed && !m_waitingForBudget && m_socket->bytesAvailable() > 0) {
        if (m_exchange || m_closing) {
            // A later request waits for the reply in progress; a client that floods meanwhile
            // is cut off.
            m_pipelined.append(m_socket->readAll());
            if (m_pipelined.size() > maximumPipelinedBytes)
                close();
            return;
        }
        const qint64 allowance = readAllowance();
        if (allowance == 0) {
            waitForBudget();
            return;
        }
        // A negative allowance means no limit from the budget, yet one read still takes at most
        // 65536 bytes.
        const QByteArray data = m_socket->read(allowance < 0 ? readChunkBytes : std::min(allowance, readChunkBytes));
        if (data.isEmpty())
            return;
        feed(data);
    }
}

bool HTTPServerConnection::admits(const HTTPHead &head, int &status, QString &message) const
{
    // `status` and `message` are set only when the result is false.
    if (m_policy->refuseBrowserRequests && head.hasHeader("Origin")) {
        status = 403;
        message = QStringLiteral("Requests from web pages are not accepted.");
        return false;
    }
    if (!m_policy->allowedHosts.isEmpty()) {
        const QByteArray host = head.header("Host");
        // Exactly one Host header is required, so a request with none or two is refused. The port
        // is part of the comparison: "LOCALHOST:8080" matches "localhost:8080", plain "localhost"
        // does not.
        bool allowed = head.headerCount("Host") == 1;
        if (allowed) {
            allowed = false;
            for (const QByteArray &candidate : m_policy->allowedHosts) {
                if (host.compare(candidate, Qt::CaseInsensitive) == 0)
                    allowed = true;
            }
        }
        if (!allowed) {
            status = 403;
            message = QStringLiteral("The request names another host.");
            return false;
        }
    }
    return true;
}

void HTTPServerConnection::feed(QByteArrayView bytes)
{
    // Taken before the append, so the steps below run once, at the moment the first byte or the
    // head arrives.
    const bool hadHead = m_reader->hasHead();
    const bool hadStarted = m_reader->hasStarted();
    m_reader->append(bytes);

    // The first byte after a rest swaps the keep-alive deadline for the head's. A first request
    // never rests, so its deadline keeps counting from the opening of the connection.
    if (!hadStarted && m_reader->hasStarted() && std::exchange(m_resting, false)) {
        m_headClock.start();
        armTimer(m_policy->headTimeout);
    }
    if (!hadHead && m_reader->hasHead()) {
        int status = 0;
        QString message;
        // Comes before the search for a place, so a forbidden request cannot cost another
        // connection its own.
        if (!admits(m_reader->head(), status, message)) {
            refuse(status, message, QStringLiteral("forbidden"));
            return;
        }
        if (m_place == Place::waiting && m_findPlace)
            m_place = m_findPlace(this, m_reader->head());
        if (m_place == Place::waiting
            || (m_place == Place::reserved
                && !(m_policy->servesWhenFull && m_policy->servesWhenFull(m_reader->head())))) {
            refuse(503, QStringLiteral("The server has too many connections open. Try again shortly."),
                   QStringLiteral("busy"));
            return;
        }
        // The body's deadline replaces the head's; a request that is already complete needs none.
        if (!m_reader->isComplete())
            armTimer(m_policy->bodyTimeout);
    }
    if (m_reader->hasFailed()) {
        switch (m_reader->failure()) {
        case HTTPMessageReader::Failure::headTooLarge:
        case HTTPMessageReader::Failure::tooManyHeaders:
            refuse(431, QStringLiteral("The request head is too large."), QStringLiteral("head_too_large"));
            break;
        case HTTPMessageReader::Failure::bodyTooLarge:
            refuse(413, QStringLiteral("The request body is too large."), QStringLiteral("body_too_large"));
            break;
        case HTTPMessageReader::Failure::unsupportedCoding:
            refuse(501, QStringLiteral("The transfer coding is not supported."), QStringLiteral("unsupported"));
            break;
        case HTTPMessageReader::Failure::unsupportedVersion:
            refuse(505, QStringLiteral("Only HTTP/1.1 is spoken here."), QStringLiteral("unsupported"));
            break;
        default:
            refuse(400, QStringLiteral("The request could not be read."), QStringLiteral("bad_request"));
            break;
        }
        return;
    }
    // Reads of a body keep to the budget's room, but body bytes that came with the head or were
    // pipelined did not, and a body that turns large must fit as a whole into the large share.
    // Hence this can still fail.
    if (m_reader->hasHead() && !reserveBody()) {
        refuse(503, QStringLiteral("The server is busy receiving other requests. Try again shortly."),
               QStringLiteral("busy"));
        return;
    }
    if (!m_reader->isComplete())
        return;

    // No deadline runs while the handler works, so a reply may take as long as it needs.
    m_timer.stop();
    const HTTPHead head = m_reader->head();
    // A connection in a reserved place closes after its reply, which frees that place for the next
    // request.
    m_keepAlive = head.keepsAlive() && m_place == Place::regular;
    // What the reader did not use came earlier than what was set aside, so it goes in front.
    m_pipelined = m_reader->takeRemainder() + m_pipelined;
    // The body's reservation goes with it.
    auto *exchange = new HTTPExchange(head, m_reader->takeBody(), this, m_policy->bodyBudget,
                                      std::exchange(m_reservedBytes, 0), std::exchange(m_reservedLarge, false));
    // Set before the handler runs, because a handler may reply at once and replyFinished() looks
    // for the exchange here.
    m_exchange = exchange;
    if (m_policy->handler)
        m_policy->handler(exchange);
    else
        exchange->respondError(404, QStringLiteral("Not found."), QStringLiteral("not_found"));
}

void HTTPServerConnection::refuse(int status, const QString &message, const QString &code)
{
    m_timer.stop();
    m_keepAlive = false;
    releaseBody();
    // With an exchange running, an error reply could land in the middle of its own, so the
    // connection is dropped instead.
    if (m_exchange) {
        m_exchange->drop();
        return;
    }
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("error"), message}, {QStringLiteral("code"), code}})
            .toJson(QJsonDocument::Compact);
    // Set before the write, so bytes that still arrive are set aside rather than read as a
    // request.
    m_closing = true;
    m_socket->write(
        headBytes(status, {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(body.size())}})
        + body);
    // Pending bytes are sent before the socket disconnects, so the error still reaches the client.
    m_socket->disconnectFromHost();
    // A client that keeps its side open still loses the connection soon.
    armTimer(std::chrono::milliseconds(5000));
}

QByteArray HTTPServerConnection::headBytes(int status, const QList<QPair<QByteArray, QByteArray>> &headers) const
{
    QByteArray head;
    head.reserve(256);
    head += "HTTP/1.1 " + QByteArray::number(status) + ' ' + httpReasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    // The client is told of the closing in the head itself, so m_keepAlive must be settled before
    // a reply is written.
    head += m_keepAlive && !m_closing ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    return head;
}

void HTTPServerConnection::writeWholeReply(int status, const QByteArray &contentType, const QByteArray &body,
                                           const QList<QPair<QByteArray, QByteArray>> &headers)
{
    if (m_closed)
        return;
    QList<QPair<QByteArray, QByteArray>> all = headers;
    // An empty content type leaves the header out; the length is sent even for an empty body.
    if (!contentType.isEmpty())
        all.append(qMakePair(QByteArray("Content-Type"), contentType));
    all.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(body.size())));
    m_socket->write(headBytes(status, all));
    m_socket->write(body);
    m_socket->flush();
    replyFinished();
}

void HTTPServerConnection::writeStreamHead(int status, const QByteArray &contentType,
                                           const QList<QPair<QByteArray, QByteArray>> &headers)
{
    if (m_closed)
        return;
    QList<QPair<QByteArray, QByteArray>> all = headers;
    all.append(qMakePair(QByteArray("Content-Type"), contentType));
    // Chunks mark their own end, so no length is needed and the connection can serve another
    // request after the stream.
    all.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
    m_socket->write(headBytes(status, all));
    m_socket->flush();
}

void HTTPServerConnection::writeChunk(QByteArrayView bytes)
{
    if (m_closed)
        return;
    // The size goes out in hexadecimal: 300 bytes are framed as "12c", line break, the bytes, line
    // break. `bytes` must not be empty, as a size of 0 is the mark that ends the stream.
    QByteArray frame;
    frame.reserve(bytes.size() + 16);
    frame += QByteArray::number(bytes.size(), 16);
    frame += "\r\n";
    frame.append(bytes.data(), bytes.size());
    frame += "\r\n";
    m_socket->write(frame);
}

void HTTPServerConnection::flush()
{
    if (!m_closed)
        m_socket->flush();
}

void HTTPServerConnection::writeStreamEnd()
{
    if (m_closed)
        return;
    // The zero-sized chunk ends the body; without it the client would take the reply as cut short.
    m_socket->write("0\r\n\r\n");
    m_socket->flush();
    replyFinished();
}

void HTTPServerConnection::dropConnection()
{
    if (m_closed || m_closing)
        return;
    // What was written still goes out, then the connection ends without finishing the reply,
    // as when a server dies. Aborting instead could discard bytes the client has not read.
    m_closing = true;
    m_socket->disconnectFromHost();
    armTimer(std::chrono::milliseconds(5000));
}

qint64 HTTPServerConnection::pendingBytes() const
{
    return m_closed ? 0 : m_socket->bytesToWrite();
}

void HTTPServerConnection::onBytesWritten()
{
    // Emitted on each write report at or below 65536 pending bytes, not just on the first, so a
    // receiver must cope with repeats.
    if (m_exchange && m_exchange->isStreaming() && !m_exchange->isFinished()
        && m_socket->bytesToWrite() <= drainedBytes)
        Q_EMIT m_exchange->drained();
}

void HTTPServerConnection::replyFinished()
{
    if (HTTPExchange *finished = m_exchange.data()) {
        // Cleared first, so a disconnect from now on does not report the client gone to a finished
        // exchange. Deletion is deferred because the handler that replied may still be using it.
        m_exchange = nullptr;
        finished->deleteLater();
    }
    if (!m_keepAlive) {
        m_closing = true;
        m_socket->disconnectFromHost();
        armTimer(std::chrono::milliseconds(5000));
        return;
    }
    // Not from inside the handler's own call.
    QMetaObject::invokeMethod(this, &HTTPServerConnection::startNextRequest, Qt::QueuedConnection);
}

void HTTPServerConnection::onDisconnected()
{
    if (m_closed)
        return;
    // Set before anyone is told, so replies attempted in response to clientGone write nothing and
    // a nested close() returns at once.
    m_closed = true;
    m_timer.stop();
    releaseBody();
    if (HTTPExchange *exchange = m_exchange.data())
        exchange->markClientGone();
    Q_EMIT closed();
    // Deferred, because this can run inside a signal of the socket, which this connection owns.
    deleteLater();
}

} // namespace tessary
