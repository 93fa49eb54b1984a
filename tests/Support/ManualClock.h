#pragma once

#include "AsyncClock.h"

#include <coroutine>
#include <map>
#include <memory>

namespace tessary::test {

// A clock that moves only when the test says so. Sleepers wake (through the event loop) once
// advance() has passed their deadline, in deadline order; cancellation wakes them at once.
class ManualClock final : public AsyncClock {
public:
    Duration now() const override { return m_now; }
    QCoro::Task<> sleep(Duration duration, CancellationToken token) override;

    // Moves time forward and wakes every sleeper whose deadline has come.
    void advance(Duration by);
    // Sleepers currently waiting.
    int sleeperCount() const { return int(m_sleepers->size()); }

private:
    struct Sleeper {
        std::coroutine_handle<> handle;
        bool woken = false;
        CancellationRegistration registration;
    };
    class Awaiter;

    Duration m_now{};
    using Sleepers = std::multimap<Duration, std::shared_ptr<Sleeper>>;
    // Shared with the sleepers: one cancelled after the clock is gone must not reach into it.
    std::shared_ptr<Sleepers> m_sleepers = std::make_shared<Sleepers>();
};

} // namespace tessary::test
