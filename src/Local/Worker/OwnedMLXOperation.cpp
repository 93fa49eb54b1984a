/*
 * Launches a worker process for one job and trades framed messages with it over two pipes until it
 * has confirmed its cleanup and exited. `run` creates an Exchange, which starts the deadline,
 * launches the worker, queues the job frames and then reacts to socket notifiers, timers and the
 * exit signal until `finish` stores the result and wakes `run`. State shared with `cancel`, which
 * may come from another thread, sits in the operation under `m_lock`; methods ending in Locked
 * expect it held. The Exchange holds the operation strongly and the operation holds it weakly, so
 * the two form no ownership cycle.
 */
#include "OwnedMLXOperation.h"

#include "ChildProcess.h"
#include "DetachedTask.h"
#include "EventLoop.h"
#include "InferenceError.h"
#include "LocalCleanupSignal.h"
#include "LocalTextStopPending.h"
#include "ManagedProcessStartError.h"
#include "OwnedMLXFrames.h"
#include "OwnedMLXWorkerKind.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSocketNotifier>
#include <QUuid>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessary {

namespace {

// Reads are no larger than this, so a binary frame arrives in bounded steps.
constexpr qsizetype readChunkBytes = 65'536;

const QString apiKeySuffix = QStringLiteral("_API_KEY");

// The variables every worker gets, whatever its configuration says.
const std::pair<const char *, const char *> fixedVariables[] = {
    {"HF_HUB_OFFLINE", "1"},
    {"TRANSFORMERS_OFFLINE", "1"},
    {"HF_HUB_DISABLE_TELEMETRY", "1"},
    {"PYTHONDONTWRITEBYTECODE", "1"},
};

// Copies the configured variables except those whose name ends in the suffix: X_API_KEY is
// dropped, while X_API_KEY_FILE passes because only the end of the name is compared.
QMap<QString, QString> workerEnvironment(const QMap<QString, QString> &configured)
{
    QMap<QString, QString> environment;
    for (auto it = configured.cbegin(); it != configured.cend(); ++it) {
        if (!it.key().endsWith(apiKeySuffix))
            environment.insert(it.key(), it.value());
    }
    // Inserted last so that they win: a configured HF_HUB_OFFLINE of "0" still reaches the worker
    // as "1".
    for (const auto &[name, value] : fixedVariables)
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return environment;
}

// Linux has no per-descriptor switch for the broken-pipe signal, and the signal of a write
// goes to the writing thread: it is blocked around the write, and one the write raised is
// taken back, so a worker that has gone only makes the write fail with EPIPE.
ssize_t writeWithoutBrokenPipeSignal(int descriptor, const char *bytes, size_t count)
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
    sigset_t pending;
    sigpending(&pending);
    // A broken-pipe signal that was pending before the write belongs to someone else, so it must
    // not be consumed below.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written;
    do {
        written = ::write(descriptor, bytes, count);
    } while (written < 0 && errno == EINTR);
    // The signal calls that follow may change errno, and callers tell a full pipe from a broken
    // one by it, so it is saved here and restored before returning.
    const int error = errno;
    if (written < 0 && error == EPIPE && !alreadyPending) {
        // A zero timeout makes this a poll: it takes the pending signal if there is one and never
        // waits. It has to happen before the old mask returns, or the signal would be delivered
        // then.
        const timespec none{0, 0};
        while (sigtimedwait(&brokenPipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

bool setNonBlocking(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Resets the variable to -1, so closing twice does nothing the second time and cannot hit a
// descriptor number that has since been reused.
void closeDescriptor(int &descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

// Nothing holds the shared generation lock (a missing lock file is held by nobody). Both
// kinds of lock are asked about, whole-file and record locks.
bool generationLockIsFree(const QString &path)
{
    if (path.isEmpty())
        return false;
    // O_NOFOLLOW makes a symbolic link fail to open, which counts as not free, and O_NONBLOCK
    // keeps the open from hanging on a pipe placed at the path. Of the open errors, only a missing
    // file counts as free.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return errno == ENOENT;
    bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if (free) {
        ::flock(descriptor, LOCK_UN);
        // Zeroed because start 0 with length 0 covers the whole file however long it grows, and
        // because the F_OFD commands require a process id of 0. The query takes no lock; it sets
        // the type to F_UNLCK when nothing conflicts.
        struct flock probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        free = ::fcntl(descriptor, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
    }
    ::close(descriptor);
    return free;
}

// Posts the release instead of calling it, so it does not run inside the caller's own stack. The
// closure keeps the lease alive until then, and a null lease is ignored.
void releaseFromEventLoop(std::shared_ptr<ManagedProcessAccessLease> lease)
{
    if (lease)
        postToEventLoop([lease] { lease->release(); });
}

// Takes the pointer by value so that the coroutine frame keeps the operation alive. If the worker
// is still not finished, the exception thrown here leaves through the task.
QCoro::Task<> retryRelease(std::shared_ptr<OwnedMLXOperation> operation)
{
    operation->releaseLeaseIfFinished();
    co_return;
}

// The retry closure owns the operation, so whoever keeps this error also keeps the unreleased
// lease and the gate path that a later attempt needs.
LocalTextStopPending pendingStop(const std::shared_ptr<OwnedMLXOperation> &operation)
{
    return LocalTextStopPending([operation] { return retryRelease(operation); }, false);
}

bool isTrue(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

// Separates two failures: malformed text clears `parsed`, while valid JSON that is not an object,
// such as [1], sets it and returns nothing. Callers treat only the first as a broken stream.
std::optional<QJsonObject> jsonObject(const QByteArray &payload, bool &parsed)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    parsed = error.error == QJsonParseError::NoError;
    if (!parsed || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

// The exchange with one launched worker, on the main thread: writes what is queued for its
// input when the pipe takes it, reads its output as it comes, and watches its exit.
class OwnedMLXOperation::Exchange : public QObject {
public:
    // Phases only move forward. A confirmed cleanup goes from reading straight to awaitingExit, a
    // failure passes through draining first, and a failed launch jumps from reading to ended.
    enum class Phase { reading, draining, awaitingExit, ended };

    Exchange(std::shared_ptr<OwnedMLXOperation> operation, FrameHandler handler)
        : m_operation(std::move(operation))
        , m_handler(std::move(handler))
    {}

    ~Exchange() override { closeDescriptor(m_output); }

    void start(const OwnedMLXConfiguration &configuration, QJsonObject job, std::optional<QByteArray> data);

    LocalCleanupSignal done;
    std::exception_ptr result;

private:
    bool launch(const OwnedMLXConfiguration &configuration);
    void sendJob(const OwnedMLXConfiguration &configuration, QJsonObject job, std::optional<QByteArray> data);
    void startDeadline();
    void readAvailable();
    void handleFrame(OwnedMLXFrame frame);
    void handleDrainedFrame(const OwnedMLXFrame &frame);
    void readFailed(std::exception_ptr error);
    void failExchange(std::exception_ptr error);
    void endDrain();
    void confirmCleanup(const QJsonObject &terminal);
    void awaitExit();
    void exited(int status);
    void flushInput();
    void terminateEscalating();
    void finish();
    static QCoro::Task<> watchDeadline(QPointer<Exchange> exchange, std::weak_ptr<OwnedMLXOperation> operation,
                                       AsyncClock *clock, CancellationToken token);
    static QCoro::Task<> killAfterGrace(QPointer<Exchange> exchange, AsyncClock *clock, CancellationToken token);

    // Strong, so the operation outlives every callback of this object.
    std::shared_ptr<OwnedMLXOperation> m_operation;
    FrameHandler m_handler;
    std::unique_ptr<ChildProcess> m_child;
    int m_output = -1;
    QSocketNotifier *m_outputNotifier = nullptr;
    QSocketNotifier *m_inputNotifier = nullptr;
    OwnedMLXFrameReader m_reader;
    Phase m_phase = Phase::reading;
    bool m_outputClosed = false;
    // Empty until the worker has exited; signals are sent to the child only while it is empty.
    std::optional<int> m_exitStatus;
    // What the exchange itself found out, kept apart from `result` because `finish` may replace it
    // with a pending stop, a bad exit status or a cancellation.
    std::exception_ptr m_outcome;
    CancellationSource m_timers;
    bool m_escalating = false;
    // The configuration's lease, released here when the worker never launched.
    std::shared_ptr<ManagedProcessAccessLease> m_launchLease;

    friend class OwnedMLXOperation;
};

void OwnedMLXOperation::Exchange::start(const OwnedMLXConfiguration &configuration, QJsonObject job,
                                        std::optional<QByteArray> data)
{
    // Started before the launch, so the time spent launching counts against the deadline.
    startDeadline();
    if (!launch(configuration)) {
        finish();
        return;
    }
    if (m_operation->m_afterLaunchHook)
        m_operation->m_afterLaunchHook();
    sendJob(configuration, std::move(job), std::move(data));
    // The worker may already have been dealt with by now; a notifier is only wanted while there is
    // still output to read.
    if (m_phase != Phase::reading && m_phase != Phase::draining)
        return;
    m_outputNotifier = new QSocketNotifier(m_output, QSocketNotifier::Read, this);
    connect(m_outputNotifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    if (m_outputClosed)
        endDrain();
}

bool OwnedMLXOperation::Exchange::launch(const OwnedMLXConfiguration &configuration)
{
    OwnedMLXOperation &operation = *m_operation;
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int discard = -1;
    // Safe to call at any point of the setup, since descriptors not yet opened, or handed over
    // with std::exchange, are -1 and skipped.
    auto closeAll = [&] {
        for (int *descriptor : {&input[0], &input[1], &output[0], &output[1], &discard})
            closeDescriptor(*descriptor);
    };
    const QString program = configuration.python.toLocalFile();
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0
        || (discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0) {
        // Saved first because closing the descriptors could overwrite it.
        const int error = errno;
        closeAll();
        std::lock_guard lock(operation.m_lock);
        m_outcome = operation.m_cancelled ? std::make_exception_ptr(CancelledError())
                                          : std::make_exception_ptr(ManagedProcessStartError(program, error));
        return false;
    }

    ChildProcess::Options options;
    options.program = program;
    // A worker program of ours takes no script.
    if (!configuration.supervisor.isEmpty())
        options.arguments = {configuration.supervisor.toLocalFile()};
    options.environment = workerEnvironment(configuration.environment);
    options.inputDescriptor = input[0];
    options.outputDescriptor = output[1];
    options.errorDescriptor = discard;
    {
        // Held from the cancellation check until `m_input` is set. A concurrent `cancel` therefore
        // either comes first and prevents the launch, or waits and then finds an input to write
        // its frame to; it cannot fall between the two.
        std::unique_lock lock(operation.m_lock);
        if (operation.m_cancelled) {
            lock.unlock();
            closeAll();
            m_outcome = std::make_exception_ptr(CancelledError());
            return false;
        }
        try {
            m_child = ChildProcess::start(options);
        } catch (...) {
            // Nothing is running, so the job counts as finished. The lease has not been moved into
            // the operation yet; `finish` releases the copy in `m_launchLease`.
            operation.m_cleaned = true;
            operation.m_exited = true;
            m_outcome = std::current_exception();
            lock.unlock();
            closeAll();
            return false;
        }
        operation.m_launched = true;
        // From here on both flags must be earned: cleaned by the worker's confirmation or a free
        // lock, exited by the exit signal. Until then the lease stays held.
        operation.m_cleaned = false;
        operation.m_exited = false;
        operation.m_accessLease = configuration.accessLease;
        operation.m_gatePath = configuration.gate.toLocalFile();
        operation.m_input = std::exchange(input[1], -1);
    }
    connect(m_child.get(), &ChildProcess::exited, this, [this](int status) { exited(status); });
    m_output = std::exchange(output[0], -1);
    // Needed for more than tidiness: while this process kept its copy of the output's write end,
    // the read end would never report the end of the output after the worker exits.
    closeAll(); // the worker's ends
    if (!setNonBlocking(m_output)) {
        // Still returns true, because a worker is running and has to be stopped and waited for
        // like any launched one.
        failExchange(std::make_exception_ptr(InferenceError::invalidResponse()));
        return true;
    }
    std::lock_guard lock(operation.m_lock);
    if (!setNonBlocking(operation.m_input))
        closeDescriptor(operation.m_input); // writes then fail, which the exchange handles
    return true;
}

void OwnedMLXOperation::Exchange::sendJob(const OwnedMLXConfiguration &configuration, QJsonObject job,
                                          std::optional<QByteArray> data)
{
    OwnedMLXOperation &operation = *m_operation;
    // Inserted over whatever the caller's job holds under these four keys. The id must match the
    // value in the cancel frame.
    job.insert(QStringLiteral("job_id"), operation.m_id);
    job.insert(QStringLiteral("owner_pid"), qint64(QCoreApplication::applicationPid()));
    job.insert(QStringLiteral("model_path"), configuration.model.toLocalFile());
    job.insert(QStringLiteral("gate_path"), configuration.gate.toLocalFile());

    std::exception_ptr failure;
    bool written = true;
    {
        std::lock_guard lock(operation.m_lock);
        try {
            const QByteArray payload = QJsonDocument(job).toJson(QJsonDocument::Compact);
            // All encoding is done before anything is queued, so an exception here leaves no
            // half-announced job in the queue. With data, the worker sees one JSON frame, then a
            // binary header giving the data's size, then the data itself.
            QByteArray frame = OwnedMLXFrames::encodeFrame(OwnedMLXFrames::jsonType, payload);
            QByteArray dataHeader;
            if (data)
                dataHeader = OwnedMLXFrames::encodeHeader(OwnedMLXFrames::binaryType, data->size());
            if (operation.m_input < 0)
                throw InferenceError::invalidResponse();
            operation.m_pendingInput.push_back({std::move(frame), true});
            if (data) {
                operation.m_pendingInput.push_back({std::move(dataHeader), true});
                // The data is shared with the caller's copy, not copied into the frame.
                operation.m_pendingInput.push_back({std::move(*data), true});
            }
            written = operation.flushInputLocked();
        } catch (...) {
            failure = std::current_exception();
        }
        // Covers a cancel that arrived before the job was queued. If its frame is already sent or
        // queued, this call does nothing.
        if (operation.m_cancelled)
            operation.sendCancelFrameLocked();
    }
    // Done after the lock is released, since `failExchange` takes the same non-recursive mutex.
    if (failure || !written) {
        failExchange(failure ? failure : std::make_exception_ptr(InferenceError::invalidResponse()));
        return;
    }
    // Sets up the write notifier when the pipe filled before everything was out, which is the
    // usual case for data larger than the pipe's buffer.
    flushInput();
}

void OwnedMLXOperation::Exchange::startDeadline()
{
    startDetached(watchDeadline(this, m_operation, &m_operation->m_clock, m_timers.token()));
}

// With the standard values the cancel frame goes out at 180 s, the terminate signal at 190 s and
// the kill at 200 s. The pointers are weak because the detached coroutine must not keep a finished
// job alive.
QCoro::Task<> OwnedMLXOperation::Exchange::watchDeadline(QPointer<Exchange> exchange,
                                                         std::weak_ptr<OwnedMLXOperation> operation, AsyncClock *clock,
                                                         CancellationToken token)
{
    // Locking without a check works because this part runs before the first suspension, while the
    // calling Exchange still owns the operation.
    const auto deadline = std::chrono::duration_cast<AsyncClock::Duration>(operation.lock()->m_deadline);
    co_await clock->sleep(deadline, token);
    if (const auto owner = operation.lock()) {
        std::lock_guard lock(owner->m_lock);
        owner->m_cancelled = true;
        owner->sendCancelFrameLocked();
    }
    co_await clock->sleep(std::chrono::duration_cast<AsyncClock::Duration>(terminationGrace), token);
    if (exchange)
        exchange->terminateEscalating();
}

void OwnedMLXOperation::Exchange::terminateEscalating()
{
    // Both the deadline and a failed drain lead here; the flag makes sure that one terminate
    // signal and one kill timer are started.
    if (!m_child || m_exitStatus || m_escalating)
        return;
    m_escalating = true;
    m_child->terminate();
    // A worker that outlives the terminate signal would hold the job (and the gate) forever.
    startDetached(killAfterGrace(this, &m_operation->m_clock, m_timers.token()));
}

QCoro::Task<> OwnedMLXOperation::Exchange::killAfterGrace(QPointer<Exchange> exchange, AsyncClock *clock,
                                                          CancellationToken token)
{
    co_await clock->sleep(std::chrono::duration_cast<AsyncClock::Duration>(terminationGrace), token);
    // Checked again after the wait: the exchange may be gone, or the worker may have ended, and
    // then there is nothing left to kill.
    if (exchange && exchange->m_child && !exchange->m_exitStatus)
        exchange->m_child->kill();
}

// Reads until the pipe is empty or the phase changes, which the frame handlers can do in mid-loop.
// Also called directly from `exited`, to collect what is left without waiting for the notifier.
void OwnedMLXOperation::Exchange::readAvailable()
{
    char buffer[readChunkBytes];
    while (m_phase == Phase::reading || m_phase == Phase::draining) {
        // Asking for no more than the reader wants is what lets a single `takeFrame` after each
        // feed be enough.
        const qsizetype wanted = std::min(m_reader.bytesWanted(), readChunkBytes);
        const ssize_t got = ::read(m_output, buffer, size_t(wanted));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            // Set before `readFailed`, because `failExchange` looks at it to go on to `endDrain`
            // at once instead of waiting for more output. The notifier is disabled since a closed
            // pipe stays readable and would fire without pause.
            m_outputClosed = true;
            if (m_outputNotifier)
                m_outputNotifier->setEnabled(false);
            readFailed(std::make_exception_ptr(InferenceError::invalidResponse()));
            return;
        }
        try {
            m_reader.feed(QByteArrayView(buffer, got));
        } catch (...) {
            // The first bad frame moves the phase to draining and the loop reads on, still hoping
            // for the cleanup message; a second one ends the drain and with it the loop.
            readFailed(std::current_exception());
            continue;
        }
        if (std::optional<OwnedMLXFrame> frame = m_reader.takeFrame()) {
            if (m_phase == Phase::reading)
                handleFrame(std::move(*frame));
            else
                handleDrainedFrame(*frame);
        }
    }
}

// Handles two control messages itself, "cleaned" and "stopping", and passes everything else to the
// handler, including JSON that is not an object.
void OwnedMLXOperation::Exchange::handleFrame(OwnedMLXFrame frame)
{
    OwnedMLXOperation &operation = *m_operation;
    if (frame.type == OwnedMLXFrames::jsonType) {
        bool parsed = false;
        const std::optional<QJsonObject> object = jsonObject(frame.payload, parsed);
        if (!parsed) {
            failExchange(std::make_exception_ptr(InferenceError::invalidResponse()));
            return;
        }
        if (object && isTrue(*object, "cleaned")) {
            confirmCleanup(*object);
            return;
        }
        if (object && isTrue(*object, "stopping"))
            return;
    }
    {
        // Released before the handler runs, so a handler may call `cancel` without deadlocking.
        std::lock_guard lock(operation.m_lock);
        if (operation.m_cancelled)
            return; // output after a stop request is dropped
    }
    try {
        m_handler(frame.type, frame.payload);
    } catch (...) {
        failExchange(std::current_exception());
    }
}

// Cancellation takes precedence over an error code. For example, {"cleaned":true,"error":"busy"}
// leaves a server error with the busy message, and {"cleaned":true} leaves no outcome, so `run`
// returns normally if the exit status is 0.
void OwnedMLXOperation::Exchange::confirmCleanup(const QJsonObject &terminal)
{
    {
        std::lock_guard lock(m_operation->m_lock);
        m_operation->m_cleaned = true;
    }
    const QJsonValue error = terminal.value(QStringLiteral("error"));
    if (isTrue(terminal, "cancelled"))
        m_outcome = std::make_exception_ptr(CancelledError());
    else if (error.isString())
        m_outcome = std::make_exception_ptr(InferenceError::server(workerErrorMessage(error.toString())));
    awaitExit();
}

// While draining, only the cleanup message matters. Its error and cancellation fields are ignored
// because the failure that began the drain is already stored.
void OwnedMLXOperation::Exchange::handleDrainedFrame(const OwnedMLXFrame &frame)
{
    if (frame.type != OwnedMLXFrames::jsonType)
        return;
    bool parsed = false;
    const std::optional<QJsonObject> object = jsonObject(frame.payload, parsed);
    if (!parsed) {
        endDrain();
        return;
    }
    if (object && isTrue(*object, "cleaned")) {
        {
            std::lock_guard lock(m_operation->m_lock);
            m_operation->m_cleaned = true;
        }
        awaitExit();
    }
}

void OwnedMLXOperation::Exchange::readFailed(std::exception_ptr error)
{
    if (m_phase == Phase::reading)
        failExchange(std::move(error));
    else if (m_phase == Phase::draining)
        endDrain();
}

// Asks the worker to stop but keeps reading, so that its cleanup can still be confirmed. Only the
// first failure is stored. The drain ends with the confirmation, a second bad frame, the end of
// the output or the worker's exit; the deadline covers a worker that does none of these.
void OwnedMLXOperation::Exchange::failExchange(std::exception_ptr error)
{
    if (m_phase != Phase::reading)
        return;
    m_outcome = std::move(error);
    {
        std::lock_guard lock(m_operation->m_lock);
        m_operation->m_cancelled = true;
        m_operation->sendCancelFrameLocked();
    }
    m_phase = Phase::draining;
    m_reader.resetRunCounts();
    if (m_outputClosed)
        endDrain();
}

// No confirmation can be expected any more, so the worker is terminated. `m_cleaned` stays false,
// and `finish` will report a pending stop.
void OwnedMLXOperation::Exchange::endDrain()
{
    if (m_phase == Phase::awaitingExit || m_phase == Phase::ended)
        return;
    terminateEscalating();
    awaitExit();
}

void OwnedMLXOperation::Exchange::awaitExit()
{
    m_phase = Phase::awaitingExit;
    if (m_outputNotifier)
        m_outputNotifier->setEnabled(false);
    // The exit may have been seen before the last output was read; otherwise `exited` finishes
    // later.
    if (m_exitStatus)
        finish();
}

void OwnedMLXOperation::Exchange::exited(int status)
{
    // Stored before the remaining output is read, so that a cleanup message found there finishes
    // the exchange directly through `awaitExit`.
    m_exitStatus = status;
    {
        std::lock_guard lock(m_operation->m_lock);
        m_operation->m_exited = true;
    }
    if (m_phase == Phase::reading || m_phase == Phase::draining) {
        // What the worker wrote before it ended is still in the pipe; after that, its end
        // counts as the end of its output even when a process it left behind holds the pipe.
        readAvailable();
        if (m_phase == Phase::reading || m_phase == Phase::draining) {
            m_outputClosed = true;
            readFailed(std::make_exception_ptr(InferenceError::invalidResponse()));
        }
    }
    // Reached when the cleanup was settled before the exit. If the reading above has already
    // finished the exchange, the phase is ended and this is skipped.
    if (m_phase == Phase::awaitingExit)
        finish();
}

// Runs on the main thread, from `sendJob`, the write notifier or a posted request, and carries on
// where the last write stopped.
void OwnedMLXOperation::Exchange::flushInput()
{
    OwnedMLXOperation &operation = *m_operation;
    bool written = true;
    bool jobWasPending = false;
    bool pending = false;
    int input = -1;
    {
        std::lock_guard lock(operation.m_lock);
        operation.m_inputFlushScheduled = false;
        // Has to be read before flushing, because a failed flush empties the queue. Losing part of
        // the job fails the exchange; losing only a cancel frame does not.
        jobWasPending = operation.jobPendingLocked();
        written = operation.flushInputLocked();
        pending = !operation.m_pendingInput.empty();
        input = operation.m_input;
    }
    if (!written && jobWasPending) {
        failExchange(std::make_exception_ptr(InferenceError::invalidResponse()));
        return;
    }
    if (m_phase == Phase::ended)
        return;
    if (pending && !m_inputNotifier && input >= 0) {
        m_inputNotifier = new QSocketNotifier(input, QSocketNotifier::Write, this);
        connect(m_inputNotifier, &QSocketNotifier::activated, this, [this] { flushInput(); });
    }
    // Enabled only while bytes are waiting, since a pipe with room is always writable and would
    // keep waking the event loop.
    if (m_inputNotifier)
        m_inputNotifier->setEnabled(pending);
}

void OwnedMLXOperation::Exchange::finish()
{
    if (m_phase == Phase::ended)
        return;
    m_phase = Phase::ended;
    m_timers.cancel();
    // The notifiers go before the descriptors are closed, so that none is left watching a closed
    // or reused number.
    delete std::exchange(m_outputNotifier, nullptr);
    delete std::exchange(m_inputNotifier, nullptr);
    closeDescriptor(m_output);

    OwnedMLXOperation &operation = *m_operation;
    bool launched = false;
    bool confirmed = false;
    std::shared_ptr<ManagedProcessAccessLease> lease;
    {
        std::lock_guard lock(operation.m_lock);
        closeDescriptor(operation.m_input);
        operation.m_pendingInput.clear();
        operation.m_pendingOffset = 0;
        operation.m_cancellationQueued = false;
        launched = m_child != nullptr;
        confirmed = operation.finishedLocked();
        // For a launched worker the lease is taken only once it has confirmed and exited.
        // Otherwise it stays in the operation until `releaseLeaseIfFinished` succeeds.
        if (!launched || confirmed)
            lease = std::exchange(operation.m_accessLease, nullptr);
    }
    releaseFromEventLoop(launched ? std::move(lease) : m_launchLease);

    // The order decides what the caller sees: an unconfirmed stop first, then a non-zero exit
    // status, then cancellation, then the stored outcome. Since `failExchange` also sets
    // `m_cancelled`, an exception from the handler followed by a confirmed stop and status 0
    // surfaces as CancelledError.
    if (launched && !confirmed)
        result = std::make_exception_ptr(pendingStop(m_operation));
    else if (launched && m_exitStatus.value_or(0) != 0)
        result = std::make_exception_ptr(InferenceError::invalidResponse());
    else {
        std::lock_guard lock(operation.m_lock);
        result = operation.m_cancelled ? std::make_exception_ptr(CancelledError()) : m_outcome;
    }
    // Comes last because `run` reads `result` as soon as its wait ends.
    done.finish();
}

OwnedMLXOperation::OwnedMLXOperation(Seconds deadline, AsyncClock &clock)
    : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_deadline(deadline)
    , m_clock(clock)
{}

OwnedMLXOperation::~OwnedMLXOperation() = default;

QCoro::Task<> OwnedMLXOperation::run(OwnedMLXConfiguration configuration, QJsonObject job,
                                     std::optional<QByteArray> data, FrameHandler handler)
{
    // Keeps the operation alive across the suspension even if the caller drops its pointer. It
    // requires that a shared pointer already owns the operation.
    const std::shared_ptr<OwnedMLXOperation> self = shared_from_this();
    auto exchange = std::make_shared<Exchange>(self, std::move(handler));
    // Set before `start`, which can reach `finish` before it returns when the launch fails.
    exchange->m_launchLease = configuration.accessLease;
    {
        std::lock_guard lock(m_lock);
        // Published before the launch, so that a cancel frame queued from another thread finds an
        // exchange to flush it.
        m_exchange = exchange;
    }
    exchange->start(configuration, std::move(job), std::move(data));
    co_await exchange->done.wait();
    {
        std::lock_guard lock(m_lock);
        m_exchange.reset();
    }
    if (exchange->result)
        std::rethrow_exception(exchange->result);
}

// Before the launch there is no input, so only the flag is set, and `launch` then refuses to
// start. The flag is never cleared.
void OwnedMLXOperation::cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    sendCancelFrameLocked();
}

void OwnedMLXOperation::releaseLeaseIfFinished()
{
    std::shared_ptr<ManagedProcessAccessLease> lease;
    {
        std::lock_guard lock(m_lock);
        // The lock is probed only after the exit was seen and without a confirmation. A free lock
        // while the worker still runs would prove nothing, as it might not have taken it yet.
        if (!finishedLocked() && m_exited && generationLockIsFree(m_gatePath))
            m_cleaned = true;
        if (!finishedLocked())
            throw pendingStop(shared_from_this());
        // Emptied here, so a second successful call finds no lease and releases nothing twice.
        lease = std::exchange(m_accessLease, nullptr);
    }
    releaseFromEventLoop(std::move(lease));
}

QString OwnedMLXOperation::workerErrorMessage(const QString &code)
{
    if (code == QLatin1String("busy"))
        return QStringLiteral("Another local generation is running or stopping. Wait, then retry.");
    if (code == QLatin1String("insufficient_memory"))
        return QStringLiteral(
            "The local operation exceeded its safe memory budget. Close memory-heavy apps, then retry.");
    if (code == QLatin1String("context_limit"))
        return QStringLiteral(
            "The full conversation exceeds the Qwen3 pilot\u2019s 4096-token context with 1024 tokens "
            "reserved for output. Start a new conversation; history was not truncated.");
    if (code == QLatin1String("timeout"))
        return QStringLiteral("The local worker exceeded its deadline and was stopped.");
    if (code == QLatin1String("cancelled"))
        return QStringLiteral("Local generation was cancelled.");
    if (code == QLatin1String("upscaler_unavailable"))
        return OwnedMLXWorkerKinds::upscaleSetUpMessage();
    if (code == QLatin1String("image_server_failed"))
        return QStringLiteral("The image server could not upscale this image. Check the image server, then retry.");
    // Codes that match none of the above, "Busy" for instance, end here, so the worker's raw text
    // does not appear in the message.
    return QStringLiteral("The offline model or runtime could not complete this request. Check setup, verified model "
                          "files, and context limits.");
}

// Writes directly when the queue is empty, so a cancel from another thread need not wait for the
// event loop. Otherwise the frame joins the queue. A frame already sent or queued, or a closed
// input, makes this a no-op.
void OwnedMLXOperation::sendCancelFrameLocked()
{
    if (m_cancellationSent || m_cancellationQueued || m_input < 0)
        return;
    QByteArray frame;
    try {
        const QJsonObject cancel{{QStringLiteral("cancel"), m_id}};
        frame =
            OwnedMLXFrames::encodeFrame(OwnedMLXFrames::jsonType, QJsonDocument(cancel).toJson(QJsonDocument::Compact));
    } catch (...) {
        return;
    }
    if (!m_pendingInput.empty()) {
        // After the job's frames, never inside them.
        m_pendingInput.push_back({std::move(frame), false});
        m_cancellationQueued = true;
        scheduleInputFlush();
        return;
    }
    const ssize_t written = writeWithoutBrokenPipeSignal(m_input, frame.constData(), size_t(frame.size()));
    if (written == frame.size()) {
        m_cancellationSent = true;
        return;
    }
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return; // not sent: a later call tries again
    m_pendingInput.push_back({std::move(frame), false});
    // The queue was empty, so this frame is now its front and the offset applies to it. If 20 of
    // 60 bytes went out, the flush resumes at byte 20; a full pipe returns -1, which becomes 0.
    m_pendingOffset = std::max<qsizetype>(written, 0);
    m_cancellationQueued = true;
    scheduleInputFlush();
}

// A job chunk counts until its last byte is written, since chunks leave the queue only when
// complete.
bool OwnedMLXOperation::jobPendingLocked() const
{
    return std::any_of(m_pendingInput.begin(), m_pendingInput.end(),
                       [](const PendingChunk &chunk) { return chunk.job; });
}

// True means the queue is empty or the pipe is full for now. For a 100000-byte chunk of which
// 65536 were taken, the offset stays at 65536 and the next call writes the other 34464.
bool OwnedMLXOperation::flushInputLocked()
{
    while (!m_pendingInput.empty()) {
        const QByteArray &front = m_pendingInput.front().bytes;
        // A closed input counts as a failed write, and errno is not consulted for it. An empty
        // data chunk writes 0 bytes and is removed at once, as its size equals the offset.
        const ssize_t written = m_input < 0 ? -1
                                            : writeWithoutBrokenPipeSignal(m_input, front.constData() + m_pendingOffset,
                                                                           size_t(front.size() - m_pendingOffset));
        if (written < 0 && m_input >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (written < 0) {
            m_pendingInput.clear();
            m_pendingOffset = 0;
            m_cancellationQueued = false;
            return false;
        }
        m_pendingOffset += written;
        if (m_pendingOffset == front.size()) {
            m_pendingInput.pop_front();
            m_pendingOffset = 0;
        }
    }
    // The queue is empty here, so a cancel frame that was in it has gone out completely.
    if (std::exchange(m_cancellationQueued, false))
        m_cancellationSent = true;
    return true;
}

// Moves the flush to the main thread, where the notifiers live. The flag folds several requests
// into one posted call until `flushInput` clears it, and the weak pointer turns a call that
// arrives after the exchange is gone into nothing.
void OwnedMLXOperation::scheduleInputFlush()
{
    if (m_inputFlushScheduled)
        return;
    m_inputFlushScheduled = true;
    postToEventLoop([weak = m_exchange] {
        if (const auto exchange = weak.lock())
            exchange->flushInput();
    });
}

} // namespace tessary
