#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "ManagedProcessEnvironmentBuilding.h"
#include "ManagedProcessLaunching.h"

#include <chrono>
#include <memory>

namespace tessary {

// Starts exactly what a request says, with the builder's environment, and reports the
// outcome. It never retries, never restarts and never kills a detached process.
//
// Attached: output and error share one pipe; only the last 64 KiB are kept. The result
// comes once the child has exited and its output has ended, or `gracePeriod` after the exit
// when a grandchild keeps the pipe open. Cancelling sends the child the terminate signal
// and the run then ends with CancelledError.
//
// Detached: the child runs in a session of its own with its output appended to the log
// (created with its folder, mode 0644) and outlives the launcher and the application.
//
// The lease travelling with a request is released once, from the event loop, when the
// child has exited or whenever the launch fails. Use from the thread that runs the event
// loop.
class SystemManagedProcessLauncher final : public ManagedProcessLaunching {
public:
    static constexpr std::chrono::seconds defaultGracePeriod{2};

    explicit SystemManagedProcessLauncher(std::shared_ptr<const ManagedProcessEnvironmentBuilding> environmentBuilder,
                                          AsyncClock &clock = SystemClock::shared(),
                                          AsyncClock::Duration gracePeriod = defaultGracePeriod);

    const std::shared_ptr<const ManagedProcessEnvironmentBuilding> &environmentBuilder() const
    {
        return m_environmentBuilder;
    }

    QCoro::Task<QString> run(ManagedProcessRequest request, CancellationToken cancellation) override;

    // Starts a detached child; throws FileSystemError for the log, the start error for
    // the child.
    void launchDetached(const ManagedProcessRequest &request, const QUrl &log) const;

private:
    QCoro::Task<QString> runAttached(ManagedProcessRequest request, CancellationToken cancellation) const;

    std::shared_ptr<const ManagedProcessEnvironmentBuilding> m_environmentBuilder;
    AsyncClock &m_clock;
    AsyncClock::Duration m_gracePeriod;
};

} // namespace tessary
