#include "KelvoHTTPClient.h"

#include "EventLoop.h"
#include "KelvoTransportError.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>

#include <atomic>
#include <coroutine>

namespace tessary {

namespace {

std::atomic<int> openRequests{0};
constexpr qint64 readPieceBytes = 65'536;
// What Qt buffers of a reply nobody is reading before it stops reading the connection.
constexpr qint64 replyBufferBytes = 1'048'576;

// The error Qt reports for a status it received in full, where the status itself is the
// answer and no failure.
QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 400:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        if (status > 500)
            return QNetworkReply::UnknownServerError;
        if (status >= 400)
            return QNetworkReply::UnknownContentError;
        return QNetworkReply::NoError;
    }
}

} // namespace

struct KelvoHTTPExchange::State {
    QPointer<QNetworkAccessManager> manager;
    QPointer<QNetworkReply> reply;
    bool headReceived = false;
    int status = 0;
    bool finished = false;
    bool abortedHere = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool wakeScheduled = false;

    static void wake(const std::shared_ptr<State> &state)
    {
        if (!state->waiter || state->wakeScheduled)
            return;
        state->wakeScheduled = true;
        postToEventLoop([state] {
            state->wakeScheduled = false;
            if (auto handle = std::exchange(state->waiter, nullptr))
                handle.resume();
        });
    }

    void readHead()
    {
        if (headReceived || !reply)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        headReceived = true;
        this->status = status.toInt();
    }

    void onFinished()
    {
        if (finished)
            return;
        readHead();
        finished = true;
        const QNetworkReply::NetworkError code = reply ? reply->error() : QNetworkReply::OperationCanceledError;
        if (code == QNetworkReply::NoError || (headReceived && code == errorForStatus(status)))
            return;
        if (abortedHere)
            error = std::make_exception_ptr(CancelledError());
        else if (code == QNetworkReply::OperationCanceledError)
            // Nothing here aborts a reply it still reads: this is Qt's idle time-out.
            error = std::make_exception_ptr(KelvoTransportError(QNetworkReply::TimeoutError, headReceived));
        else if (code == QNetworkReply::ProtocolFailure && !headReceived)
            error = std::make_exception_ptr(KelvoTransportError::notHTTP());
        else
            error = std::make_exception_ptr(KelvoTransportError(code, headReceived));
    }

    void abort()
    {
        if (!finished) {
            abortedHere = true;
            if (reply)
                reply->abort();
            onFinished();
        }
        if (manager)
            manager->deleteLater();
    }
};

namespace {

// Suspends until the exchange's state changes or the token is cancelled.
class ChangeAwaiter {
public:
    ChangeAwaiter(std::shared_ptr<KelvoHTTPExchange::State> state, CancellationToken token)
        : m_state(std::move(state))
        , m_token(std::move(token))
        , m_registration(std::make_shared<CancellationRegistration>())
    {}

    bool await_ready() const noexcept { return m_token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_state->waiter = handle;
        std::weak_ptr<KelvoHTTPExchange::State> weak = m_state;
        *m_registration = m_token.onCancel([weak] {
            if (auto state = weak.lock())
                KelvoHTTPExchange::State::wake(state);
        });
    }
    void await_resume()
    {
        m_registration->reset();
        if (m_token.isCancelled()) {
            m_state->abort();
            throw CancelledError();
        }
    }

private:
    std::shared_ptr<KelvoHTTPExchange::State> m_state;
    CancellationToken m_token;
    std::shared_ptr<CancellationRegistration> m_registration;
};

} // namespace

KelvoHTTPExchange::KelvoHTTPExchange(std::shared_ptr<State> state)
    : m_state(std::move(state))
{}

KelvoHTTPExchange::~KelvoHTTPExchange()
{
    m_state->abort();
}

void KelvoHTTPExchange::abort()
{
    m_state->abort();
}

QCoro::Task<int> KelvoHTTPExchange::status(CancellationToken cancellation)
{
    const std::shared_ptr<State> state = m_state;
    for (;;) {
        cancellation.throwIfCancelled();
        state->readHead();
        if (state->headReceived)
            co_return int(state->status);
        if (state->error)
            std::rethrow_exception(state->error);
        if (state->finished)
            throw KelvoTransportError::notHTTP();
        co_await ChangeAwaiter(state, cancellation);
    }
}

QCoro::Task<std::optional<QByteArray>> KelvoHTTPExchange::next(CancellationToken cancellation)
{
    const std::shared_ptr<State> state = m_state;
    for (;;) {
        cancellation.throwIfCancelled();
        if (state->reply && state->reply->bytesAvailable() > 0)
            co_return state->reply->read(readPieceBytes);
        if (state->error)
            std::rethrow_exception(state->error);
        if (state->finished)
            co_return std::nullopt;
        co_await ChangeAwaiter(state, cancellation);
    }
}

std::shared_ptr<KelvoHTTPExchange> KelvoHTTPClient::open(Request request)
{
    auto state = std::make_shared<KelvoHTTPExchange::State>();
    auto *manager = new QNetworkAccessManager();
    manager->setProxy(QNetworkProxy::NoProxy);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setCookieJar(nullptr);
    ++openRequests;
    QObject::connect(manager, &QObject::destroyed, [] { --openRequests; });
    state->manager = manager;

    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(int(request.timeout.count()));
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (!request.contentType.isEmpty())
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    QNetworkReply *reply = request.method == "GET" && request.body.isEmpty()
                               ? manager->get(networkRequest)
                               : manager->sendCustomRequest(networkRequest, request.method, request.body);
    reply->setReadBufferSize(replyBufferBytes);
    state->reply = reply;
    std::weak_ptr<KelvoHTTPExchange::State> weak = state;
    const auto changed = [weak] {
        if (auto locked = weak.lock())
            KelvoHTTPExchange::State::wake(locked);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, manager, changed);
    QObject::connect(reply, &QIODevice::readyRead, manager, changed);
    QObject::connect(reply, &QNetworkReply::finished, manager, [weak] {
        if (auto locked = weak.lock()) {
            locked->onFinished();
            KelvoHTTPExchange::State::wake(locked);
        }
    });
    return std::make_shared<KelvoHTTPExchange>(std::move(state));
}

QCoro::Task<KelvoHTTPClient::Response> KelvoHTTPClient::send(Request request, qint64 bodyLimit,
                                                             CancellationToken cancellation)
{
    const std::shared_ptr<KelvoHTTPExchange> exchange = open(std::move(request));
    Response response;
    response.status = co_await exchange->status(cancellation);
    for (;;) {
        const std::optional<QByteArray> piece = co_await exchange->next(cancellation);
        if (!piece)
            break;
        response.body += *piece;
        if (response.body.size() > bodyLimit) {
            response.body.truncate(bodyLimit);
            response.bodyExceeded = true;
            break;
        }
    }
    exchange->abort();
    co_return response;
}

int KelvoHTTPClient::openRequestCount()
{
    return openRequests.load();
}

} // namespace tessary
