#include "GeneratedImageBytesLoader.h"

#include "DetachedTask.h"
#include "EventLoop.h"
#include "GuardedImageLoader.h"
#include "HTTPUpstreamRequest.h"
#include "ImageExportError.h"
#include "NetworkPinnedGatewayTransport.h"
#include "SystemHostResolver.h"
#include "isBlockedAddress.h"

#include <QPointer>

#include <coroutine>

namespace tessary {

namespace {

using Case = ImageExportError::Case;

bool isLoopbackHost(const QString &host)
{
    return host == u"localhost" || host == u"127.0.0.1" || host == u"::1";
}

// One loopback download in flight and the coroutine that waits for its end.
struct LoopbackDownload {
    QPointer<HTTPUpstreamRequest> request;
    QByteArray body;
    std::optional<Case> failure;
    bool cancelled = false;
    bool finished = false;
    AsyncClock::Duration lastActivity{};
    std::coroutine_handle<> waiter;
    CancellationSource watchdogStop;

    void end(std::optional<Case> failureCase, bool byCancellation = false)
    {
        if (finished)
            return;
        finished = true;
        failure = failureCase;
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

class LoopbackDownloadEnd {
public:
    explicit LoopbackDownloadEnd(std::shared_ptr<LoopbackDownload> state)
        : m_state(std::move(state))
    {}
    bool await_ready() const { return m_state->finished; }
    void await_suspend(std::coroutine_handle<> handle) { m_state->waiter = handle; }
    void await_resume() const {}

private:
    std::shared_ptr<LoopbackDownload> m_state;
};

// Ends the download when no byte came for the request time-out or the whole took too long.
QCoro::Task<> watchLoopbackDownload(std::shared_ptr<LoopbackDownload> state, AsyncClock *clock,
                                    std::chrono::milliseconds requestTimeout, std::chrono::milliseconds resourceTimeout)
{
    const AsyncClock::Duration resourceDeadline = clock->now() + resourceTimeout;
    const CancellationToken stop = state->watchdogStop.token();
    while (!state->finished) {
        const AsyncClock::Duration deadline =
            qMin(resourceDeadline, state->lastActivity + AsyncClock::Duration(requestTimeout));
        const AsyncClock::Duration now = clock->now();
        if (now >= deadline) {
            state->end(Case::imageUnavailable);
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

GeneratedImageBytesLoader GeneratedImageBytesLoader::system(qint64 maximumBytes)
{
    GeneratedImageBytesLoader loader;
    loader.resolver = std::make_shared<SystemHostResolver>();
    loader.transport = std::make_shared<NetworkPinnedGatewayTransport>();
    loader.maximumBytes = maximumBytes;
    return loader;
}

bool GeneratedImageBytesLoader::isAllowedURL(const QUrl &url)
{
    if (!url.isValid() || !url.userName().isEmpty() || !url.password().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme == u"https") {
        return !host.isEmpty() && host != u"localhost" && !host.endsWith(u".localhost") && !host.endsWith(u".local")
               && !isBlockedAddress(host);
    }
    if (scheme == u"http")
        return isLoopbackHost(host);
    return false;
}

QCoro::Task<QByteArray> GeneratedImageBytesLoader::load(GeneratedImage image, CancellationToken cancellation) const
{
    if (image.data) {
        if (!GuardedImageLoader::imageMIMEType(*image.data))
            throw ImageExportError(Case::unreadableImage);
        co_return QByteArray(*image.data);
    }
    if (!image.url || !isAllowedURL(*image.url))
        throw ImageExportError(Case::imageUnavailable);
    const QUrl url = *image.url;
    cancellation.throwIfCancelled();
    QByteArray bytes;
    if (url.scheme().toLower() == u"https")
        bytes = co_await downloadSecure(url, cancellation);
    else
        bytes = co_await downloadPlain(url, cancellation);
    if (!GuardedImageLoader::imageMIMEType(bytes))
        throw ImageExportError(Case::unreadableImage);
    co_return bytes;
}

QCoro::Task<QByteArray> GeneratedImageBytesLoader::downloadSecure(QUrl url, CancellationToken cancellation) const
{
    if (!resolver || !transport)
        throw ImageExportError(Case::imageUnavailable);
    GuardedImageLoader::Configuration configuration;
    configuration.resolver = resolver;
    configuration.transport = transport;
    configuration.maximumBytes = maximumBytes;
    configuration.timeout = resourceTimeout;
    const GuardedImageLoader guarded(std::move(configuration));
    try {
        QByteArray bytes = co_await guarded.download(url, cancellation);
        co_return bytes;
    } catch (const CancelledError &) {
        throw;
    } catch (const ImageDownloadError &error) {
        if (error.code() == ImageDownloadError::Code::tooLarge)
            throw ImageExportError(Case::imageTooLarge);
        if (error.code() == ImageDownloadError::Code::unreadable)
            throw ImageExportError(Case::unreadableImage);
        throw ImageExportError(Case::imageUnavailable);
    } catch (...) {
        throw ImageExportError(Case::imageUnavailable);
    }
}

QCoro::Task<QByteArray> GeneratedImageBytesLoader::downloadPlain(QUrl url, CancellationToken cancellation) const
{
    auto state = std::make_shared<LoopbackDownload>();
    HTTPUpstreamRequest::Options options;
    options.maximumBodyBytes = maximumBytes;
    // The injected clock's deadlines govern; these only back them up.
    options.connectTimeout = requestTimeout;
    options.idleTimeout = resourceTimeout;
    options.userAgent = QByteArrayLiteral("Tessary");
    auto *request = new HTTPUpstreamRequest(url, QByteArrayLiteral("GET"), {}, {}, options);
    state->request = request;
    state->lastActivity = clock->now();
    const std::weak_ptr<LoopbackDownload> weak = state;
    AsyncClock *const clock = this->clock;
    const qint64 limit = maximumBytes;
    QObject::connect(request, &HTTPUpstreamRequest::headReceived, request, [weak, request, clock, limit] {
        const auto state = weak.lock();
        if (!state)
            return;
        state->lastActivity = clock->now();
        const HTTPHead &head = request->head();
        // A redirect is not followed: it is no 2xx answer.
        if (head.status < 200 || head.status > 299) {
            state->end(Case::imageUnavailable);
            return;
        }
        bool known = false;
        const qint64 length = head.header("Content-Length").trimmed().toLongLong(&known);
        if (known && length > limit) {
            state->end(Case::imageTooLarge);
            return;
        }
        if (known && length > 0)
            state->body.reserve(length);
    });
    QObject::connect(request, &HTTPUpstreamRequest::bodyReceived, request, [weak, clock](const QByteArray &chunk) {
        if (const auto state = weak.lock()) {
            state->lastActivity = clock->now();
            state->body.append(chunk);
        }
    });
    QObject::connect(request, &HTTPUpstreamRequest::finished, request, [weak] {
        if (const auto state = weak.lock())
            state->end(std::nullopt);
    });
    QObject::connect(request, &HTTPUpstreamRequest::failed, request, [weak, request] {
        if (const auto state = weak.lock())
            state->end(request->failure() == HTTPUpstreamRequest::Failure::tooLarge ? Case::imageTooLarge
                                                                                    : Case::imageUnavailable);
    });
    const CancellationRegistration onCancel = cancellation.onCancel([weak] {
        if (const auto state = weak.lock())
            state->end(std::nullopt, true);
    });
    startDetached(watchLoopbackDownload(state, clock, requestTimeout, resourceTimeout));
    if (!state->finished)
        request->start();
    co_await LoopbackDownloadEnd(state);
    if (state->cancelled)
        throw CancelledError();
    if (state->failure)
        throw ImageExportError(*state->failure);
    co_return QByteArray(state->body);
}

} // namespace tessary
