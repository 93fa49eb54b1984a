#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "Cancellation.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tessary {

class LocalRuntimeManaging;

// Keeps the local runtime's health current while a main window is open: refresh, update an
// outdated bridge when needed, sleep 8 seconds, again, until the window's task is cancelled.
// One loop at a time: a second window's loop returns at once while the first runs. The flag
// is cleared however the loop ends, so a window opened after the monitoring one closed
// monitors again (a flag that stayed set would leave health stale for the rest of the run).
// The monitor may go once its loop's cancellation has fired (the app's goes with its window):
// the loop ends later and touches nothing of it after that.
class RuntimeMonitor {
public:
    static constexpr std::chrono::seconds interval{8};

    // Both must outlive the monitor and its loops. `alongside`, when given, is awaited after
    // each refresh (the health of what the runtime's own check does not cover).
    RuntimeMonitor(LocalRuntimeManaging &runtime, AsyncClock &clock, std::function<QCoro::Task<>()> alongside = {});

    bool isMonitoring() const { return *m_monitoring; }

    // Runs until `cancellation` fires; returns at once when a loop already runs.
    QCoro::Task<> monitor(CancellationToken cancellation);

private:
    LocalRuntimeManaging &m_runtime;
    AsyncClock &m_clock;
    std::function<QCoro::Task<>()> m_alongside;
    // Shared with the running loop, which clears it when it ends.
    std::shared_ptr<bool> m_monitoring = std::make_shared<bool>(false);
};

} // namespace tessary
