#pragma once

#include "Cancellation.h"
#include "EventLoop.h"

#include <concepts>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tessary {

enum class StreamTermination { finished, failed, cancelled };

// Events that can fold a following event into themselves: `coalesce(next)` appends `next` and
// returns true, or returns false (leaving both as they were) when the two must stay apart.
template <class T>
concept CoalescingEvent = requires(T &last, T &next)
{
    {
        last.coalesce(next)
        } -> std::same_as<bool>;
};

// A push stream of events from one producer to one consumer, on the main thread.
//
// - The buffer is unbounded: the producer never waits. When the consumer falls behind (a
//   backlog of `coalescingBacklog` events), an event type that is a CoalescingEvent joins each
//   new event into the last buffered one where it can, so a fast producer's many small events
//   wait as one; a consumer only a moment behind still gets them as they were sent.
// - The producer ends it with finish() or fail(); the consumer drains what was buffered,
//   then gets the end (nullopt) or the error.
// - The consumer stops listening with cancel() or by dropping the stream: buffered events
//   are dropped, the producer's token is cancelled and its termination handler runs.
// - The termination handler runs exactly once, whichever side ends the stream.
// - A waiting consumer is resumed through the event loop, never inside yield().
// - The producer can wait until the consumer has taken every buffered event (drained()).
template <class T>
class AsyncStream {
    struct State {
        std::deque<T> buffer;
        std::exception_ptr error;
        bool producerDone = false; // finish() or fail() was called
        bool consumerGone = false; // cancel() was called or the stream was dropped
        bool terminationRan = false;
        std::function<void(StreamTermination)> onTermination;
        CancellationSource producerCancellation;
        std::coroutine_handle<> waiter;
        CancellationRegistration waiterCancellation;
        bool resumeScheduled = false;
        // The producer waiting in drained().
        std::coroutine_handle<> drainWaiter;
        CancellationRegistration drainCancellation;
        bool drainResumeScheduled = false;

        bool terminated() const { return producerDone || consumerGone; }

        void runTermination(StreamTermination how)
        {
            if (terminationRan)
                return;
            terminationRan = true;
            if (auto handler = std::exchange(onTermination, nullptr))
                handler(how);
        }

        static void wakeWaiter(const std::shared_ptr<State> &state)
        {
            if (!state->waiter || state->resumeScheduled)
                return;
            state->resumeScheduled = true;
            postToEventLoop([state] {
                state->resumeScheduled = false;
                if (auto handle = std::exchange(state->waiter, nullptr))
                    handle.resume();
            });
        }

        static void wakeDrainWaiter(const std::shared_ptr<State> &state)
        {
            if (!state->drainWaiter || state->drainResumeScheduled)
                return;
            state->drainResumeScheduled = true;
            postToEventLoop([state] {
                state->drainResumeScheduled = false;
                if (auto handle = std::exchange(state->drainWaiter, nullptr))
                    handle.resume();
            });
        }

        static void consumerStops(const std::shared_ptr<State> &state)
        {
            if (state->consumerGone)
                return;
            state->consumerGone = true;
            state->buffer.clear();
            const bool wasRunning = !state->producerDone;
            wakeWaiter(state);
            wakeDrainWaiter(state);
            if (wasRunning) {
                state->producerCancellation.cancel();
                state->runTermination(StreamTermination::cancelled);
            }
        }
    };

public:
    static constexpr std::size_t coalescingBacklog = 32;

    class DrainAwaiter {
    public:
        DrainAwaiter(std::shared_ptr<State> state, CancellationToken token)
            : m_state(std::move(state))
            , m_token(std::move(token))
        {}

        bool await_ready() const noexcept
        {
            return m_token.isCancelled() || m_state->buffer.empty() || m_state->consumerGone;
        }

        void await_suspend(std::coroutine_handle<> handle)
        {
            m_state->drainWaiter = handle;
            std::weak_ptr<State> weak = m_state;
            m_state->drainCancellation = m_token.onCancel([weak] {
                if (auto state = weak.lock())
                    State::wakeDrainWaiter(state);
            });
        }

        void await_resume()
        {
            m_state->drainCancellation.reset();
            if (m_token.isCancelled())
                throw CancelledError();
        }

    private:
        std::shared_ptr<State> m_state;
        CancellationToken m_token;
    };

    // The producer's side; copies share the stream.
    class Continuation {
    public:
        // Buffers one event; false (and nothing buffered) once the stream has terminated.
        bool yield(T value) const
        {
            if (m_state->terminated())
                return false;
            if constexpr (CoalescingEvent<T>) {
                if (m_state->buffer.size() >= coalescingBacklog && m_state->buffer.back().coalesce(value))
                    return true;
            }
            m_state->buffer.push_back(std::move(value));
            State::wakeWaiter(m_state);
            return true;
        }

        void finish() const { end(nullptr); }
        void fail(std::exception_ptr error) const { end(std::move(error)); }
        template <class E>
        requires std::derived_from<E, std::exception>
        void fail(E error) const { end(std::make_exception_ptr(std::move(error))); }

        // Runs once when the stream ends, from either side. Set it before any await.
        void setOnTermination(std::function<void(StreamTermination)> handler) const
        {
            if (m_state->terminationRan) {
                if (handler)
                    handler(m_state->consumerGone ? StreamTermination::cancelled : StreamTermination::finished);
                return;
            }
            m_state->onTermination = std::move(handler);
        }

        // co_await drained(token): returns once the consumer has taken every event buffered so
        // far, or has stopped listening. It is resumed through the event loop, so what the
        // consumer does with the last event as it takes it is done by then. Cancelling `token`
        // while waiting throws CancelledError.
        DrainAwaiter drained(CancellationToken token = {}) const { return DrainAwaiter(m_state, std::move(token)); }

        // Cancelled when the consumer stops listening.
        CancellationToken token() const { return m_state->producerCancellation.token(); }
        bool isTerminated() const { return m_state->terminated(); }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {}

        void end(std::exception_ptr error) const
        {
            if (m_state->terminated())
                return;
            m_state->producerDone = true;
            m_state->error = error;
            State::wakeWaiter(m_state);
            m_state->runTermination(error ? StreamTermination::failed : StreamTermination::finished);
        }

        std::shared_ptr<State> m_state;
    };

    static std::pair<AsyncStream, Continuation> make()
    {
        auto state = std::make_shared<State>();
        return {AsyncStream(state), Continuation(state)};
    }

    AsyncStream(AsyncStream &&other) noexcept = default;
    AsyncStream &operator=(AsyncStream &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    AsyncStream(const AsyncStream &) = delete;
    AsyncStream &operator=(const AsyncStream &) = delete;
    ~AsyncStream() { cancel(); }

    // The consumer stops listening. Safe to call at any time, also from its own handler.
    void cancel()
    {
        if (m_state)
            State::consumerStops(m_state);
    }

    class NextAwaiter {
    public:
        NextAwaiter(std::shared_ptr<State> state, CancellationToken token)
            : m_state(std::move(state))
            , m_token(std::move(token))
        {}

        bool await_ready() const noexcept
        {
            return m_token.isCancelled() || !m_state->buffer.empty() || m_state->terminated();
        }

        void await_suspend(std::coroutine_handle<> handle)
        {
            m_state->waiter = handle;
            std::weak_ptr<State> weak = m_state;
            m_state->waiterCancellation = m_token.onCancel([weak] {
                if (auto state = weak.lock())
                    State::wakeWaiter(state);
            });
        }

        // The next event; nullopt at the normal end or after the consumer stopped.
        std::optional<T> await_resume()
        {
            m_state->waiterCancellation.reset();
            if (m_token.isCancelled()) {
                State::consumerStops(m_state);
                throw CancelledError();
            }
            if (!m_state->buffer.empty()) {
                T value = std::move(m_state->buffer.front());
                m_state->buffer.pop_front();
                if (m_state->buffer.empty())
                    State::wakeDrainWaiter(m_state);
                return value;
            }
            if (m_state->error)
                std::rethrow_exception(std::exchange(m_state->error, nullptr));
            return std::nullopt;
        }

    private:
        std::shared_ptr<State> m_state;
        CancellationToken m_token;
    };

    // co_await stream.next(token): the next event, the end (nullopt) or the stream's error.
    // Cancelling `token` while waiting stops the stream and throws CancelledError.
    NextAwaiter next(CancellationToken token = {}) { return NextAwaiter(m_state, std::move(token)); }

    bool isTerminated() const { return m_state->terminated(); }

private:
    explicit AsyncStream(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {}
    std::shared_ptr<State> m_state;
};

} // namespace tessary
