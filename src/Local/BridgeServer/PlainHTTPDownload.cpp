#include "PlainHTTPDownload.h"

#include "DetachedTask.h"
#include "EventLoop.h"
#include "HTTPUpstreamRequest.h"

#include <QPointer>

#include <coroutine>
#include <optional>

namespace tessary {

namespace {

using Kind = PlainHTTPDownloadError::Kind;

// One download in flight and the coroutine that waits for its end.
struct PlainHTTPDownloadState {
    QPointer<HTTPUpstreamRequest> request;
    PlainHTTPDownloadResult result;
    std::optional<Kind> failure;
    bool cancelled = false;
    bool finished = false;
    AsyncClock::Duration lastActivity{};
    std::coroutine_handle<> waiter;
    CancellationSource watchdogStop;

    void end(std::optional<Kind> failureKind, bool byCancellation = false)
    {
        if (finished)
            return;
        finished = true;
        failure = failureKind;
        cancelled = byCancellation;
        if (request) {
            request->abort();
            request->deleteLater();
            request = nullptr;
        }
        watchdogStop.cancel();
        if (auto handle = std::exchange(waiter, nullptr))
            postToEventLoop([handle] { handle.resume(); });
    }
};

class PlainHTTPDownloadEnd {
public:
    explicit PlainHTTPDownloadEnd(std::shared_ptr<PlainHTTPDownloadState> state)
        : m_state(std::move(state))
    {}
    bool await_ready() const { return m_state->finished; }
    void await_suspend(std::coroutine_handle<> handle) { m_state->waiter = handle; }
    void await_resume() const {}

private:
    std::shared_ptr<PlainHTTPDownloadState> m_state;
};

QCoro::Task<> watchPlainHTTPDownload(std::shared_ptr<PlainHTTPDownloadState> state, PlainHTTPDownloadLimits limits)
{
    AsyncClock *const clock = limits.clock;
    const AsyncClock::Duration resourceDeadline = clock->now() + limits.resourceTimeout;
    const CancellationToken stop = state->watchdogStop.token();
    while (!state->finished) {
        const AsyncClock::Duration deadline =
            qMin(resourceDeadline, state->lastActivity + AsyncClock::Duration(limits.requestTimeout));
        const AsyncClock::Duration now = clock->now();
        if (now >= deadline) {
            state->end(Kind::failed);
            co_return;
        }
        try {
            co_await clock->sleep(deadline - now, stop);
        } catch (const CancelledError &) {
            co_return;
        }
    }
}

} // namespace

QCoro::Task<PlainHTTPDownloadResult> downloadPlainHTTP(QUrl url, PlainHTTPDownloadLimits limits,
                                                       CancellationToken cancellation)
{
    auto state = std::make_shared<PlainHTTPDownloadState>();
    HTTPUpstreamRequest::Options options;
    options.maximumBodyBytes = limits.maximumBytes;
    // The injected clock's deadlines govern; these only back them up.
    options.connectTimeout = limits.requestTimeout;
    options.idleTimeout = limits.resourceTimeout;
    options.userAgent = QByteArrayLiteral("Tessary");
    auto *request = new HTTPUpstreamRequest(url, QByteArrayLiteral("GET"), {}, {}, options);
    state->request = request;
    AsyncClock *const clock = limits.clock;
    state->lastActivity = clock->now();
    const std::weak_ptr<PlainHTTPDownloadState> weak = state;
    const qint64 limit = limits.maximumBytes;
    QObject::connect(request, &HTTPUpstreamRequest::headReceived, request, [weak, request, clock, limit] {
        const auto state = weak.lock();
        if (!state)
            return;
        state->lastActivity = clock->now();
        const HTTPHead &head = request->head();
        if (head.status < 200 || head.status > 299) {
            state->end(Kind::failed);
            return;
        }
        bool known = false;
        const qint64 length = head.header("Content-Length").trimmed().toLongLong(&known);
        if (known && length > limit) {
            state->end(Kind::tooLarge);
            return;
        }
        if (known && length > 0)
            state->result.body.reserve(length);
        state->result.contentType = head.header("Content-Type");
    });
    QObject::connect(request, &HTTPUpstreamRequest::bodyReceived, request, [weak, clock](const QByteArray &chunk) {
        if (const auto state = weak.lock()) {
            state->lastActivity = clock->now();
            state->result.body.append(chunk);
        }
    });
    QObject::connect(request, &HTTPUpstreamRequest::finished, request, [weak] {
        if (const auto state = weak.lock())
            state->end(std::nullopt);
    });
    QObject::connect(request, &HTTPUpstreamRequest::failed, request, [weak, request] {
        if (const auto state = weak.lock())
            state->end(request->failure() == HTTPUpstreamRequest::Failure::tooLarge ? Kind::tooLarge : Kind::failed);
    });
    const CancellationRegistration onCancel = cancellation.onCancel([weak] {
        if (const auto state = weak.lock())
            state->end(std::nullopt, true);
    });
    startDetached(watchPlainHTTPDownload(state, limits));
    if (!state->finished)
        request->start();
    co_await PlainHTTPDownloadEnd(state);
    if (state->cancelled)
        throw CancelledError();
    if (state->failure)
        throw PlainHTTPDownloadError(*state->failure);
    co_return std::move(state->result);
}

} // namespace tessary
