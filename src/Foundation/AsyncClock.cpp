#include "AsyncClock.h"

#include "EventLoop.h"

#include <QTimer>

#include <time.h>

#include <coroutine>
#include <memory>

namespace tessary {

namespace {

// Resumes its coroutine once: when the timer fires or when the token is cancelled,
// whichever comes first; the other is switched off. Awaiters are copied by the compiler,
// so all state sits behind one shared pointer.
class TimerAwaiter {
    struct State {
        std::coroutine_handle<> handle;
        std::unique_ptr<QTimer> timer;
        CancellationRegistration registration;

        void wake()
        {
            if (!handle)
                return;
            timer->stop();
            // Never resume inside the timer's own signal: the resumed code destroys the timer.
            resumeFromEventLoop(std::exchange(handle, nullptr));
        }
    };

public:
    TimerAwaiter(std::chrono::milliseconds duration, CancellationToken token)
        : m_duration(duration)
        , m_token(std::move(token))
        , m_state(std::make_shared<State>())
    {}

    bool await_ready() const { return m_token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_state->handle = handle;
        m_state->timer = std::make_unique<QTimer>();
        m_state->timer->setSingleShot(true);
        m_state->timer->setTimerType(Qt::PreciseTimer);
        std::weak_ptr<State> weak = m_state;
        QObject::connect(m_state->timer.get(), &QTimer::timeout, [weak] {
            if (auto state = weak.lock())
                state->wake();
        });
        m_state->timer->start(m_duration);
        m_state->registration = m_token.onCancel([weak] {
            // May come from another thread: hop to the event loop before touching the timer.
            postToEventLoop([weak] {
                if (auto state = weak.lock())
                    state->wake();
            });
        });
    }

    void await_resume()
    {
        m_state->registration.reset();
        m_state->timer.reset();
        if (m_token.isCancelled())
            throw CancelledError();
    }

private:
    std::chrono::milliseconds m_duration;
    CancellationToken m_token;
    std::shared_ptr<State> m_state;
};

} // namespace

AsyncClock::Duration SystemClock::now() const
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

QCoro::Task<> SystemClock::sleep(Duration duration, CancellationToken token)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(duration, Duration::zero()));
    co_await TimerAwaiter(ms, std::move(token));
}

SystemClock &SystemClock::shared()
{
    static SystemClock clock;
    return clock;
}

AsyncClock::Duration ContinuousClock::now() const
{
    timespec time{};
    clock_gettime(CLOCK_BOOTTIME, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

QCoro::Task<> ContinuousClock::sleep(Duration duration, CancellationToken token)
{
    return SystemClock::shared().sleep(duration, std::move(token));
}

ContinuousClock &ContinuousClock::shared()
{
    static ContinuousClock clock;
    return clock;
}

} // namespace tessary
