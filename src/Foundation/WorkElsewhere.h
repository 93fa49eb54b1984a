#pragma once

#include "EventLoop.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>

namespace tessary {

// Awaits a piece of work run where `post` sends it (a thread pool, a store's writer), never on
// the interface thread. The caller always resumes from the event loop, so the interface gets a
// turn however fast the work is; what the work throws is thrown to the caller. What the work
// holds (a long story, say) is freed where it ran. Name the awaiter before the co_await: g++ 12
// destroys what is made inside one twice.
class WorkElsewhere {
public:
    using Post = std::function<void(std::function<void()>)>;

    WorkElsewhere(Post post, std::function<void()> work)
        : m_state(std::make_shared<State>())
    {
        m_state->post = std::move(post);
        m_state->work = std::move(work);
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        // The awaiter may be copied (g++ 12): everything lives behind the shared state.
        std::shared_ptr<State> state = m_state;
        state->waiter = waiter;
        state->post([state] {
            try {
                state->work();
            } catch (...) {
                state->failure = std::current_exception();
            }
            state->work = nullptr;
            resumeFromEventLoop(state->waiter);
        });
    }

    void await_resume() const
    {
        if (m_state->failure)
            std::rethrow_exception(m_state->failure);
    }

private:
    struct State {
        Post post;
        std::function<void()> work;
        std::exception_ptr failure;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state;
};

} // namespace tessary
