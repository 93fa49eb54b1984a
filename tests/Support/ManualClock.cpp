/*
 * Provides a sleep whose time moves only when advance() is called. sleep() parks its coroutine in
 * a table ordered by deadline; advance() or a cancelled token wakes it through the event loop, and
 * the woken coroutine removes its own entry.
 */
#include "ManualClock.h"

#include "EventLoop.h"

namespace tessary::test {

class ManualClock::Awaiter {
public:
    Awaiter(ManualClock &clock, Duration deadline, CancellationToken token)
        : m_clock(clock)
        , m_deadline(deadline)
        , m_token(std::move(token))
    {}

    bool await_ready() const { return m_token.isCancelled() || m_deadline <= m_clock.m_now; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_sleeper = std::make_shared<Sleeper>();
        m_sleeper->handle = handle;
        m_clock.m_sleepers->emplace(m_deadline, m_sleeper);
        m_sleepers = m_clock.m_sleepers;
        std::weak_ptr<Sleeper> weak = m_sleeper;
        m_sleeper->registration = m_token.onCancel([weak] {
            // `woken` is tested only when the posted call runs, so if advance() gets in first the
            // coroutine is still resumed just once.
            postToEventLoop([weak] {
                auto sleeper = weak.lock();
                if (sleeper && !sleeper->woken) {
                    sleeper->woken = true;
                    sleeper->handle.resume();
                }
            });
        });
    }

    void await_resume()
    {
        if (m_sleeper) {
            m_sleeper->registration.reset();
            if (const std::shared_ptr<Sleepers> sleepers = m_sleepers.lock()) {
                for (auto it = sleepers->begin(); it != sleepers->end(); ++it) {
                    // Matched by identity, since a deadline alone does not tell sleepers apart.
                    if (it->second == m_sleeper) {
                        sleepers->erase(it);
                        break;
                    }
                }
            }
        }
        // Cancellation wins even if the deadline did the waking.
        if (m_token.isCancelled())
            throw CancelledError();
    }

private:
    ManualClock &m_clock;
    Duration m_deadline;
    CancellationToken m_token;
    std::shared_ptr<Sleeper> m_sleeper;
    std::weak_ptr<Sleepers> m_sleepers;
};

QCoro::Task<> ManualClock::sleep(Duration duration, CancellationToken token)
{
    co_await Awaiter(*this, m_now + duration, std::move(token));
}

// With sleepers at 10 and 30, advancing from 0 to 20 wakes the first and stops at the second.
// Entries stay in the table here, so `woken` keeps a further advance from posting the same one
// again.
void ManualClock::advance(Duration by)
{
    m_now += by;
    for (auto &[deadline, sleeper] : *m_sleepers) {
        if (deadline > m_now)
            break;
        if (sleeper->woken)
            continue;
        sleeper->woken = true;
        std::weak_ptr<Sleeper> weak = sleeper;
        postToEventLoop([weak] {
            if (auto s = weak.lock())
                s->handle.resume();
        });
    }
}

} // namespace tessary::test
