#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "Cancellation.h"
#include "ChildProcess.h"
#include "ManagedProcessAccessLease.h"
#include "PipeOutputReader.h"

#include <QMap>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

namespace tessary {

// One attached run: the child, the pipe that carries its output (read on a thread of its own,
// so a chatty child never holds up the event loop), and the outcome, which is
// taken once both the exit and the end of output are known, or `gracePeriod` after the
// exit when a grandchild still holds the pipe open. Lives on the event loop's thread;
// only `cancel` may be called from elsewhere.
class AttachedProcessRun : public std::enable_shared_from_this<AttachedProcessRun> {
public:
    using Outcome = std::variant<QString, std::exception_ptr>;

    AttachedProcessRun(AsyncClock &clock, AsyncClock::Duration gracePeriod,
                       std::shared_ptr<ManagedProcessAccessLease> lease);
    ~AttachedProcessRun();
    AttachedProcessRun(const AttachedProcessRun &) = delete;
    AttachedProcessRun &operator=(const AttachedProcessRun &) = delete;

    // Starts the child unless the run was cancelled already (then it ends with CancelledError
    // and nothing starts). A start that fails throws the start error. Either way the lease
    // is released.
    void launch(const QString &program, const QStringList &arguments, const QMap<QString, QString> &environment,
                const CancellationToken &cancellation);

    // co_await run->outcome(): the output, or the error to throw.
    class OutcomeAwaiter {
    public:
        explicit OutcomeAwaiter(std::shared_ptr<AttachedProcessRun> run)
            : m_run(std::move(run))
        {}
        bool await_ready() const noexcept { return m_run->m_outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { m_run->m_waiter = handle; }
        QString await_resume();

    private:
        std::shared_ptr<AttachedProcessRun> m_run;
    };
    OutcomeAwaiter outcome() { return OutcomeAwaiter(shared_from_this()); }

private:
    void cancel();
    void endOfOutput();
    void recordExit(int status);
    void takeOutcome();
    void deliver(Outcome outcome);
    void releaseLease();
    static QCoro::Task<> waitGracePeriod(std::weak_ptr<AttachedProcessRun> run, AsyncClock *clock,
                                         AsyncClock::Duration duration, CancellationToken token);

    AsyncClock &m_clock;
    AsyncClock::Duration m_gracePeriod;
    std::shared_ptr<ManagedProcessAccessLease> m_lease;
    std::unique_ptr<PipeOutputReader> m_reader;
    std::unique_ptr<ChildProcess> m_process;
    std::optional<int> m_exitStatus;
    bool m_outputEnded = false;
    bool m_cancelled = false;
    bool m_finished = false;
    CancellationRegistration m_cancellation;
    CancellationSource m_graceCancellation;
    std::optional<Outcome> m_outcome;
    std::coroutine_handle<> m_waiter;
};

} // namespace tessary
