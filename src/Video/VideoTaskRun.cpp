#include "VideoViewModel.h"

#include "CloudMediaScheduler.h"
#include "MediaQueueError.h"
#include "MediaTaskEnding.h"
#include "MediaRemoteTaskError.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"
#include "VideoError.h"
#include "VideoViewModelTexts.h"
#include "mapProviderError.h"

namespace tessary {

// What one send-and-wait run captured when it started; it never re-reads these from the model.
struct VideoViewModel::Run {
    QPointer<VideoViewModel> model;
    PendingVideo pending;
    bool needsSend = false;
    QUuid session;
    QUuid operation;
    QList<QUuid> remaining;
    std::shared_ptr<VideoGenerating> service;
    CloudMediaScheduler *scheduler = nullptr;
    Sleep sleep;
    AsyncClock *clock = nullptr;
};

namespace {

void setPendingState(VideoLibrary &library, const QUuid &id, MediaJobState state)
{
    for (PendingVideo &pending : library.pending) {
        if (pending.id == id) {
            pending.state = state;
            return;
        }
    }
}

bool isVideoError(const std::exception_ptr &error, VideoError::Case errorCase)
{
    try {
        std::rethrow_exception(error);
    } catch (const VideoError &video) {
        return video.errorCase() == errorCase;
    } catch (...) {
        return false;
    }
}

// The adapter passes the transport's failures on as they came (an HTTP status, a network
// failure); what they mean for a task is read from the provider error they amount to, the
// same reading every other provider's adapter gives them. Anything else stays an open outcome.
ProviderError asRunwareError(const std::exception_ptr &error)
{
    return mapProviderError(error, ProviderID::runware);
}

} // namespace

void VideoViewModel::sendShot(const VideoShot &shot, std::optional<QUuid> planShotID, QList<QUuid> remaining)
{
    try {
        shot.validate();
    } catch (const TessaryError &error) {
        setError(error.message());
        return;
    }
    PendingVideo pending;
    pending.id = QUuid::createUuid();
    pending.shot = shot;
    pending.state = MediaJobState::unsent;

    const VideoLibrary previous = m_library;
    VideoLibrary updated = m_library;
    updated.pending.append(pending);
    if (planShotID)
        updated.shots.removeIf([&](const VideoShot &planned) { return planned.id == *planShotID; });
    try {
        updated.validate(m_videoOrigin);
    } catch (const TessaryError &error) {
        setError(error.message());
        return;
    }
    // The task is on record before anything can be sent for it.
    setLibrary(std::move(updated));
    if (!save()) {
        setLibrary(previous);
        return;
    }
    submitShot(pending, true, std::move(remaining));
}

void VideoViewModel::submitShot(const PendingVideo &pending, bool needsSend, QList<QUuid> remaining)
{
    const QUuid operation = QUuid::createUuid();
    m_operationID = operation;
    setActiveTaskID(pending.id);
    setError(std::nullopt);
    setStatus(needsSend ? videotext::sending() : videotext::checking());

    Run run{QPointer<VideoViewModel>(this), pending,   needsSend,        m_sessionID, operation,
            std::move(remaining),           m_service, m_cloudScheduler, m_sleep,     m_deadlineClock};
    // A handle stored before belongs to a run that has ended or been disowned; dropping it
    // does not cancel it.
    m_generation = TaskHandle::start(
        [run = std::move(run)](CancellationToken cancellation) { return awaitTask(run, std::move(cancellation)); });
}

bool VideoViewModel::isCurrent(const Run &run)
{
    return run.model && run.model->m_sessionID == run.session && run.model->m_operationID == run.operation;
}

QCoro::Task<> VideoViewModel::awaitTask(Run run, CancellationToken cancellation)
{
    const QUuid id = run.pending.id;
    RunFailurePhase phase = run.needsSend ? RunFailurePhase::beforeAcceptance : RunFailurePhase::afterAcceptance;
    std::exception_ptr failure;
    try {
        co_await run.scheduler->admit(id, ProviderID::runware, cancellation);
        if (!isCurrent(run)) {
            // A send that was disowned before it went out gives its place back; a check keeps
            // the place of a task that may still be running.
            if (run.needsSend)
                run.scheduler->release(id);
            co_return;
        }
        if (run.needsSend) {
            VideoViewModel *model = run.model;
            const VideoLibrary copy = model->m_library;
            VideoLibrary marked = copy;
            setPendingState(marked, id, MediaJobState::submitting);
            model->setLibrary(std::move(marked));
            if (!model->save()) {
                model->setLibrary(copy);
                run.scheduler->release(id);
                throw MediaQueueError(MediaQueueError::Case::saveFailed);
            }
        }

        const AsyncClock::Duration deadline =
            run.clock->now() + std::chrono::duration_cast<AsyncClock::Duration>(waitingDeadline);
        VideoTaskResult result;
        if (run.pending.resultURL) {
            // An earlier check saw the clip complete: nothing is asked or paid for again.
            result = VideoTaskResult::complete(*run.pending.resultURL, run.pending.cost);
        } else if (run.needsSend) {
            result = co_await run.service->submit(run.pending.shot, id, cancellation);
        } else {
            bool neverArrived = false;
            try {
                result = co_await run.service->poll(id, cancellation);
            } catch (const MediaRemoteTaskError &remote) {
                // A task Runware never acknowledged and does not know never reached it.
                const PendingVideo *entry = run.model ? run.model->pendingEntry(id) : nullptr;
                const bool unacknowledged =
                    entry && (entry->state == MediaJobState::submitting || entry->state == MediaJobState::ambiguous);
                if (remote.errorCase() != MediaRemoteTaskError::Case::unknownTask || !unacknowledged)
                    throw;
                neverArrived = true;
            }
            if (neverArrived) {
                if (!isCurrent(run))
                    co_return;
                // Sent now under the same task id: Runware can hold it only once.
                VideoViewModel *model = run.model;
                VideoLibrary marked = model->m_library;
                setPendingState(marked, id, MediaJobState::submitting);
                model->setLibrary(std::move(marked));
                if (!model->save())
                    throw MediaQueueError(MediaQueueError::Case::saveFailed);
                run.needsSend = true;
                phase = RunFailurePhase::beforeAcceptance;
                result = co_await run.service->submit(run.pending.shot, id, cancellation);
            }
        }
        phase = RunFailurePhase::afterAcceptance;
        if (!isCurrent(run))
            co_return;
        {
            VideoViewModel *model = run.model;
            if (model->pendingEntry(id)) {
                VideoLibrary accepted = model->m_library;
                setPendingState(accepted, id, MediaJobState::accepted);
                model->setLibrary(std::move(accepted));
                if (!model->save())
                    throw MediaQueueError(MediaQueueError::Case::saveFailed);
            }
        }

        for (int passes = 0;; ++passes) {
            cancellation.throwIfCancelled();
            // A finished clip in hand is taken even past the deadline: it is paid for, and
            // dropping it would only send the user to Check Result for the same clip.
            if (run.clock->now() >= deadline && result.state != VideoTaskResult::Case::complete)
                throw VideoError(VideoError::Case::pollingExpired);
            if (!isCurrent(run))
                co_return;
            if (result.state == VideoTaskResult::Case::complete) {
                co_await completeRun(run, result, cancellation);
                co_return;
            }
            run.model->setStatus(result.progress ? videotext::generating(*result.progress) : videotext::generating());
            if (passes == maximumPolls)
                throw VideoError(VideoError::Case::pollingExpired);
            co_await run.sleep(cancellation);
            result = co_await run.service->poll(id, cancellation);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        handleRunFailure(run, failure, phase);
}

QCoro::Task<> VideoViewModel::completeRun(Run run, VideoTaskResult result, CancellationToken cancellation)
{
    const QUuid id = run.pending.id;
    VideoViewModel *model = run.model;
    // The address is on record before the download, so a restart fetches the same clip
    // without another task.
    if (model->pendingEntry(id)) {
        VideoLibrary recorded = model->m_library;
        for (PendingVideo &pending : recorded.pending) {
            if (pending.id == id) {
                pending.resultURL = result.url;
                pending.cost = result.cost;
                break;
            }
        }
        model->setLibrary(std::move(recorded));
        if (!model->save())
            throw MediaQueueError(MediaQueueError::Case::saveFailed);
    }
    model->setStatus(videotext::receiving());

    const QUuid download = QUuid::createUuid();
    QByteArray data;
    std::exception_ptr failure;
    try {
        co_await run.scheduler->wait(download, std::nullopt, cancellation);
        data = co_await run.service->download(result.url, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    run.scheduler->finishDownload(download);
    if (failure)
        std::rethrow_exception(failure);
    cancellation.throwIfCancelled();
    if (!isCurrent(run))
        co_return;
    run.model->receiveClip(run, std::move(data), result.cost);
}

void VideoViewModel::receiveClip(const Run &run, QByteArray data, std::optional<double> cost)
{
    const QUuid id = run.pending.id;
    VideoLibrary updated = m_library;
    updated.pending.removeIf([&](const PendingVideo &pending) { return pending.id == id; });
    updated.clips.removeIf([&](const VideoClip &clip) { return clip.id == id; });
    VideoClip clip;
    clip.id = id;
    clip.shot = run.pending.shot;
    clip.data = std::move(data);
    clip.cost = cost;
    clip.createdAt = Timestamp::now();
    updated.clips.prepend(std::move(clip));
    updated.validate(m_videoOrigin);

    const VideoLibrary before = m_library;
    setLibrary(std::move(updated));
    if (!save()) {
        setLibrary(before);
        throw MediaQueueError(MediaQueueError::Case::saveFailed);
    }
    run.scheduler->release(id);
    setActiveTaskID(std::nullopt);
    m_operationID.reset();
    m_generation.reset();
    setStatus(videotext::videoReady());
    if (!run.remaining.isEmpty())
        renderShots(run.remaining);
}

void VideoViewModel::handleRunFailure(const Run &run, const std::exception_ptr &error, RunFailurePhase phase)
{
    if (!isCurrent(run))
        return;
    VideoViewModel *model = run.model;
    const QUuid id = run.pending.id;

    if (const PendingVideo *entry = model->pendingEntry(id); entry && entry->state == MediaJobState::submitting) {
        // Runware may or may not have the task: it is only ever checked from now on.
        VideoLibrary unknown = model->m_library;
        setPendingState(unknown, id, MediaJobState::ambiguous);
        model->setLibrary(std::move(unknown));
    }
    const ProviderError providerError = asRunwareError(error);
    const bool freshSubmission = phase == RunFailurePhase::beforeAcceptance && run.needsSend;
    const MediaTaskEnding ending =
        mediaTaskEnding(error, freshSubmission, isVideoError(error, VideoError::Case::pollingExpired));
    bool recorded = true;
    if (ending.state) {
        const VideoLibrary remembered = model->m_library;
        VideoLibrary ended = remembered;
        setPendingState(ended, id, *ending.state);
        model->setLibrary(std::move(ended));
        recorded = model->save();
        // Unrecorded, the entry stays as saved: a task that may still run keeps its place.
        if (!recorded)
            model->setLibrary(remembered);
    }
    if (ending.releasesPlace && recorded)
        run.scheduler->release(id);
    model->setActiveTaskID(std::nullopt);
    model->m_operationID.reset();
    model->m_generation.reset();

    // What the status says is kept must be true of the entry as the failure leaves it: a refused
    // or failed task has nothing to recover, and a shot Runware never took can simply be sent.
    const auto endedStatus = [&] {
        const PendingVideo *entry = model->pendingEntry(id);
        if (!entry || entry->state == MediaJobState::failed)
            return videotext::taskEnded();
        if (entry->state == MediaJobState::unsent)
            return videotext::taskNotStarted();
        return videotext::taskRetained();
    };
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        model->setStatus(videotext::stoppedWaiting());
    } catch (const VideoError &video) {
        model->setError(video.message());
        model->setStatus(endedStatus());
    } catch (const MediaRemoteTaskError &remote) {
        model->setError(remote.message());
        model->setStatus(endedStatus());
    } catch (const ProviderError &) {
        // Runware's own answer (a refused prompt, no credits, a rate limit) is what the user reads.
        model->setError(providerError.message());
        model->setStatus(endedStatus());
    } catch (const ProviderTransportError &transport) {
        if (transport.errorCase() == ProviderTransportError::Case::http
            || transport.errorCase() == ProviderTransportError::Case::network)
            model->setError(providerError.message());
        else
            model->setError(videotext::requestFailed());
        model->setStatus(endedStatus());
    } catch (...) {
        model->setError(videotext::requestFailed());
        model->setStatus(endedStatus());
    }
    model->save();
}

} // namespace tessary
