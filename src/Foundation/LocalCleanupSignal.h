#pragma once

#include <coroutine>
#include <memory>
#include <mutex>
#include <vector>

namespace tessary {

// A one-shot signal: wait() returns once finish() has been called, at once if it already was.
// finish() may come from any thread; waiters resume on the event loop, in arrival order.
class LocalCleanupSignal {
    struct State {
        std::mutex mutex;
        bool finished = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    LocalCleanupSignal()
        : m_state(std::make_shared<State>())
    {}

    void finish() const;
    bool isFinished() const;

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {}
        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept {}

    private:
        std::shared_ptr<State> m_state;
    };

    Awaiter wait() const { return Awaiter(m_state); }

private:
    std::shared_ptr<State> m_state;
};

} // namespace tessary
