#pragma once

#include "Cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace tessary {

// Time for code that waits: a monotonic now() and a cancellable sleep. Services take a
// clock so tests can drive waits with a manual clock instead of sleeping.
class AsyncClock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~AsyncClock() = default;

    // Monotonic time since an arbitrary start.
    virtual Duration now() const = 0;

    // Returns after `duration`, or throws CancelledError as soon as `token` is cancelled.
    virtual QCoro::Task<> sleep(Duration duration, CancellationToken token) = 0;
};

// The real clock: a steady clock and event-loop timers.
class SystemClock final : public AsyncClock {
public:
    Duration now() const override;
    QCoro::Task<> sleep(Duration duration, CancellationToken token) override;

    // One shared instance is enough: it holds no state.
    static SystemClock &shared();
};

// The real clock for waits with a deadline that must count time the computer spent
// suspended (a remote task goes on running meanwhile): now() is CLOCK_BOOTTIME.
class ContinuousClock final : public AsyncClock {
public:
    Duration now() const override;
    QCoro::Task<> sleep(Duration duration, CancellationToken token) override;

    static ContinuousClock &shared();
};

} // namespace tessary
