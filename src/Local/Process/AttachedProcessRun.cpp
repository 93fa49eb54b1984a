/*
 * Runs one child to its end and hands its output, or an error, to the coroutine awaiting it.
 * launch makes the pipe, starts the reader on one end and gives the child the other. After that,
 * recordExit and endOfOutput arrive in either order, and takeOutcome settles the result once. The
 * callbacks hold the run only weakly, so they neither keep it alive nor touch it after it is gone.
 */
#include "AttachedProcessRun.h"

#include "DetachedTask.h"
#include "EventLoop.h"
#include "ManagedProcessStartError.h"
#include "StackError.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tessary {

namespace {

// Takes over fd and returns a descriptor of 3 or more, or -1. If the application has its standard
// input closed, pipe2 may hand out 0, which ChildProcess::start refuses; the duplicate gets the
// lowest free number from 3 up, and the original is closed.
int descriptorAboveStandardStreams(int fd)
{
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

} // namespace

AttachedProcessRun::AttachedProcessRun(AsyncClock &clock, AsyncClock::Duration gracePeriod,
                                       std::shared_ptr<ManagedProcessAccessLease> lease)
    : m_clock(clock)
    , m_gracePeriod(gracePeriod)
    , m_lease(std::move(lease))
{}

AttachedProcessRun::~AttachedProcessRun()
{
    m_cancellation.reset();
    m_graceCancellation.cancel();
}

void AttachedProcessRun::launch(const QString &program, const QStringList &arguments,
                                const QMap<QString, QString> &environment, const CancellationToken &cancellation)
{
    if (cancellation.isCancelled()) {
        m_cancelled = true;
        releaseLease();
        m_finished = true;
        deliver(std::make_exception_ptr(CancelledError()));
        return;
    }

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int error = errno;
        releaseLease();
        throw ManagedProcessStartError(program, error);
    }
    // Both ends are moved before either is checked, so a failure of one still leaves the other to
    // be closed here.
    const int readEnd = descriptorAboveStandardStreams(fds[0]);
    const int writeEnd = descriptorAboveStandardStreams(fds[1]);
    if (readEnd < 0 || writeEnd < 0) {
        const int error = errno;
        if (readEnd >= 0)
            ::close(readEnd);
        if (writeEnd >= 0)
            ::close(writeEnd);
        releaseLease();
        throw ManagedProcessStartError(program, error);
    }

    const std::weak_ptr<AttachedProcessRun> weak = weak_from_this();
    try {
        m_reader = std::make_unique<PipeOutputReader>(readEnd, [weak] {
            if (auto run = weak.lock())
                run->endOfOutput();
        });
    } catch (const std::system_error &error) {
        ::close(writeEnd);
        releaseLease();
        throw ManagedProcessStartError(program, error.code().value());
    }
    try {
        m_process = ChildProcess::start({program, arguments, environment, writeEnd, false});
    } catch (...) {
        ::close(writeEnd);
        // Destroying the reader stops and joins its thread and closes the read end.
        m_reader.reset();
        releaseLease();
        throw;
    }
    // Only the child keeps the write end, so the end of data means every writer has gone.
    ::close(writeEnd);

    QObject::connect(m_process.get(), &ChildProcess::exited, [weak](int status) {
        if (auto run = weak.lock())
            run->recordExit(status);
    });
    m_cancellation = cancellation.onCancel([weak] {
        // May come from any thread: the run's state lives on the event loop.
        postToEventLoop([weak] {
            if (auto run = weak.lock())
                run->cancel();
        });
    });
}

void AttachedProcessRun::cancel()
{
    if (m_finished)
        return;
    m_cancelled = true;
    if (m_exitStatus) {
        // Exited and waiting out the grace period: nothing is left to stop.
        m_graceCancellation.cancel();
        return;
    }
    // This only asks the child to stop. The outcome waits for recordExit, which then delivers
    // CancelledError without a grace period.
    m_process->terminate();
}

void AttachedProcessRun::endOfOutput()
{
    m_outputEnded = true;
    // Before the exit there is no status to judge the run by, so the flag alone is kept for
    // recordExit.
    if (m_exitStatus)
        takeOutcome();
}

void AttachedProcessRun::recordExit(int status)
{
    m_exitStatus = status;
    if (m_outputEnded) {
        takeOutcome();
    } else if (!m_finished) {
        if (m_cancelled)
            takeOutcome();
        else
            startDetached(waitGracePeriod(weak_from_this(), &m_clock, m_gracePeriod, m_graceCancellation.token()));
    }
    // The lease follows the child's exit, not the outcome, so a grandchild that keeps the pipe
    // open does not hold it through the grace period.
    releaseLease();
}

// Static, with a weak pointer, so that a sleeping timer does not keep the run alive. The clock is
// a plain pointer and must outlive the sleep.
QCoro::Task<> AttachedProcessRun::waitGracePeriod(std::weak_ptr<AttachedProcessRun> run, AsyncClock *clock,
                                                  AsyncClock::Duration duration, CancellationToken token)
{
    try {
        co_await clock->sleep(duration, token);
    } catch (const CancelledError &) {
        // Ended early by a cancel, or the run is gone.
    }
    if (auto alive = run.lock())
        alive->takeOutcome();
}

void AttachedProcessRun::takeOutcome()
{
    if (m_finished || !m_exitStatus)
        return;
    // Set before the cancel below, because ending the sleep leads waitGracePeriod back into this
    // method, which must then do nothing.
    m_finished = true;
    m_graceCancellation.cancel();
    m_cancellation.reset();
    if (m_cancelled) {
        deliver(std::make_exception_ptr(CancelledError()));
        return;
    }
    // Reading the text also drains what still waits in the pipe, so output written just before the
    // exit is included. For a non-zero status the same text becomes the error.
    QString text = m_reader->text().trimmed();
    if (*m_exitStatus == 0)
        deliver(std::move(text));
    else
        deliver(std::make_exception_ptr(StackError::commandFailed(std::move(text))));
}

void AttachedProcessRun::deliver(Outcome outcome)
{
    // Stored before the waiter is looked at: with none yet, await_ready finds the outcome later
    // and the coroutine does not suspend.
    m_outcome = std::move(outcome);
    if (auto waiter = std::exchange(m_waiter, nullptr))
        resumeFromEventLoop(waiter);
}

void AttachedProcessRun::releaseLease()
{
    if (!m_lease)
        return;
    // Always later, from the event loop: the caller may see the outcome first.
    postToEventLoop([lease = std::exchange(m_lease, nullptr)] { lease->release(); });
}

QString AttachedProcessRun::OutcomeAwaiter::await_resume()
{
    // Moves the outcome out of the run, so a run is awaited once.
    Outcome outcome = std::move(*m_run->m_outcome);
    if (auto *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    return std::get<QString>(std::move(outcome));
}

} // namespace tessary
