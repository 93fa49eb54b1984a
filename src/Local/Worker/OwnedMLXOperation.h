#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "OwnedMLXConfiguration.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessary {

class ChildProcess;

// One job of an owned worker: the worker is launched for the job, given the job (and its
// data) as frames on its standard input, and read from its standard output until it confirms
// its cleanup. A deadline and `cancel` stop it with a cancel frame; a worker that does not
// end is terminated, then killed. The model folder's lease is kept until the worker has both
// confirmed its cleanup and exited; an unconfirmed stop is reported as LocalTextStopPending.
//
// `run` and the frame handler run on the main thread; `cancel` may be called from any thread
// at any time. Always held by a shared pointer. One operation runs one job.
class OwnedMLXOperation : public std::enable_shared_from_this<OwnedMLXOperation> {
public:
    // Receives each output frame's type (1 or 2) and payload, one at a time; may throw, which
    // stops the worker.
    using FrameHandler = std::function<void(quint8 type, const QByteArray &payload)>;
    using Seconds = std::chrono::duration<double>;

    static constexpr Seconds standardDeadline{180};
    // After the deadline, how long a worker has before it is terminated, and after that
    // before it is killed.
    static constexpr Seconds terminationGrace{10};

    explicit OwnedMLXOperation(Seconds deadline = standardDeadline, AsyncClock &clock = SystemClock::shared());
    ~OwnedMLXOperation();
    OwnedMLXOperation(const OwnedMLXOperation &) = delete;
    OwnedMLXOperation &operator=(const OwnedMLXOperation &) = delete;

    // The job's "job_id", an uppercase UUID, and the value of its cancel frame.
    const QString &id() const { return m_id; }

    // Runs the job. Ends with the cancellation error (CancelledError) once a stopped worker
    // has confirmed its cleanup and exited with status 0; with InferenceError::server for a
    // worker's error code; InferenceError::invalidResponse for an exit status other than 0
    // after the cleanup; LocalTextStopPending when the worker ended without confirming; the
    // launch error when it could not start. Cancelling the awaiting coroutine does not stop
    // the worker: pair it with `cancel`.
    QCoro::Task<> run(OwnedMLXConfiguration configuration, QJsonObject job, std::optional<QByteArray> data,
                      FrameHandler handler);

    // Stops the job: nothing is launched any more, and a launched worker gets one cancel
    // frame. Returns at once; never fails.
    void cancel();

    // Succeeds once the worker has confirmed its cleanup and exited (or never launched), and
    // then releases the held lease from the event loop; otherwise throws LocalTextStopPending
    // whose retry asks again. A worker that exited without confirming counts as cleaned up
    // once nothing holds the shared generation lock any more: whatever the worker held then
    // ended with it.
    void releaseLeaseIfFinished();

    // The message of a worker's error code; codes are compared exactly.
    static QString workerErrorMessage(const QString &code);

    // Runs after the launch, before the job is written.
    void setAfterLaunchHookForTesting(std::function<void()> hook) { m_afterLaunchHook = std::move(hook); }

    class Exchange;

private:
    friend class Exchange;

    struct PendingChunk {
        QByteArray bytes;
        bool job = false; // part of the job's frames, not a cancel frame
    };

    // Under the lock.
    void sendCancelFrameLocked();
    bool jobPendingLocked() const;
    bool finishedLocked() const { return m_cleaned && m_exited; }
    // Writes what is queued for the input; false on a write failure (the queue is dropped).
    bool flushInputLocked();
    void scheduleInputFlush();

    QString m_id;
    Seconds m_deadline;
    AsyncClock &m_clock;

    mutable std::mutex m_lock;
    bool m_launched = false;
    int m_input = -1;
    bool m_cancelled = false;
    bool m_cancellationSent = false;
    bool m_cancellationQueued = false;
    bool m_cleaned = true;
    bool m_exited = true;
    std::shared_ptr<ManagedProcessAccessLease> m_accessLease;
    QString m_gatePath;
    // Bytes not yet written to the input, in order; the first may be partly written.
    std::deque<PendingChunk> m_pendingInput;
    qsizetype m_pendingOffset = 0;
    bool m_inputFlushScheduled = false;
    std::weak_ptr<Exchange> m_exchange;

    std::function<void()> m_afterLaunchHook;
};

} // namespace tessary
