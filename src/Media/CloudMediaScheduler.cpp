#include "CloudMediaScheduler.h"

#include "EventLoop.h"

#include <coroutine>
#include <utility>

namespace tessary {

class CloudMediaScheduler::State {
public:
    // One caller in line. It leaves `pending` once, in the same step that takes it out of the
    // line, so its coroutine is resumed exactly once.
    struct Waiter {
        enum class Outcome { pending, admitted, cancelled };

        QUuid id;
        std::optional<ProviderID> provider;
        std::coroutine_handle<> handle;
        Outcome outcome = Outcome::pending;
        // Set while the caller is still suspending: it then goes on without being resumed.
        bool suspending = false;
        CancellationRegistration registration;

        void finish(Outcome result)
        {
            outcome = result;
            if (!suspending)
                resumeFromEventLoop(std::exchange(handle, nullptr));
        }
    };

    QHash<QUuid, ProviderID> jobs;
    QSet<QUuid> downloads;
    QList<std::shared_ptr<Waiter>> waiters;

    void resumeWaiters()
    {
        qsizetype position = 0;
        while (position < waiters.size()) {
            const std::shared_ptr<Waiter> waiter = waiters[position];
            const bool download = !waiter->provider;
            const bool mayStart = download ? downloads.size() < downloadPlaces : jobs.size() < providerPlaces;
            if (!mayStart) {
                ++position;
                continue;
            }
            waiters.removeAt(position);
            if (download)
                downloads.insert(waiter->id);
            else
                jobs.insert(waiter->id, *waiter->provider);
            waiter->finish(Waiter::Outcome::admitted);
        }
    }

    void cancel(const std::shared_ptr<Waiter> &waiter)
    {
        if (waiters.removeOne(waiter))
            waiter->finish(Waiter::Outcome::cancelled);
    }

    void cancelAll()
    {
        for (const std::shared_ptr<Waiter> &waiter : std::exchange(waiters, {}))
            waiter->finish(Waiter::Outcome::cancelled);
    }
};

namespace {

using Waiter = CloudMediaScheduler::State::Waiter;

// Puts the caller in line. Awaiters are copied by the compiler, so the state sits behind
// shared pointers.
class WaiterAwaiter {
public:
    WaiterAwaiter(std::shared_ptr<CloudMediaScheduler::State> state, std::shared_ptr<Waiter> waiter,
                  CancellationToken cancellation)
        : m_state(std::move(state))
        , m_waiter(std::move(waiter))
        , m_cancellation(std::move(cancellation))
    {}

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle)
    {
        m_waiter->handle = handle;
        m_waiter->suspending = true;
        m_state->waiters.append(m_waiter);
        std::weak_ptr<CloudMediaScheduler::State> weakState = m_state;
        std::weak_ptr<Waiter> weakWaiter = m_waiter;
        // May fire on any thread; the line is touched only on the main thread.
        m_waiter->registration = m_cancellation.onCancel([weakState, weakWaiter] {
            postToEventLoop([weakState, weakWaiter] {
                const auto state = weakState.lock();
                const auto waiter = weakWaiter.lock();
                if (state && waiter)
                    state->cancel(waiter);
            });
        });
        m_state->resumeWaiters();
        m_waiter->suspending = false;
        if (m_waiter->outcome == Waiter::Outcome::pending)
            return true;
        m_waiter->handle = nullptr;
        return false;
    }

    void await_resume()
    {
        m_waiter->registration.reset();
        if (m_waiter->outcome == Waiter::Outcome::cancelled)
            throw CancelledError();
    }

private:
    std::shared_ptr<CloudMediaScheduler::State> m_state;
    std::shared_ptr<Waiter> m_waiter;
    CancellationToken m_cancellation;
};

// The coroutines keep the state alive, so a caller resumed after the scheduler is gone
// touches nothing freed.
QCoro::Task<> waitInLine(std::shared_ptr<CloudMediaScheduler::State> state, QUuid id,
                         std::optional<ProviderID> provider, CancellationToken cancellation)
{
    cancellation.throwIfCancelled();
    auto waiter = std::make_shared<Waiter>();
    waiter->id = id;
    waiter->provider = provider;
    co_await WaiterAwaiter(state, waiter, cancellation);
}

QCoro::Task<> admitTask(std::shared_ptr<CloudMediaScheduler::State> state, QUuid id, std::optional<ProviderID> provider,
                        CancellationToken cancellation)
{
    if (state->jobs.contains(id))
        co_return;
    try {
        co_await waitInLine(state, id, provider, cancellation);
    } catch (...) {
        state->jobs.remove(id);
        state->resumeWaiters();
        throw;
    }
}

} // namespace

CloudMediaScheduler::CloudMediaScheduler()
    : m_state(std::make_shared<State>())
{}

CloudMediaScheduler::~CloudMediaScheduler()
{
    m_state->cancelAll();
}

CloudMediaScheduler &CloudMediaScheduler::shared()
{
    // Lives as long as the process: never destroyed, so no waiter is resumed after the event
    // loop has gone.
    static auto *scheduler = new CloudMediaScheduler;
    return *scheduler;
}

QCoro::Task<> CloudMediaScheduler::admit(QUuid id, std::optional<ProviderID> provider, CancellationToken cancellation)
{
    return admitTask(m_state, id, provider, std::move(cancellation));
}

QCoro::Task<> CloudMediaScheduler::wait(QUuid id, std::optional<ProviderID> provider, CancellationToken cancellation)
{
    return waitInLine(m_state, id, provider, std::move(cancellation));
}

void CloudMediaScheduler::cancelWaiter(const QUuid &id)
{
    for (const std::shared_ptr<Waiter> &waiter : std::as_const(m_state->waiters)) {
        if (waiter->id == id) {
            m_state->cancel(std::shared_ptr<Waiter>(waiter));
            return;
        }
    }
}

void CloudMediaScheduler::resumeWaiters()
{
    m_state->resumeWaiters();
}

void CloudMediaScheduler::release(const QUuid &id)
{
    m_state->jobs.remove(id);
    m_state->resumeWaiters();
}

void CloudMediaScheduler::finishDownload(const QUuid &id)
{
    m_state->downloads.remove(id);
    m_state->resumeWaiters();
}

void CloudMediaScheduler::reserve(const QUuid &id, ProviderID provider)
{
    m_state->jobs.insert(id, provider);
}

QHash<QUuid, ProviderID> CloudMediaScheduler::jobs() const
{
    return m_state->jobs;
}

QSet<QUuid> CloudMediaScheduler::downloads() const
{
    return m_state->downloads;
}

QList<QUuid> CloudMediaScheduler::waitingIdentifiers() const
{
    QList<QUuid> ids;
    for (const std::shared_ptr<Waiter> &waiter : std::as_const(m_state->waiters))
        ids.append(waiter->id);
    return ids;
}

} // namespace tessary
