#pragma once

#include "Cancellation.h"
#include "DetachedTask.h"
#include "EventLoop.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <vector>

namespace tessary {

// A running coroutine that its owner can cancel and wait for. The body gets the handle's
// cancellation token; any number of waiters can await its end, before or after it came.
// A body's error other than CancelledError goes to the unhandled-error reporter.
class TaskHandle {
    struct State {
        CancellationSource cancellation;
        bool finished = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    TaskHandle() = default; // no task: finished

    template <class F>
    requires std::is_invocable_r_v<QCoro::Task<>, F, CancellationToken>
    static TaskHandle start(F body, const CancellationToken &parent = {})
    {
        TaskHandle handle;
        handle.m_state = std::make_shared<State>(State{CancellationSource(parent), false, {}});
        run(handle.m_state, std::move(body));
        return handle;
    }

    void cancel() const
    {
        if (m_state)
            m_state->cancellation.cancel();
    }
    bool isCancelled() const { return m_state && m_state->cancellation.isCancelled(); }
    bool isFinished() const { return !m_state || m_state->finished; }
    CancellationToken token() const { return m_state ? m_state->cancellation.token() : CancellationToken(); }

    class FinishedAwaiter {
    public:
        explicit FinishedAwaiter(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {}
        bool await_ready() const noexcept { return !m_state || m_state->finished; }
        void await_suspend(std::coroutine_handle<> handle) { m_state->waiters.push_back(handle); }
        void await_resume() const noexcept {}

    private:
        std::shared_ptr<State> m_state;
    };

    // co_await handle.waitFinished(): returns once the body has ended, however it ended.
    FinishedAwaiter waitFinished() const { return FinishedAwaiter(m_state); }

    // Two handles are equal when they are handles of the same task.
    friend bool operator==(const TaskHandle &a, const TaskHandle &b) { return a.m_state == b.m_state; }

private:
    template <class F>
    static QCoro::Task<> run(std::shared_ptr<State> state, F body)
    {
        co_await detail::awaitReporting(body(state->cancellation.token()));
        state->finished = true;
        for (auto waiter : std::exchange(state->waiters, {}))
            resumeFromEventLoop(waiter);
    }

    std::shared_ptr<State> m_state;
};

} // namespace tessary
