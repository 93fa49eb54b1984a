/*
 * Carries one HTTP request per connection and hands its reply to a coroutine piece by piece.
 * open() starts the upstream request and connects its signals to a shared State; the handlers fill
 * that state and schedule a wake, while status() and next() loop over it, suspending in
 * ChangeAwaiter as long as it holds nothing for them. send() runs on the same exchange and
 * collects the pieces up to a limit. The handlers hold the state weakly, and destroying the
 * exchange aborts its request. The state has room for one waiting coroutine, so status() and
 * next() must not be awaited at the same time.
 */
#include "KelvoHTTPClient.h"

#include "EventLoop.h"
#include "HTTPUpstreamRequest.h"
#include "KelvoTransportError.h"

#include <QPointer>
#include <QSet>

#include <atomic>
#include <coroutine>

namespace tessary {

namespace {

// Counts upstream objects, not replies: it rises in open() and falls when the QObject is
// destroyed, so an aborted request still counts until its deleteLater() has run.
std::atomic<int> openRequests{0};
constexpr qint64 readPieceBytes = 65'536;
// What is buffered of a reply nobody is reading before its connection is no longer read.
constexpr qint64 replyBufferBytes = 1'048'576;

// How a failed streamed request reads as a Qt network error, so both kinds of request fail alike.
KelvoTransportError streamFailure(const HTTPUpstreamRequest &request)
{
    const bool headReceived = request.hasHead();
    switch (request.failure()) {
    case HTTPUpstreamRequest::Failure::timedOut:
        return KelvoTransportError(QNetworkReply::TimeoutError, headReceived);
    case HTTPUpstreamRequest::Failure::closedEarly:
        return KelvoTransportError(QNetworkReply::RemoteHostClosedError, headReceived);
    case HTTPUpstreamRequest::Failure::unreadable:
        // Without a head the bytes never became an HTTP reply at all; with one, the reply was HTTP
        // and broke later on.
        return headReceived ? KelvoTransportError(QNetworkReply::ProtocolFailure, true)
                            : KelvoTransportError::notHTTP();
    case HTTPUpstreamRequest::Failure::notPlainHTTP:
        return KelvoTransportError(QNetworkReply::ProtocolUnknownError, false);
    case HTTPUpstreamRequest::Failure::connectionFailed:
    case HTTPUpstreamRequest::Failure::connectionBroken:
        switch (request.socketError()) {
        case QAbstractSocket::ConnectionRefusedError:
            return KelvoTransportError(QNetworkReply::ConnectionRefusedError, headReceived);
        case QAbstractSocket::HostNotFoundError:
            return KelvoTransportError(QNetworkReply::HostNotFoundError, headReceived);
        case QAbstractSocket::RemoteHostClosedError:
            return KelvoTransportError(QNetworkReply::RemoteHostClosedError, headReceived);
        case QAbstractSocket::SocketTimeoutError:
            return KelvoTransportError(QNetworkReply::TimeoutError, headReceived);
        default:
            return KelvoTransportError(QNetworkReply::UnknownNetworkError, headReceived);
        }
    // Neither has a closer Qt error, so both end as the unknown network error below.
    case HTTPUpstreamRequest::Failure::none:
    case HTTPUpstreamRequest::Failure::tooLarge:
        break;
    }
    return KelvoTransportError(QNetworkReply::UnknownNetworkError, headReceived);
}

} // namespace

namespace {

// Every request not yet finished. One the app quits in the middle of is abandoned with the
// process, and stays reachable until then rather than reading as lost memory.
QSet<const KelvoHTTPExchange::State *> &openStates()
{
    // Never destroyed: it must outlast whatever is still open when the process ends.
    static auto *const states = new QSet<const KelvoHTTPExchange::State *>();
    return *states;
}

} // namespace

struct KelvoHTTPExchange::State {
    State() { openStates().insert(this); }
    ~State() { openStates().remove(this); }
    // The constructor and destructor keep the registry of open states in step; a copied state
    // would be missing from it.
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // Each request reads its own connection: Qt's reply cannot tell a chunked body cut before
    // its last chunk from one that ended.
    QPointer<HTTPUpstreamRequest> request;
    // Body received and not yet read.
    QByteArray pending;
    bool headReceived = false;
    int status = 0;
    // Set by the finished and failed handlers and by abort(). Body may still be pending after the
    // first two, so this alone does not mean that a reader is done.
    bool finished = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool wakeScheduled = false;

    // Resumes the waiter from a posted call, not from inside a signal handler, so the coroutine
    // does not run in the middle of an emit. Changes that come before the posted call collapse
    // into one wake: a head and two chunks resume the reader once, and it finds all of them in the
    // state.
    static void wake(const std::shared_ptr<State> &state)
    {
        if (!state->waiter || state->wakeScheduled)
            return;
        state->wakeScheduled = true;
        postToEventLoop([state] {
            state->wakeScheduled = false;
            // Taken out before resuming, because the resumed coroutine may suspend again at once
            // and store a new handle here.
            if (auto handle = std::exchange(state->waiter, nullptr))
                handle.resume();
        });
    }

    // Copies the status out of the request so that it survives abort(). The finished and failed
    // handlers call this too, so a reply that is over before anyone asks still has its status.
    void readHead()
    {
        if (headReceived || !request || !request->hasHead())
            return;
        headReceived = true;
        status = request->head().status;
    }

    // May run more than once: send() aborts, then the exchange's destructor does so again and
    // finds no request. deleteLater() leaves the object in place until control is back in the
    // event loop.
    void abort()
    {
        finished = true;
        if (request) {
            request->abort();
            request->deleteLater();
            request = nullptr;
        }
        pending.clear();
    }

    // A piece of the body, at most `bytes`; reading lets a paused connection go on.
    QByteArray takePending(qsizetype bytes)
    {
        QByteArray piece = pending.first(qMin(bytes, pending.size()));
        pending.remove(0, piece.size());
        // The same bound at which the body handler pauses: with 1,048,576 bytes pending, taking a
        // piece of 65,536 leaves 983,040, and reading goes on.
        if (request && pending.size() < replyBufferBytes)
            request->setPaused(false);
        return piece;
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

    // A token that is already cancelled skips the suspension; await_resume() then throws.
    bool await_ready() const noexcept { return m_token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Stored before the callback is registered, so a cancellation that fires during
        // registration finds a waiter to wake.
        m_state->waiter = handle;
        std::weak_ptr<KelvoHTTPExchange::State> weak = m_state;
        *m_registration = m_token.onCancel([weak] {
            if (auto state = weak.lock())
                KelvoHTTPExchange::State::wake(state);
        });
    }
    void await_resume()
    {
        // Cancellation takes precedence over anything that arrived for the same wake: the request
        // is aborted and pending body is dropped.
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

bool KelvoHTTPExchange::hasBodyAtHand() const
{
    return !m_state->pending.isEmpty();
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
        // Looked at before the error, so a reply that fails after its head still gives its status,
        // and the failure surfaces in next().
        if (state->headReceived)
            co_return int(state->status);
        if (state->error)
            std::rethrow_exception(state->error);
        if (state->finished)
            throw KelvoTransportError::notHTTP();
        co_await ChangeAwaiter(state, cancellation);
    }
}

std::optional<qint64> KelvoHTTPExchange::announcedLength() const
{
    // Reads the live request, so after abort() the length is absent although the status is still
    // known.
    if (!m_state->request || !m_state->request->hasHead())
        return std::nullopt;
    const HTTPHead &head = m_state->request->head();
    if (!head.hasHeader("content-length"))
        return std::nullopt;
    bool ok = false;
    const qint64 length = head.header("content-length").toLongLong(&ok);
    if (!ok || length < 0)
        return std::nullopt;
    return length;
}

QCoro::Task<std::optional<QByteArray>> KelvoHTTPExchange::next(CancellationToken cancellation)
{
    const std::shared_ptr<State> state = m_state;
    for (;;) {
        cancellation.throwIfCancelled();
        // Pending body goes out before an error or the end is reported: a finished reply with
        // 100,000 bytes pending gives pieces of 65,536 and 34,464, then nullopt.
        if (!state->pending.isEmpty())
            co_return state->takePending(readPieceBytes);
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
    HTTPUpstreamRequest::Options options;
    options.connectTimeout = request.timeout;
    options.idleTimeout = request.timeout;
    options.userAgent = QByteArrayLiteral("Tessary");
    auto *upstream = new HTTPUpstreamRequest(request.url, request.method, request.body, request.contentType, options);
    ++openRequests;
    QObject::connect(upstream, &QObject::destroyed, [] { --openRequests; });
    state->request = upstream;
    std::weak_ptr<KelvoHTTPExchange::State> weak = state;
    QObject::connect(upstream, &HTTPUpstreamRequest::headReceived, upstream, [weak] {
        if (auto locked = weak.lock())
            KelvoHTTPExchange::State::wake(locked);
    });
    QObject::connect(upstream, &HTTPUpstreamRequest::bodyReceived, upstream, [weak](const QByteArray &chunk) {
        auto locked = weak.lock();
        // abort() has cleared the request, so a chunk that still arrives after it is dropped.
        if (!locked || !locked->request)
            return;
        locked->pending += chunk;
        // A reader that falls behind holds the bridge back rather than growing this buffer.
        if (locked->pending.size() >= replyBufferBytes)
            locked->request->setPaused(true);
        KelvoHTTPExchange::State::wake(locked);
    });
    QObject::connect(upstream, &HTTPUpstreamRequest::finished, upstream, [weak] {
        if (auto locked = weak.lock()) {
            locked->readHead();
            locked->finished = true;
            KelvoHTTPExchange::State::wake(locked);
        }
    });
    QObject::connect(upstream, &HTTPUpstreamRequest::failed, upstream, [weak, upstream](const QString &) {
        if (auto locked = weak.lock()) {
            locked->readHead();
            locked->finished = true;
            locked->error = std::make_exception_ptr(streamFailure(*upstream));
            KelvoHTTPExchange::State::wake(locked);
        }
    });
    // Started once every handler is connected, so that no signal is missed.
    upstream->start();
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
        // A body of exactly the limit is not marked. With a limit of 16,384, a body of 20,000
        // bytes is cut to 16,384 and marked as exceeded.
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
