#include "LocalCleanupSignal.h"

#include "EventLoop.h"

namespace tessary {

void LocalCleanupSignal::finish() const
{
    std::vector<std::coroutine_handle<>> waiters;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->finished)
            return;
        m_state->finished = true;
        waiters.swap(m_state->waiters);
    }
    if (!waiters.empty()) {
        postToEventLoop([waiters = std::move(waiters)] {
            for (auto waiter : waiters)
                waiter.resume();
        });
    }
}

bool LocalCleanupSignal::isFinished() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

bool LocalCleanupSignal::Awaiter::await_ready() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

bool LocalCleanupSignal::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->finished)
        return false; // fired between await_ready and now: don't suspend
    m_state->waiters.push_back(handle);
    return true;
}

} // namespace tessary
