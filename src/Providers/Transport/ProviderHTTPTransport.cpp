#include "ProviderHTTPTransport.h"

#include "EventLoop.h"
#include "HTTPContentDecoder.h"
#include "LocalCleanupSignal.h"
#include "OfficialOrigin.h"
#include "ProviderTransportError.h"
#include "RetryAfterReader.h"
#include "SafeProviderErrorBody.h"
#include "isLocalNetworkHost.h"
#include "networkErrorForStatus.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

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

std::exception_ptr loadingFailure(int code)
{
    return transportError(
        ProviderTransportError::network(RedactedProviderMessage(ProviderHTTPTransport::networkFailureText(code))));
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

// One request from start to finish: its own manager, the hops of its redirects, the byte
// count and the first fatal error. Lives on the main thread; only cancel() may be called from
// elsewhere. The manager's connections keep the operation alive until the manager is gone.
class ProviderOperation : public std::enable_shared_from_this<ProviderOperation> {
public:
    ProviderOperation(ProviderRequest request, OfficialOrigin origin, ProviderID provider, qint64 maximumBytes,
                      ProviderHTTPTransport::Configuration configuration)
        : m_initialRequest(std::move(request))
        , m_origin(std::move(origin))
        , m_provider(provider)
        , m_maximumBytes(maximumBytes)
        , m_configuration(std::move(configuration))
    {}

    virtual ~ProviderOperation()
    {
        if (m_manager)
            m_manager->deleteLater();
    }

    ProviderOperation(const ProviderOperation &) = delete;
    ProviderOperation &operator=(const ProviderOperation &) = delete;

    void start()
    {
        m_manager = new QNetworkAccessManager();
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_manager->setStrictTransportSecurityEnabled(false);
        if (ProviderHTTPTransport::bypassesProxies(m_origin.scheme, m_origin.host))
            m_manager->setProxy(QNetworkProxy::NoProxy);
        // The manager's end is the request's end: the connection is closed and nothing of the
        // request is left running.
        ++openSessions;
        QObject::connect(m_manager, &QObject::destroyed, [invalidation = m_invalidation] {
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

    // Finished once the request's manager has been destroyed.
    LocalCleanupSignal invalidation() const { return m_invalidation; }

protected:
    // A body chunk of a reply with a 2xx status, within the limit.
    virtual void acceptChunk(QByteArray chunk) = 0;
    // Called exactly once, after the network side has been told to stop; null: success.
    virtual void deliver(std::exception_ptr error) = 0;

    const std::optional<ProviderHTTPResponse> &response() const { return m_response; }

private:
    void send(const ProviderRequest &hop)
    {
        m_current = hop;
        QNetworkRequest request = hop.request;
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // Trust comes from the configuration alone; certificate errors are never ignored.
        request.setSslConfiguration(
            m_configuration.sslConfiguration.value_or(QSslConfiguration::defaultConfiguration()));
        // Compressed bodies are decoded here, step by step under the policy's limit: Qt decodes
        // only when it chose the encodings itself, and then inflates whatever has arrived at
        // once, so a small compressed reply could fill memory before the limit is checked.
        if (!request.hasRawHeader("Accept-Encoding"))
            request.setRawHeader("Accept-Encoding", HTTPContentDecoder::acceptedEncodings);
        if (request.transferTimeout() <= 0)
            request.setTransferTimeout(int(m_configuration.idleTimeout.count()));

        QNetworkReply *reply = nullptr;
        if (hop.method == "GET" && hop.body.isEmpty())
            reply = m_manager->get(request);
        else if (hop.method == "HEAD" && hop.body.isEmpty())
            reply = m_manager->head(request);
        else
            reply = m_manager->sendCustomRequest(request, hop.method, hop.body);
        m_reply = reply;

        auto self = shared_from_this();
        QObject::connect(reply, &QNetworkReply::metaDataChanged, m_manager, [self, reply] { self->onHead(reply); });
        QObject::connect(reply, &QIODevice::readyRead, m_manager, [self, reply] { self->onReadyRead(reply); });
        QObject::connect(reply, &QNetworkReply::finished, m_manager, [self, reply] { self->onFinished(reply); });
    }

    void onHead(QNetworkReply *reply)
    {
        if (m_finished || reply != m_reply || m_response)
            return;
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttribute.isValid())
            return; // no head yet
        const int status = statusAttribute.toInt();

        if (isRedirect(status) && reply->hasRawHeader("Location")) {
            const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location").trimmed());
            // A Location that is no URL is no redirect: the 3xx itself is the answer.
            if (location.isValid() && !location.isEmpty()) {
                redirect(reply, status, reply->url().resolved(location));
                return;
            }
        }

        if (!m_origin.matches(reply->url()) || status < 100 || status > 599) {
            finish(transportError(ProviderTransportError::invalidResponse()));
            return;
        }
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > m_maximumBytes) {
            finish(transportError(ProviderTransportError::responseTooLarge()));
            return;
        }
        m_decoder = HTTPContentDecoder::forContentEncoding(reply->rawHeader("Content-Encoding"));
        if (!m_decoder && isSuccess(status)) {
            finish(transportError(ProviderTransportError::invalidResponse()));
            return;
        }
        m_response = ProviderHTTPResponse{reply->url(), status, reply->rawHeaderPairs()};
    }

    void redirect(QNetworkReply *reply, int status, const QUrl &target)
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
        QObject::disconnect(reply, nullptr, m_manager, nullptr);
        reply->abort();
        reply->deleteLater();
        send(next);
    }

    void onReadyRead(QNetworkReply *reply)
    {
        if (m_finished || reply != m_reply)
            return;
        if (!m_response) {
            onHead(reply);
            if (m_finished || reply != m_reply || !m_response)
                return;
        }
        const QByteArray received = reply->readAll();
        if (received.isEmpty())
            return;
        // The limit holds for the bytes on the wire and for what they decode to.
        if (received.size() > m_maximumBytes - m_receivedBytes) {
            finish(transportError(ProviderTransportError::responseTooLarge()));
            return;
        }
        m_receivedBytes += received.size();
        const bool success = isSuccess(m_response->statusCode);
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

    void onFinished(QNetworkReply *reply)
    {
        if (m_finished || reply != m_reply)
            return;
        onReadyRead(reply); // whatever is left
        if (m_finished)
            return;

        const QNetworkReply::NetworkError error = reply->error();
        if (error != QNetworkReply::NoError
            && !(m_response && error == networkErrorForStatus(m_response->statusCode))) {
            if (error == QNetworkReply::OperationCanceledError) {
                // We never abort a reply we still listen to: this is Qt's idle time-out.
                finish(loadingFailure(QNetworkReply::TimeoutError));
            } else if (error == QNetworkReply::ProtocolFailure && !m_response) {
                // What came back could not be read as an HTTP response at all.
                finish(transportError(ProviderTransportError::invalidResponse()));
            } else {
                finish(loadingFailure(int(error)));
            }
            return;
        }
        if (!m_response) {
            finish(transportError(ProviderTransportError::invalidResponse()));
            return;
        }
        if (isSuccess(m_response->statusCode)) {
            // A compressed body cut off before its end is not the whole reply.
            finish(m_decoder->isComplete() ? nullptr : transportError(ProviderTransportError::invalidResponse()));
            return;
        }
        finish(httpError());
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

    // The first call wins. The network side is stopped before the result is delivered.
    void finish(std::exception_ptr error)
    {
        if (m_finished)
            return;
        m_finished = true;
        auto keepAlive = shared_from_this();
        m_cancellation.reset();
        if (m_reply) {
            QObject::disconnect(m_reply, nullptr, m_manager, nullptr);
            if (m_reply->isRunning())
                m_reply->abort();
        }
        if (m_manager)
            m_manager->deleteLater();
        deliver(std::move(error));
    }

    const ProviderRequest m_initialRequest;
    const OfficialOrigin m_origin;
    const ProviderID m_provider;
    const qint64 m_maximumBytes;
    const ProviderHTTPTransport::Configuration m_configuration;

    ProviderRequest m_current;
    QPointer<QNetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply;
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
                                                             policy.maximumResponseBytes, m_configuration);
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
