/*
 * Starts child processes in two ways chosen by the request's mode. An attached run is handed to an
 * AttachedProcessRun and awaited for its output; a detached one gets an opened log and goes to the
 * shared DetachedProcessRegistry. Both paths check the program first and take the child's
 * variables from the environment builder. A launch that fails on the way posts the release of the
 * request's lease before the error goes on to the caller.
 */
#include "SystemManagedProcessLauncher.h"

#include "AttachedProcessRun.h"
#include "DetachedProcessRegistry.h"
#include "DirectoryCreation.h"
#include "EventLoop.h"
#include "FileSystemError.h"
#include "LocalFileURL.h"
#include "ManagedProcessStartError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tessary {

namespace {

// The program's path, or a start error for anything but an absolute local file.
QString programPath(const QUrl &executable)
{
    const QString path = executable.isLocalFile() ? executable.toLocalFile() : QString();
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        throw ManagedProcessStartError(executable.toString(), EINVAL);
    return path;
}

// The posted function holds its own shared pointer, so the lease lives until it runs even if the
// request is gone by then. A request without a lease posts nothing.
void releaseLater(const std::shared_ptr<ManagedProcessAccessLease> &lease)
{
    if (lease)
        postToEventLoop([lease] { lease->release(); });
}

} // namespace

SystemManagedProcessLauncher::SystemManagedProcessLauncher(
    std::shared_ptr<const ManagedProcessEnvironmentBuilding> environmentBuilder, AsyncClock &clock,
    AsyncClock::Duration gracePeriod)
    : m_environmentBuilder(std::move(environmentBuilder))
    , m_clock(clock)
    , m_gracePeriod(gracePeriod)
{}

QCoro::Task<QString> SystemManagedProcessLauncher::run(ManagedProcessRequest request, CancellationToken cancellation)
{
    // A detached launch has no output to wait for: the result is an empty string as soon as the
    // child is started.
    if (request.mode.isDetached()) {
        launchDetached(request, request.mode.log());
        co_return QString();
    }
    co_return co_await runAttached(std::move(request), std::move(cancellation));
}

QCoro::Task<QString> SystemManagedProcessLauncher::runAttached(ManagedProcessRequest request,
                                                               CancellationToken cancellation) const
{
    auto run = std::make_shared<AttachedProcessRun>(m_clock, m_gracePeriod, request.accessLease);
    QString program;
    try {
        program = programPath(request.executable);
    } catch (...) {
        // The run has not been launched at this point, so the lease is released here.
        releaseLater(request.accessLease);
        throw;
    }
    run->launch(program, request.arguments, m_environmentBuilder->environment(request.environment), cancellation);
    co_return co_await run->outcome();
}

void SystemManagedProcessLauncher::launchDetached(const ManagedProcessRequest &request, const QUrl &log) const
{
    const std::shared_ptr<ManagedProcessAccessLease> &lease = request.accessLease;
    int logDescriptor = -1;
    try {
        // Program and log are both settled before the child starts, so a bad path or an unusable
        // log leaves no process behind.
        const QString program = programPath(request.executable);
        if (!log.isLocalFile() || log.toLocalFile().isEmpty())
            throw FileSystemError::fromErrno(QStringLiteral("open the log file"), log.toString(), EINVAL);
        const QString logPath = standardizedPath(log.toLocalFile());
        createDirectoryWithIntermediates(QFileInfo(logPath).path());

        // Appended to, never truncated; a link in the log's place is refused, not followed.
        const int opened = ::open(QFile::encodeName(logPath).constData(),
                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (opened < 0)
            throw FileSystemError::fromErrno(QStringLiteral("open the log file"), logPath, errno);
        logDescriptor = opened;
        // With a standard stream closed in this process, open can return 0, 1 or 2, numbers that
        // belong to the standard streams. The log is then moved to the lowest free number from 3
        // up and the first descriptor closed.
        if (logDescriptor <= STDERR_FILENO) {
            logDescriptor = ::fcntl(opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            // Kept before close, which may change errno.
            const int error = errno;
            ::close(opened);
            if (logDescriptor < 0)
                throw FileSystemError::fromErrno(QStringLiteral("open the log file"), logPath, error);
        }

        auto child = ChildProcess::start(
            {program, request.arguments, m_environmentBuilder->environment(request.environment), logDescriptor, true});
        DetachedProcessRegistry::shared().add(std::move(child), logDescriptor, lease);
    } catch (...) {
        // Still -1 when opening or moving the log failed, so there is nothing to close then.
        if (logDescriptor >= 0)
            ::close(logDescriptor);
        // Also when the log could not be made: a lease must never stay open behind a
        // launch that failed.
        releaseLater(lease);
        throw;
    }
}

} // namespace tessary
