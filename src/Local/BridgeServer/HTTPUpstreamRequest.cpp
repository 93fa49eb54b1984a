#include "HTTPUpstreamRequest.h"

#include <QPointer>
#include <QTcpSocket>

namespace tessary {

HTTPUpstreamRequest::HTTPUpstreamRequest(QUrl url, QByteArray method, QByteArray body, QByteArray contentType,
                                         Options options, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_method(std::move(method))
    , m_body(std::move(body))
    , m_contentType(std::move(contentType))
    , m_options(options)
    , m_reader(
          HTTPMessageReader::Kind::response, [limit = options.maximumBodyBytes](const HTTPHead &) { return limit; },
          options.maximumHeadBytes)
{
    if (m_method == "HEAD")
        m_reader.expectNoBody();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        fail(Failure::timedOut, m_socket && m_socket->state() == QAbstractSocket::ConnectedState
                                    ? QStringLiteral("The model server stopped answering.")
                                    : QStringLiteral("The model server could not be reached in time."));
    });
}

HTTPUpstreamRequest::~HTTPUpstreamRequest()
{
    // Nothing is signalled by a request on its way out.
    m_done = true;
    m_timer.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

bool HTTPUpstreamRequest::isClosed() const
{
    return !m_socket || m_socket->state() == QAbstractSocket::UnconnectedState;
}

void HTTPUpstreamRequest::start()
{
    if (m_socket || m_done)
        return;
    if (m_url.scheme() != u"http" || m_url.host().isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                fail(Failure::notPlainHTTP, QStringLiteral("The model server address is not a plain http address."));
            },
            Qt::QueuedConnection);
        return;
    }
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(m_options.readBufferBytes);
    connect(m_socket, &QAbstractSocket::connected, this, &HTTPUpstreamRequest::onConnected);
    connect(m_socket, &QIODevice::readyRead, this, &HTTPUpstreamRequest::onReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HTTPUpstreamRequest::onDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                onDisconnected();
            return;
        }
        m_socketError = error;
        fail(m_socket->state() == QAbstractSocket::ConnectedState ? Failure::connectionBroken
                                                                  : Failure::connectionFailed,
             m_socket->errorString());
    });
    m_timer.start(m_options.connectTimeout);
    m_socket->connectToHost(m_url.host(), quint16(m_url.port(80)));
}

void HTTPUpstreamRequest::onConnected()
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray target = m_url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray request;
    request.reserve(256 + m_body.size());
    request += m_method + ' ' + target + " HTTP/1.1\r\n";
    request += "Host: " + m_url.host().toUtf8() + ':' + QByteArray::number(m_url.port(80)) + "\r\n";
    request += "User-Agent: " + m_options.userAgent + "\r\nAccept: */*\r\nConnection: close\r\n";
    if (!m_body.isEmpty() || m_method == "POST" || m_method == "PUT") {
        if (!m_contentType.isEmpty())
            request += "Content-Type: " + m_contentType + "\r\n";
        request += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    }
    request += "\r\n";
    request += m_body;
    m_body.clear();
    m_socket->write(request);
    m_socket->flush();
    m_timer.start(m_options.idleTimeout);
}

void HTTPUpstreamRequest::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    if (!paused && m_socket && !m_done)
        QMetaObject::invokeMethod(this, &HTTPUpstreamRequest::onReadyRead, Qt::QueuedConnection);
}

void HTTPUpstreamRequest::onReadyRead()
{
    if (m_done || m_paused || !m_socket)
        return;
    const QByteArray data = m_socket->readAll();
    if (data.isEmpty())
        return;
    m_timer.start(m_options.idleTimeout);
    const bool hadHead = m_reader.hasHead();
    m_reader.append(data);
    QPointer<HTTPUpstreamRequest> self(this);
    if (!hadHead && m_reader.hasHead()) {
        Q_EMIT headReceived();
        if (!self || m_done)
            return;
    }
    const QByteArray chunk = m_reader.takeBody();
    if (!chunk.isEmpty()) {
        Q_EMIT bodyReceived(chunk);
        if (!self || m_done)
            return;
    }
    if (m_reader.hasFailed()) {
        if (m_reader.failure() == HTTPMessageReader::Failure::bodyTooLarge)
            fail(Failure::tooLarge, QStringLiteral("The model server's reply is larger than the bridge accepts."));
        else
            fail(Failure::unreadable, QStringLiteral("The model server's reply could not be read."));
        return;
    }
    if (m_reader.isComplete())
        finish();
}

void HTTPUpstreamRequest::onDisconnected()
{
    if (m_done)
        return;
    // What is still buffered belongs to the reply.
    if (m_socket && m_socket->bytesAvailable() > 0) {
        const bool wasPaused = m_paused;
        m_paused = false;
        onReadyRead();
        m_paused = wasPaused;
        if (m_done)
            return;
    }
    m_reader.finishInput();
    if (m_reader.isComplete()) {
        const QByteArray chunk = m_reader.takeBody();
        QPointer<HTTPUpstreamRequest> self(this);
        if (!chunk.isEmpty())
            Q_EMIT bodyReceived(chunk);
        if (self && !m_done)
            finish();
        return;
    }
    fail(Failure::closedEarly, QStringLiteral("The model server closed the connection before the reply ended."));
}

void HTTPUpstreamRequest::fail(Failure failure, const QString &reason)
{
    if (m_done)
        return;
    m_done = true;
    m_failure = failure;
    m_timer.stop();
    if (m_socket)
        m_socket->abort();
    Q_EMIT failed(reason);
}

void HTTPUpstreamRequest::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    if (m_socket)
        m_socket->abort();
    Q_EMIT finished();
}

void HTTPUpstreamRequest::abort()
{
    m_done = true;
    m_timer.stop();
    if (m_socket)
        m_socket->abort();
}

void HTTPUpstreamRequest::fetch(QObject *context, const QUrl &url, const QByteArray &method, const QByteArray &body,
                                Options options, std::function<void(Result)> done)
{
    auto *request = new HTTPUpstreamRequest(url, method, body, body.isEmpty() ? QByteArray() : "application/json",
                                            options, context);
    auto collected = std::make_shared<QByteArray>();
    auto callback = std::make_shared<std::function<void(Result)>>(std::move(done));
    // Room for the whole announced body at once: growing a large reply step by step leaves
    // the memory of each earlier step behind. The reader has refused a length past the limit.
    connect(request, &HTTPUpstreamRequest::headReceived, request, [request, collected, limit = options.maximumBodyBytes] {
        bool ok = false;
        const qint64 length = request->head().header("Content-Length").trimmed().toLongLong(&ok);
        if (ok && length > 0 && limit >= 0 && length <= limit)
            collected->reserve(length);
    });
    connect(request, &HTTPUpstreamRequest::bodyReceived, request,
            [collected](const QByteArray &chunk) { collected->append(chunk); });
    connect(request, &HTTPUpstreamRequest::finished, request, [request, collected, callback] {
        Result result;
        result.ok = true;
        result.status = request->head().status;
        result.head = request->head();
        result.body = std::move(*collected);
        request->deleteLater();
        if (*callback)
            std::exchange(*callback, nullptr)(std::move(result));
    });
    connect(request, &HTTPUpstreamRequest::failed, request, [request, callback](const QString &reason) {
        Result result;
        result.error = reason;
        result.status = request->hasHead() ? request->head().status : 0;
        request->deleteLater();
        if (*callback)
            std::exchange(*callback, nullptr)(std::move(result));
    });
    request->start();
}

} // namespace tessary
