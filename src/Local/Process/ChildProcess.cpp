/*
 * Starts a program with posix_spawn and reports its exit on the event loop. start checks the
 * options, builds the argument and environment arrays, spawns and calls watch, which has either a
 * process descriptor or a timer call reap. reap collects the status without blocking and emits the
 * signal. Since that happens only from the event loop, a caller on the same thread can connect to
 * the signal after start has returned.
 */
#include "ChildProcess.h"

#include "ManagedProcessStartError.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessary {

namespace {

// Read when a child starts to be watched, so a change affects later children only.
std::atomic<bool> pollingForTesting{false};

// How often a child is checked where the kernel gives no process descriptor.
constexpr int exitPollIntervalMilliseconds = 50;

// Returns -1 with errno set when no descriptor can be had, which sends watch to the timer.
int openProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    if (!pollingForTesting.load())
        return int(::syscall(SYS_pidfd_open, pid, 0));
#endif
    Q_UNUSED(pid);
    errno = ENOSYS;
    return -1;
}

// Bytes for exec: none may hold a NUL, and a variable's name no "=".
bool encodable(const QString &text)
{
    return !text.contains(QChar(0));
}

// Pairs the init and destroy calls, so the throw after a failed spawn frees both objects too.
struct SpawnAttributes {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;
};

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const Options &options, QObject *parent)
{
    const QString &program = options.program;
    // Descriptors 0 to 2 are refused because the child's dup2 steps write to those numbers: an
    // output descriptor of 0 would be overwritten by the input before it was copied. The default
    // output of -1 fails as well, so the caller has to supply one.
    bool valid = QDir::isAbsolutePath(program) && encodable(program) && options.outputDescriptor > STDERR_FILENO
                 && (options.inputDescriptor < 0 || options.inputDescriptor > STDERR_FILENO)
                 && (options.errorDescriptor < 0 || options.errorDescriptor > STDERR_FILENO);
    for (const QString &argument : options.arguments)
        valid = valid && encodable(argument);
    for (auto it = options.environment.begin(); it != options.environment.end(); ++it)
        valid = valid && !it.key().isEmpty() && encodable(it.key()) && !it.key().contains(QLatin1Char('='))
                && encodable(it.value());
    if (!valid)
        throw ManagedProcessStartError(program, EINVAL);

    // Owns the bytes that argv and envp point into, so it has to live until posix_spawn has
    // returned.
    std::vector<QByteArray> storage;
    storage.reserve(size_t(1 + options.arguments.size() + options.environment.size()));
    const QByteArray path = QFile::encodeName(program);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.constData()));
    for (const QString &argument : options.arguments) {
        storage.push_back(argument.toUtf8());
        argv.push_back(storage.back().data());
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto it = options.environment.begin(); it != options.environment.end(); ++it) {
        storage.push_back(it.key().toUtf8() + '=' + it.value().toUtf8());
        envp.push_back(storage.back().data());
    }
    envp.push_back(nullptr);

    SpawnAttributes spawn;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&spawn.attributes, flags);
    if (options.inputDescriptor >= 0)
        posix_spawn_file_actions_adddup2(&spawn.actions, options.inputDescriptor, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, options.outputDescriptor, STDOUT_FILENO);
    // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps its standard
    // streams while a source descriptor opened with that flag closes at exec.
    posix_spawn_file_actions_adddup2(&spawn.actions,
                                     options.errorDescriptor >= 0 ? options.errorDescriptor : options.outputDescriptor,
                                     STDERR_FILENO);

    pid_t pid = -1;
    // The error number is the return value here; errno is not used.
    const int error =
        ::posix_spawn(&pid, path.constData(), &spawn.actions, &spawn.attributes, argv.data(), envp.data());
    if (error != 0)
        throw ManagedProcessStartError(program, error);

    std::unique_ptr<ChildProcess> child(new ChildProcess(pid, parent));
    child->watch();
    return child;
}

ChildProcess::ChildProcess(pid_t pid, QObject *parent)
    : QObject(parent)
    , m_pid(pid)
{}

ChildProcess::~ChildProcess()
{
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number. The timer is a child object and is deleted by QObject.
    delete m_notifier;
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

void ChildProcess::setPollingForTesting(bool polling)
{
    pollingForTesting.store(polling);
}

void ChildProcess::watch()
{
    // The child is not reaped before we say so, so its process ID cannot be reused.
    m_pidfd = openProcessDescriptor(m_pid);
    // A child that has already ended is not missed: it stays a zombie, its descriptor reads as
    // ready, and the first reap collects it.
    if (m_pidfd >= 0) {
        m_notifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read);
        connect(m_notifier, &QSocketNotifier::activated, this, &ChildProcess::reap);
        return;
    }
    m_poll = new QTimer(this);
    m_poll->setInterval(exitPollIntervalMilliseconds);
    connect(m_poll, &QTimer::timeout, this, &ChildProcess::reap);
    m_poll->start();
}

void ChildProcess::reap()
{
    if (m_status)
        return;
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(m_pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    // Zero means the child has not changed state, which is the usual answer to a timer tick.
    if (reaped == 0)
        return; // still running
    // An exit with code 3 gives 3, and an end by SIGTERM gives 15. A signal is therefore not told
    // apart from an exit with the same number.
    if (reaped < 0)
        m_status = 255; // reaped elsewhere: the outcome is lost
    else if (WIFSIGNALED(status))
        m_status = WTERMSIG(status);
    else
        m_status = WEXITSTATUS(status);

    // A process descriptor stays readable after the exit, so an enabled notifier would keep
    // firing.
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_poll)
        m_poll->stop();
    // Emitted last, when the status is set and watching has stopped, so handlers already see the
    // child as exited.
    Q_EMIT exited(*m_status);
}

void ChildProcess::terminate()
{
    // Once reaped, the process ID may belong to another process, so no signal is sent to it.
    if (!m_status)
        ::kill(m_pid, SIGTERM);
}

void ChildProcess::kill()
{
    if (!m_status)
        ::kill(m_pid, SIGKILL);
}

} // namespace tessary
