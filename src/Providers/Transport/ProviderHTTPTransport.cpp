#include "ProviderHTTPTransport.h"

#include "EventLoop.h"
#include "HTTPContentDecoder.h"
#include "HTTPMessageReader.h"
#include "LocalCleanupSignal.h"
#include "OfficialOrigin.h"
#include "ProviderTransportError.h"
#include "RetryAfterReader.h"
#include "SafeProviderErrorBody.h"
#include "isLocalNetworkHost.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <coroutine>
#include <memory>

namespace tessary {

namespace {

constexpr qsizetype errorBodyMessageBytes = 512;

std::atomic<int> openSessions{0};

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isLoopbackHost(const QString &host)
{
    const QHostAddress address(host);
    if (!address.isNull())
        return address.isLoopback();
    return host == u"localhost" || host.endsWith(u".localhost");
}

std::exception_ptr transportError(ProviderTransportError error)
{
    return std::make_exception_ptr(std::move(error));
}

std::exception_ptr loadingFailure(int code, bool sent = true)
{
    RedactedProviderMessage message(ProviderHTTPTransport::networkFailureText(code));
    return transportError(sent ? ProviderTransportError::network(std::move(message))
                               : ProviderTransportError::networkBeforeSending(std::move(message)));
}

} // namespace

QString ProviderHTTPTransport::networkFailureText(int code)
{
    switch (QNetworkReply::NetworkError(code)) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("The server refused the connection; it may not be running.");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The server closed the connection before it answered.");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("The host could not be found. Check the address, or whether this computer is offline.");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("The server took too long to answer.");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("A secure connection could not be made: the server's certificate was not accepted.");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("The network connection was lost. Check whether this computer is offline.");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("The server redirected the request too many times.");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("The proxy server could not be reached.");
    default:
        break;
    }
    return QStringLiteral("The connection failed (network error %1).").arg(code);
}

namespace {

bool onOwnThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The network library's code for a socket failure, for networkFailureText.
QNetworkReply::NetworkError replyErrorFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::NetworkError:
        return QNetworkReply::TemporaryNetworkFailureError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// The proxy a https request goes through, as the network library would pick it: the first
// the application or the system names that can tunnel; none for loopback and the local network.
std::optional<QNetworkProxy> tunnelFor(const QUrl &url)
{
    if (ProviderHTTPTransport::bypassesProxies(url.scheme(), url.host()))
        return QNetworkProxy(QNetworkProxy::NoProxy);
    for (const QNetworkProxy &proxy : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))) {
        if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy)
            return QNetworkProxy(QNetworkProxy::NoProxy);
        if (proxy.capabilities() & QNetworkProxy::TunnelingCapability)
            return proxy;
    }
    return std::nullopt;
}

// The bytes of one request: the caller's headers as they are, the host and the length of the
// body. The transport closes the connection itself once the reply is read or refused.
QByteArray requestBytes(const ProviderRequest &hop)
{
    const QUrl url = hop.request.url();
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = url.scheme() == u"https" ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());

    QByteArray bytes;
    bytes.reserve(1024 + hop.body.size());
    bytes += hop.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool hasUserAgent = false;
    for (const QByteArray &name : hop.request.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "content-length" || lower == "connection" || lower == "transfer-encoding")
            continue;
        hasUserAgent = hasUserAgent || lower == "user-agent";
        bytes += name + ": " + hop.request.rawHeader(name) + "\r\n";
    }
    // Compressed bodies are decoded here, step by step under the policy's limit.
    if (!hop.request.hasRawHeader("Accept-Encoding"))
        bytes += QByteArrayLiteral("Accept-Encoding: ") + HTTPContentDecoder::acceptedEncodings + "\r\n";
    // What the network library sent when the caller names no agent.
    if (!hasUserAgent)
        bytes += "User-Agent: Mozilla/5.0\r\n";
    if (!hop.body.isEmpty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH")
        bytes += "Content-Length: " + QByteArray::number(hop.body.size()) + "\r\n";
    bytes += "\r\n";
    bytes += hop.body;
    return bytes;
}

// One request from start to finish: a connection of its own per hop, the hops of its
// redirects, the byte count and the first fatal error. Lives on the main thread; only
// cancel() may be called from elsewhere. The session object owns the connections and keeps
// the operation alive until it is gone. The reply's head is read here, under its own limit,
// before anything of it is kept.
class ProviderOperation : public std::enable_shared_from_this<ProviderOperation> {
public:
    ProviderOperation(ProviderRequest request, OfficialOrigin origin, ProviderID provider, qint64 maximumBytes,
                      ProviderHTTPTransport::Configuration configuration, bool answersEveryStatus = false)
        : m_initialRequest(std::move(request))
        , m_origin(std::move(origin))
        , m_provider(provider)
        , m_maximumBytes(maximumBytes)
        , m_answersEveryStatus(answersEveryStatus)
        , m_configuration(std::move(configuration))
    {}

    virtual ~ProviderOperation()
    {
        if (m_session)
            m_session->deleteLater();
    }

    ProviderOperation(const ProviderOperation &) = delete;
    ProviderOperation &operator=(const ProviderOperation &) = delete;

    void start()
    {
        m_session = new QObject();
        // The session's end is the request's end: the connection is closed and nothing of the
        // request is left running.
        ++openSessions;
        QObject::connect(m_session, &QObject::destroyed, [invalidation = m_invalidation] {
            --openSessions;
            invalidation.finish();
        });
        send(m_initialRequest);
    }

    // Stops the transfer at once; the caller or the stream sees CancelledError. Any thread.
    void cancel()
    {
        if (!onOwnThread()) {
            postToEventLoop([weak = weak_from_this()] {
                if (auto self = weak.lock())
                    self->cancel();
            });
            return;
        }
        finish(std::make_exception_ptr(CancelledError()));
    }

    void watch(const CancellationToken &token)
    {
        m_cancellation = token.onCancel([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->cancel();
        });
    }

    // Finished once the request's session has been destroyed.
    LocalCleanupSignal invalidation() const { return m_invalidation; }

protected:
    // A body chunk of a reply with a 2xx status, within the limit.
    virtual void acceptChunk(QByteArray chunk) = 0;
    // Called exactly once, after the network side has been told to stop; null: success.
    virtual void deliver(std::exception_ptr error) = 0;

    const std::optional<ProviderHTTPResponse> &response() const { return m_response; }

private:
    // Whether a reply of this status is the answer itself, body and all.
    bool answered(int status) const { return isSuccess(status) || m_answersEveryStatus; }

    // A network failure, marked as such when no byte of the request has left yet.
    std::exception_ptr networkFailure(int code) const { return loadingFailure(code, m_sent || m_redirects > 0); }

    void send(const ProviderRequest &hop)
    {
        m_current = hop;
        const QUrl url = hop.request.url();
        const bool secure = url.scheme() == u"https";
        const std::optional<QNetworkProxy> proxy = secure ? tunnelFor(url) : QNetworkProxy(QNetworkProxy::NoProxy);
        if (!proxy) {
            finish(networkFailure(QNetworkReply::ProxyNotFoundError));
            return;
        }

        m_reader.emplace(
            HTTPMessageReader::Kind::response, [](const HTTPHead &) { return qint64(-1); },
            ProviderHTTPTransport::maximumHeadBytes, ProviderHTTPTransport::maximumHeaderCount);
        if (hop.method == "HEAD")
            m_reader->expectNoBody();
        m_sent = false;

        QTcpSocket *socket = nullptr;
        if (secure) {
            auto *tls = new QSslSocket(m_session);
            // Trust comes from the configuration alone; certificate errors are never ignored.
            QSslConfiguration configuration =
                m_configuration.sslConfiguration.value_or(QSslConfiguration::defaultConfiguration());
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
            // One request per connection: HTTP/2 would bring nothing, and its head is not read here.
            configuration.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
            tls->setSslConfiguration(configuration);
            socket = tls;
        } else {
            socket = new QTcpSocket(m_session);
        }
        socket->setProxy(*proxy);
        m_socket = socket;

        const int timeout = hop.request.transferTimeout() > 0 ? hop.request.transferTimeout()
                                                              : int(m_configuration.idleTimeout.count());
        auto *idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(timeout);
        m_idle = idle;

        auto self = shared_from_this();
        QObject::connect(idle, &QTimer::timeout, socket, [self, socket] {
            if (socket == self->m_socket)
                self->finish(self->networkFailure(QNetworkReply::TimeoutError));
        });
        // A connection that makes progress is never timed out; only silence is.
        const auto progress = [self, socket] {
            if (socket == self->m_socket && self->m_idle)
                self->m_idle->start();
        };
        QObject::connect(socket, &QIODevice::bytesWritten, socket, progress);
        QObject::connect(socket, &QAbstractSocket::connected, socket, [self, socket, secure, progress] {
            progress();
            if (!secure)
                self->write(socket);
        });
        if (secure) {
            QObject::connect(static_cast<QSslSocket *>(socket), &QSslSocket::encrypted, socket,
                             [self, socket, progress] {
                                 progress();
                                 self->write(socket);
                             });
        }
        QObject::connect(socket, &QIODevice::readyRead, socket, [self, socket, progress] {
            progress();
            self->onReadyRead(socket);
        });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [self, socket] { self->onClosed(socket); });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                         [self, socket](QAbstractSocket::SocketError error) { self->onError(socket, error); });
        idle->start();
        const quint16 port = quint16(url.port(secure ? 443 : 80));
        if (secure)
            static_cast<QSslSocket *>(socket)->connectToHostEncrypted(url.host(), port);
        else
            socket->connectToHost(url.host(), port);
    }

    void write(QTcpSocket *socket)
    {
        if (m_finished || socket != m_socket || m_sent)
            return;
        m_sent = true;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->write(requestBytes(m_current));
    }

    void onHead(const HTTPHead &head)
    {
        const int status = head.status;
        const QUrl url = m_current.request.url();
        const QByteArray location = head.header("Location");
        if (isRedirect(status) && !location.isEmpty()) {
            const QUrl target = QUrl::fromEncoded(location);
            // A Location that is no URL is no redirect: the 3xx itself is the answer.
            if (target.isValid() && !target.isEmpty()) {
                redirect(status, url.resolved(target));
                return;
            }
        }

        if (!m_origin.matches(url) || status < 100 || status > 599) {
            finish(transportError(ProviderTransportError::invalidResponse()));
            return;
        }
        const QByteArray announced = head.header("Content-Length");
        bool known = false;
        const qint64 length = announced.toLongLong(&known);
        if (known && length > m_maximumBytes) {
            finish(transportError(ProviderTransportError::responseTooLarge()));
            return;
        }
        m_decoder = HTTPContentDecoder::forContentEncoding(head.header("Content-Encoding"));
        if (!m_decoder && answered(status)) {
            finish(transportError(ProviderTransportError::invalidResponse()));
            return;
        }
        m_response = ProviderHTTPResponse{url, status, head.headers};
    }

    void redirect(int status, const QUrl &target)
    {
        if (!m_origin.matches(target)) {
            finish(transportError(ProviderTransportError::insecureRedirect()));
            return;
        }
        if (++m_redirects > ProviderHTTPTransport::maximumRedirects) {
            finish(loadingFailure(QNetworkReply::TooManyRedirectsError));
            return;
        }

        // The hop a browser would make: 303, and 301/302 after a POST, become a GET without
        // body; 307 and 308 repeat the request as it was. Headers stay: the origin is the same.
        ProviderRequest next = m_current;
        next.request.setUrl(target);
        const bool toGet =
            status == 303 ? next.method != "HEAD" : (status == 301 || status == 302) && next.method == "POST";
        if (toGet) {
            next.method = QByteArrayLiteral("GET");
            next.body.clear();
            next.request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
            next.request.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
        }

        // The redirect's own body is never read.
        closeConnection();
        send(next);
    }

    void onReadyRead(QTcpSocket *socket)
    {
        while (!m_finished && socket == m_socket && socket->bytesAvailable() > 0) {
            // One buffer for every read: a fresh one each time costs more than the copy.
            m_readBuffer.resize(readBytes);
            const qint64 count = socket->read(m_readBuffer.data(), readBytes);
            if (count <= 0)
                return;
            m_reader->append(QByteArrayView(m_readBuffer.constData(), count));
            if (!read())
                return;
        }
    }

    // Takes what the reader has completed; false once the request is over or went elsewhere.
    bool read()
    {
        QTcpSocket *socket = m_socket;
        if (!m_response && m_reader->hasHead()) {
            onHead(m_reader->head());
            if (m_finished || socket != m_socket)
                return false;
        }
        if (m_reader->hasFailed()) {
            const HTTPMessageReader::Failure failure = m_reader->failure();
            if (failure == HTTPMessageReader::Failure::truncated)
                finish(loadingFailure(QNetworkReply::RemoteHostClosedError));
            else if (failure == HTTPMessageReader::Failure::headTooLarge
                     || failure == HTTPMessageReader::Failure::tooManyHeaders)
                finish(transportError(ProviderTransportError::responseTooLarge()));
            else
                finish(transportError(ProviderTransportError::invalidResponse()));
            return false;
        }
        if (m_response) {
            accept(m_reader->takeBody());
            if (m_finished)
                return false;
        }
        if (m_reader->isComplete()) {
            complete();
            return false;
        }
        return true;
    }

    void accept(const QByteArray &received)
    {
        if (received.isEmpty())
            return;
        // The limit holds for the bytes on the wire and for what they decode to.
        if (received.size() > m_maximumBytes - m_receivedBytes) {
            finish(transportError(ProviderTransportError::responseTooLarge()));
            return;
        }
        m_receivedBytes += received.size();
        const bool success = answered(m_response->statusCode);
        // An error status stays the answer when its body cannot be decoded; the body is dropped.
        if (!m_decoder)
            return;
        QByteArray chunk;
        try {
            chunk = m_decoder->decode(received, m_maximumBytes - m_decodedBytes);
        } catch (const ProviderTransportError &error) {
            if (!success && error.errorCase() == ProviderTransportError::Case::invalidResponse) {
                m_decoder.reset();
                m_errorBody.clear();
                return;
            }
            finish(transportError(error));
            return;
        }
        if (chunk.isEmpty())
            return;
        m_decodedBytes += chunk.size();
        if (success)
            acceptChunk(std::move(chunk));
        else
            m_errorBody += chunk;
    }

    // The whole reply has arrived.
    void complete()
    {
        if (answered(m_response->statusCode)) {
            // A compressed body cut off before its end is not the whole reply.
            finish(!m_decoder || m_decoder->isComplete() ? nullptr
                                                         : transportError(ProviderTransportError::invalidResponse()));
            return;
        }
        finish(httpError());
    }

    // The server closed its side: a reply that runs to the close ends here, any other is cut.
    void onClosed(QTcpSocket *socket)
    {
        if (m_finished || socket != m_socket)
            return;
        onReadyRead(socket);
        if (m_finished || socket != m_socket)
            return;
        m_reader->finishInput();
        if (!m_reader->hasStarted() && !m_reader->hasFailed()) {
            finish(networkFailure(QNetworkReply::RemoteHostClosedError));
            return;
        }
        read();
    }

    void onError(QTcpSocket *socket, QAbstractSocket::SocketError error)
    {
        if (m_finished || socket != m_socket)
            return;
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onClosed(socket);
            return;
        }
        // A reset after the whole reply loses nothing.
        onReadyRead(socket);
        if (m_finished || socket != m_socket)
            return;
        finish(networkFailure(int(replyErrorFor(error))));
    }

    std::exception_ptr httpError() const
    {
        std::optional<RedactedProviderMessage> body;
        if (!m_errorBody.isEmpty()) {
            body = SafeProviderErrorBody::redactedBody(m_errorBody, errorBodyMessageBytes,
                                                       requestSecrets(m_initialRequest.request));
        }
        const auto retryAfter = RetryAfterReader::fromHeaders(m_response->headers, QDateTime::currentDateTimeUtc());
        return transportError(ProviderTransportError::http(
            ProviderHTTPError(m_provider, m_response->statusCode, retryAfter, std::move(body))));
    }

    void closeConnection()
    {
        if (QTcpSocket *socket = std::exchange(m_socket, nullptr)) {
            QObject::disconnect(socket, nullptr, socket, nullptr);
            socket->abort();
            socket->deleteLater();
        }
        m_idle = nullptr;
    }

    // The first call wins. The network side is stopped before the result is delivered.
    void finish(std::exception_ptr error)
    {
        if (m_finished)
            return;
        m_finished = true;
        auto keepAlive = shared_from_this();
        m_cancellation.reset();
        closeConnection();
        if (m_session)
            m_session->deleteLater();
        deliver(std::move(error));
    }

    // The most bytes taken off the connection at once: what the reader holds stays small.
    static constexpr qint64 readBytes = 65'536;

    const ProviderRequest m_initialRequest;
    const OfficialOrigin m_origin;
    const ProviderID m_provider;
    const qint64 m_maximumBytes;
    const bool m_answersEveryStatus;
    const ProviderHTTPTransport::Configuration m_configuration;

    ProviderRequest m_current;
    QPointer<QObject> m_session;
    QPointer<QTcpSocket> m_socket;
    QPointer<QTimer> m_idle;
    std::optional<HTTPMessageReader> m_reader;
    QByteArray m_readBuffer;
    bool m_sent = false;
    std::optional<ProviderHTTPResponse> m_response;
    std::optional<HTTPContentDecoder> m_decoder;
    qint64 m_receivedBytes = 0;
    qint64 m_decodedBytes = 0;
    QByteArray m_errorBody;
    int m_redirects = 0;
    bool m_finished = false;
    CancellationRegistration m_cancellation;
    LocalCleanupSignal m_invalidation;
};

// A buffered request: collects the body and resumes its one waiter with the result.
class ProviderDataOperation final : public ProviderOperation {
    struct Outcome {
        bool done = false;
        std::optional<ProviderDataResponse> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

public:
    using ProviderOperation::ProviderOperation;

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<Outcome> outcome)
            : m_outcome(std::move(outcome))
        {}
        bool await_ready() const noexcept { return m_outcome->done; }
        void await_suspend(std::coroutine_handle<> handle) { m_outcome->waiter = handle; }
        ProviderDataResponse await_resume()
        {
            if (m_outcome->error)
                std::rethrow_exception(m_outcome->error);
            return std::move(*m_outcome->value);
        }

    private:
        std::shared_ptr<Outcome> m_outcome;
    };

    Awaiter result() const { return Awaiter(m_outcome); }

private:
    void acceptChunk(QByteArray chunk) override { m_body += chunk; }

    void deliver(std::exception_ptr error) override
    {
        m_outcome->done = true;
        if (error)
            m_outcome->error = std::move(error);
        else
            m_outcome->value = ProviderDataResponse{std::move(m_body), *response()};
        // Never inside the call that finished us (that may be the canceller itself).
        if (auto waiter = std::exchange(m_outcome->waiter, nullptr))
            resumeFromEventLoop(waiter);
    }

    std::shared_ptr<Outcome> m_outcome = std::make_shared<Outcome>();
    QByteArray m_body;
};

// A streamed request: yields the body of a 2xx reply as it arrives.
class ProviderStreamOperation final : public ProviderOperation {
public:
    ProviderStreamOperation(AsyncStream<QByteArray>::Continuation continuation, ProviderRequest request,
                            OfficialOrigin origin, ProviderID provider, qint64 maximumBytes,
                            ProviderHTTPTransport::Configuration configuration)
        : ProviderOperation(std::move(request), std::move(origin), provider, maximumBytes, std::move(configuration))
        , m_continuation(std::move(continuation))
    {}

private:
    void acceptChunk(QByteArray chunk) override { m_continuation.yield(std::move(chunk)); }

    void deliver(std::exception_ptr error) override
    {
        if (error)
            m_continuation.fail(std::move(error));
        else
            m_continuation.finish();
    }

    AsyncStream<QByteArray>::Continuation m_continuation;
};

// A stop is confirmed once the request's network objects are gone.
QCoro::Task<> cancelAndWaitForInvalidation(std::weak_ptr<ProviderStreamOperation> operation,
                                           LocalCleanupSignal invalidation)
{
    if (auto running = operation.lock())
        running->cancel();
    co_await invalidation.wait();
}

} // namespace

bool ProviderHTTPTransport::bypassesProxies(const QString &scheme, const QString &host)
{
    return isLoopbackHost(host) || (scheme.compare(u"http", Qt::CaseInsensitive) == 0 && isLocalNetworkHost(host));
}

int ProviderHTTPTransport::openSessionCount()
{
    return openSessions.load();
}

ProviderHTTPTransport::ProviderHTTPTransport(Configuration configuration)
    : m_configuration(std::move(configuration))
{}

QCoro::Task<ProviderDataResponse> ProviderHTTPTransport::data(ProviderRequest request, ResponsePolicy policy,
                                                              CancellationToken cancellation)
{
    const OfficialOrigin origin = OfficialOrigin::fromPolicy(policy.officialOrigin, policy.allowCleartextLocalOrigin);
    origin.check(request.request.url());
    if (policy.maximumResponseBytes < 1)
        throw ProviderTransportError::responseTooLarge();
    cancellation.throwIfCancelled();

    auto operation = std::make_shared<ProviderDataOperation>(std::move(request), origin, policy.provider,
                                                             policy.maximumResponseBytes, m_configuration,
                                                             policy.answersEveryStatus);
    operation->start();
    operation->watch(cancellation);
    co_return co_await operation->result();
}

AsyncStream<QByteArray> ProviderHTTPTransport::stream(ProviderRequest request, StreamPolicy policy,
                                                      GenerationContext context)
{
    auto [stream, continuation] = AsyncStream<QByteArray>::make();
    std::optional<OfficialOrigin> origin;
    try {
        origin = OfficialOrigin::fromPolicy(policy.officialOrigin, policy.allowCleartextLocalOrigin);
        origin->check(request.request.url());
    } catch (const ProviderTransportError &error) {
        continuation.fail(error);
        return std::move(stream);
    }
    if (policy.maximumResponseBytes < 1) {
        continuation.fail(ProviderTransportError::responseTooLarge());
        return std::move(stream);
    }
    if (context.cancellation.isCancelled()) {
        continuation.fail(CancelledError());
        return std::move(stream);
    }

    auto operation =
        std::make_shared<ProviderStreamOperation>(continuation, std::move(request), std::move(*origin), policy.provider,
                                                  policy.maximumResponseBytes, m_configuration);
    // The consumer stopped listening (cancelled or dropped the stream).
    continuation.setOnTermination([operation](StreamTermination how) {
        if (how == StreamTermination::cancelled)
            operation->cancel();
    });
    operation->start();
    operation->watch(context.cancellation);
    if (context.cleanup) {
        context.cleanup->add([weak = std::weak_ptr(operation), invalidation = operation->invalidation()] {
            return cancelAndWaitForInvalidation(weak, invalidation);
        });
    }
    return std::move(stream);
}

} // namespace tessary
