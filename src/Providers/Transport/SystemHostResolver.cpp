/*
 * Turns a blocking name lookup into an awaitable one. resolve() queues lookUp() on a small private
 * pool and suspends in LookupAwaiter, which is woken by the end of the lookup or by cancellation;
 * await_resume() then chooses between the result and CancelledError. Both wake-ups go through one
 * shared State, whose handle the first of them clears. A name that gives no address leaves
 * lookUp() as nothing and resolve() as hostNotFound.
 */
#include "SystemHostResolver.h"

#include "EventLoop.h"
#include "ToolExecutionError.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <coroutine>
#include <memory>

namespace tessary {

namespace {

using LookupResult = std::optional<QStringList>;

// Resumes once: when the lookup ends or when the token is cancelled, whichever is first.
// Awaiters are copied by the compiler, so the state sits behind a shared pointer.
class LookupAwaiter {
    struct State {
        std::coroutine_handle<> handle;
        std::unique_ptr<QFutureWatcher<LookupResult>> watcher;
        CancellationRegistration registration;

        void wake()
        {
            // The exchange empties the handle before the resume, so the later of two wake-ups
            // finds null and does nothing; resuming the coroutine twice would be undefined.
            if (handle)
                resumeFromEventLoop(std::exchange(handle, nullptr));
        }
    };

public:
    LookupAwaiter(QFuture<LookupResult> future, CancellationToken token)
        : m_future(std::move(future))
        , m_token(std::move(token))
        , m_state(std::make_shared<State>())
    {}

    bool await_ready() const { return m_future.isFinished() || m_token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_state->handle = handle;
        m_state->watcher = std::make_unique<QFutureWatcher<LookupResult>>();
        // The callbacks hold the state weakly: it owns the watcher and the registration, so strong
        // captures could form a cycle, and a wake-up that arrives after the awaiter is gone finds
        // nothing to resume.
        const std::weak_ptr<State> weak = m_state;
        QObject::connect(m_state->watcher.get(), &QFutureWatcherBase::finished, [weak] {
            if (auto state = weak.lock())
                state->wake();
        });
        // Set after the connect, so a lookup that ends in between is still reported.
        m_state->watcher->setFuture(m_future);
        m_state->registration = m_token.onCancel([weak] {
            // May come from another thread: hop to the event loop first.
            postToEventLoop([weak] {
                if (auto state = weak.lock())
                    state->wake();
            });
        });
    }

    LookupResult await_resume()
    {
        m_state->registration.reset();
        m_state->watcher.reset();
        // Tested before the result: after a wake-up by cancellation the lookup may still be
        // running, and result() would block this thread until it ends.
        if (m_token.isCancelled())
            throw CancelledError();
        return m_future.result();
    }

private:
    QFuture<LookupResult> m_future;
    CancellationToken m_token;
    std::shared_ptr<State> m_state;
};

} // namespace

std::optional<QStringList> SystemHostResolver::lookUp(const QString &host)
{
    const QByteArray name = host.toUtf8();
    // getaddrinfo reads a C string, so a name holding a zero byte would be looked up only as far
    // as that byte.
    if (name.isEmpty() || name.contains('\0'))
        return std::nullopt;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *results = nullptr;
    if (getaddrinfo(name.constData(), nullptr, &hints, &results) != 0 || !results)
        return std::nullopt;

    QStringList addresses;
    for (const addrinfo *entry = results; entry; entry = entry->ai_next) {
        char text[1025] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        addresses.append(QString::fromUtf8(text, qsizetype(qstrnlen(text, sizeof text))));
    }
    freeaddrinfo(results);
    if (addresses.isEmpty())
        return std::nullopt;
    return addresses;
}

namespace {

// A lookup waits on the network, up to the resolver's own time-outs: it holds no thread that
// drawing or the app's long work wait for.
QThreadPool *lookupPool()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        // A fifth lookup waits in the queue until one of four ends; a cancelled one that has
        // started keeps its thread until getaddrinfo returns.
        made->setMaxThreadCount(4);
        made->setObjectName(QStringLiteral("host-lookup"));
        return made;
    }();
    return pool;
}

} // namespace

QCoro::Task<QStringList> SystemHostResolver::resolve(QString host, CancellationToken cancellation) const
{
    cancellation.throwIfCancelled();
    QFuture<LookupResult> lookup = QtConcurrent::run(lookupPool(), &SystemHostResolver::lookUp, host);
    const LookupResult addresses = co_await LookupAwaiter(std::move(lookup), std::move(cancellation));
    if (!addresses)
        throw ToolExecutionError::hostNotFound();
    co_return *addresses;
}

} // namespace tessary
