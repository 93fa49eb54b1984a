// The cloud batch run, its hooks and its end; the tracked cloud jobs and their checks.

#include "ImageCloudBatchRun.h"

#include "CloudMediaScheduler.h"
#include "DetachedTask.h"
#include "EventLoop.h"
#include "LocalTextStopPending.h"
#include "MediaImageTaskError.h"
#include "MediaQueueError.h"
#include "ProviderRouter.h"
#include "TessaryError.h"
#include "isDefiniteProviderRefusal.h"
#include "runMediaJob.h"

namespace tessary {

namespace {

const QString unsentPausedText = QStringLiteral(" Unsent work is paused; use Resume Queue when ready.");
const QString cloudStopText =
    QStringLiteral("Stopped waiting. This task may still finish and charge. Check Result never submits it again.");
const QString interruptedLocalJobText =
    QStringLiteral("An interrupted local job cannot be recovered as a paid cloud task. Restore the bridge and confirm "
                   "that its owned render stopped before removing this record.");
const QString bothPlacesBusyText =
    QStringLiteral("Two cloud tasks are running, as many as run at once. Check Result again once one of them ends.");
// A failed job is never run again: Check Result says so instead of reading the job as damaged.
const QString failedCloudJobText = QStringLiteral(
    "The provider did not make this job's images, and nothing more will be sent for it. Abandon removes it.");

std::int64_t imageCountOf(const MediaImageJob &job)
{
    std::int64_t count = 0;
    for (const QList<QUuid> &ids : job.resultIDs)
        count += ids.size();
    return count;
}

// Resumes the awaiting coroutine from the event loop.
struct NextEventLoopTurn {
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeFromEventLoop(handle); }
    void await_resume() const {}
};

QCoro::Task<> runCloudJob(ImageCloudRunEnvironment environment, QPointer<ImageGenerationViewModel> workspace,
                          std::shared_ptr<ProviderRouter> router, MediaImageJob job, QUuid revision,
                          CancellationToken cancellation)
{
    const QUuid jobID = job.id;
    // The batch is filed in cloudMediaTasks once its start returns: a run that could end
    // without suspending would otherwise end before it was filed, and stay filed for ever.
    co_await NextEventLoopTurn{};
    std::exception_ptr failure;
    try {
        if (!job.model || !router)
            throw MediaQueueError(MediaQueueError::Case::damaged);
        const std::shared_ptr<ImageGenerating> backend = co_await router->imageBackend(job.model->id, cancellation);
        if (!workspace || workspace->mediaOwnerRevision() != revision)
            co_return;
        CloudMediaScheduler &scheduler = workspace->cloudScheduler();
        const MediaPromptRewriter rewrite =
            [router, clock = environment.writerClock](QString prompt, ModelDescriptor model, ModelID writer, int number,
                                                      CancellationToken token) {
                return recoverRejectedPrompt(std::move(prompt), std::move(model), std::move(writer), number, router,
                                             std::move(token), clock);
            };
        const MediaJobRecorder record = [workspace, revision](const MediaImageJob &stored) {
            if (!workspace)
                throw CancelledError();
            workspace->storeJobProgress(stored, revision);
        };
        const MediaImageDelivery deliver = [workspace, revision](const QList<GeneratedImage> &images,
                                                                 const GeneratedImageRecipe &recipe) {
            if (!workspace)
                throw CancelledError();
            workspace->receiveCloudResults(images, recipe, revision);
        };
        MediaJobRunEnvironment runEnvironment;
        runEnvironment.cancellation = cancellation;
        runEnvironment.clock = environment.clock;
        runEnvironment.makeLoader = environment.makeLoader;
        // The history is saved off the interface thread; the job keeps its results until then.
        runEnvironment.deliveryKept = [workspace]() -> QCoro::Task<> {
            if (!workspace)
                throw CancelledError();
            co_await workspace->historySaved();
        };
        co_await runMediaJob(job, backend, false, rewrite, record, deliver, scheduler, std::move(runEnvironment));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!workspace)
        co_return;
    if (failure)
        workspace->endCloudBatchOnError(jobID, revision, failure);
    else
        workspace->endCloudBatchOnSuccess(jobID, revision);
}

} // namespace

bool isCloudImageJob(const MediaImageJob &job)
{
    return job.model && !isOnDevice(job.model->id.providerID());
}

decltype(ImageBatchRuns::cloud) imageCloudBatchRun(ImageCloudRunEnvironment environment)
{
    return [environment](QPointer<ImageGenerationViewModel> workspace, std::shared_ptr<ProviderRouter> router,
                         MediaImageJob job, QUuid revision, CancellationToken cancellation) {
        return runCloudJob(environment, std::move(workspace), std::move(router), std::move(job), revision,
                           std::move(cancellation));
    };
}

QCoro::Task<QString> recoverRejectedPrompt(QString prompt, ModelDescriptor model, ModelID writer, int revision,
                                           std::shared_ptr<ProviderRouter> router, CancellationToken cancellation,
                                           AsyncClock *clock)
{
    co_return co_await ImageRejectionRecovery::rewriteRejectedPrompt(std::move(router), std::move(prompt),
                                                                     std::move(model), std::move(writer), revision,
                                                                     std::move(cancellation), clock);
}

void ImageGenerationViewModel::storeJobProgress(const MediaImageJob &job, const QUuid &revision)
{
    if (revision != m_mediaOwnerRevision)
        throw CancelledError();
    const qsizetype index = indexOfJob(job.id);
    if (index < 0)
        throw CancelledError();
    const MediaImageJob before = m_queueJobs.at(index);
    updateQueueJob(index, [&](MediaImageJob &stored) { stored = job; });
    if (saveQueue())
        return;
    updateQueueJob(index, [&](MediaImageJob &stored) { stored = before; });
    throw MediaQueueError(MediaQueueError::Case::saveFailed);
}

void ImageGenerationViewModel::receiveCloudResults(const QList<GeneratedImage> &images,
                                                   const GeneratedImageRecipe &recipe, const QUuid &revision)
{
    if (revision != m_mediaOwnerRevision)
        throw CancelledError();
    addResultsToGallery(images, recipe);
}

void ImageGenerationViewModel::endCloudBatchOnSuccess(const QUuid &jobID, const QUuid &revision)
{
    if (revision != m_mediaOwnerRevision)
        return;
    const bool localHoldsDisplay = m_activeGenerationID || isStoppingBatch() || isRetryScheduled();
    if (!localHoldsDisplay)
        setGenerationStage(ImageGenerationStage::completed);
    setMediaQueueError(std::nullopt);
    const qsizetype index = indexOfJob(jobID);
    if (!localHoldsDisplay && index >= 0)
        setAccessibilityFeedback(ImageGenerationAccessibilityFeedback::completed(imageCountOf(m_queueJobs.at(index))));
    endCloudBatch(jobID);
}

void ImageGenerationViewModel::endCloudBatchOnError(const QUuid &jobID, const QUuid &revision,
                                                    const std::exception_ptr &error)
{
    // Kept whatever follows, so the user can retry the writer's stop.
    try {
        std::rethrow_exception(error);
    } catch (const LocalTextStopPending &stop) {
        m_imageRecoveryStop->add(stop);
    } catch (...) {
    }
    if (revision != m_mediaOwnerRevision)
        return;
    const qsizetype index = indexOfJob(jobID);
    if (index >= 0 && m_queueJobs.at(index).state == MediaJobState::submitting) {
        // It may have reached the provider: from now on it is only ever looked up.
        updateQueueJob(index, [](MediaImageJob &job) { job.state = MediaJobState::ambiguous; });
        saveQueue();
    }
    const std::optional<MediaJobState> state =
        index >= 0 ? std::optional<MediaJobState>(m_queueJobs.at(index).state) : std::nullopt;
    const bool completedWithoutResults =
        state == MediaJobState::completed && index >= 0 && m_queueJobs.at(index).results.isEmpty();
    QString text = cloudStopText;
    if (state == MediaJobState::unsent)
        text = holdsError<CancelledError>(error) ? unsentPausedText.trimmed()
                                                 : tessary::errorMessage(error) + unsentPausedText;
    else if (state == MediaJobState::failed || completedWithoutResults || holdsError<MediaImageTaskError>(error))
        text = tessary::errorMessage(error);
    setMediaQueueError(text);
    if (!m_activeGenerationID && !isStoppingBatch() && !isRetryScheduled())
        setAccessibilityFeedback(holdsError<CancelledError>(error)
                                     ? ImageGenerationAccessibilityFeedback::cancelled()
                                     : ImageGenerationAccessibilityFeedback::failed(text));
    endCloudBatch(jobID);
}

void ImageGenerationViewModel::endCloudBatch(const QUuid &jobID)
{
    ImageWorkspaceTasks tasks = m_cloudMediaTasks;
    tasks.remove(jobID);
    setCloudMediaTasks(tasks);
    const qsizetype index = indexOfJob(jobID);
    if (index >= 0) {
        const MediaImageJob job = m_queueJobs.at(index);
        if (job.state == MediaJobState::completed && job.results.isEmpty()) {
            QList<MediaImageJob> jobs = m_queueJobs;
            jobs.removeAt(index);
            setQueueJobs(jobs);
        } else if (job.state == MediaJobState::unsent) {
            const bool listed = std::any_of(m_queuedImages.begin(), m_queuedImages.end(),
                                            [&](const QueuedImageGeneration &row) { return row.id == jobID; });
            if (!listed)
                setQueuedImages(QList<QueuedImageGeneration>{QueuedImageGeneration::row(job)} + m_queuedImages);
            setRestoredQueuePaused(true);
        }
    }
    saveQueue();
    setIsGenerating(m_activeGenerationID || isStoppingBatch() || isRetryScheduled() || !m_cloudMediaTasks.isEmpty());
    if (!m_isGenerating && m_generationStage != ImageGenerationStage::completed)
        setGenerationStage(std::nullopt);
    startNextQueuedBatch();
}

QCoro::Task<> ImageGenerationViewModel::releaseCloudSlots(QSet<QUuid> taskIDs)
{
    CloudMediaScheduler &scheduler = *m_configuration.cloudScheduler;
    for (const QUuid &id : std::as_const(taskIDs)) {
        scheduler.release(id);
        scheduler.resumeWaiters();
    }
    co_return;
}

QList<MediaImageJob> ImageGenerationViewModel::runningCloudJobs() const
{
    QList<MediaImageJob> running;
    for (const MediaImageJob &job : m_queueJobs) {
        if (m_cloudMediaTasks.contains(job.id))
            running.append(job);
    }
    return running;
}

QList<MediaImageJob> ImageGenerationViewModel::trackedCloudJobs() const
{
    QList<MediaImageJob> tracked;
    for (const MediaImageJob &job : m_queueJobs) {
        switch (job.state) {
        case MediaJobState::submitting:
        case MediaJobState::accepted:
        case MediaJobState::ambiguous:
        case MediaJobState::failed:
            tracked.append(job);
            break;
        case MediaJobState::completed:
            if (!job.results.isEmpty())
                tracked.append(job);
            break;
        case MediaJobState::unsent:
        case MediaJobState::cancelledBeforeSubmission:
            break;
        }
    }
    return tracked;
}

void ImageGenerationViewModel::stopCloudTask(const QUuid &jobID)
{
    const auto found = m_cloudMediaTasks.constFind(jobID);
    if (found != m_cloudMediaTasks.constEnd())
        found->cancel();
}

void ImageGenerationViewModel::checkJobResult(const QUuid &jobID)
{
    if (m_cloudMediaTasks.contains(jobID))
        return;
    if (m_cloudMediaTasks.size() >= CloudMediaScheduler::providerPlaces) {
        setMediaQueueError(bothPlacesBusyText);
        return;
    }
    const qsizetype index = indexOfJob(jobID);
    const std::shared_ptr<ProviderRouter> router = m_configuration.providerRouter;
    if (index < 0 || !router)
        return;
    const MediaImageJob job = m_queueJobs.at(index);
    if (isCloudImageJob(job)) {
        if (job.state == MediaJobState::failed) {
            setMediaQueueError(failedCloudJobText);
            return;
        }
        if (!offersTaskLookUp(job.model->id.providerID()) && job.results.isEmpty()
            && (job.state == MediaJobState::submitting || job.state == MediaJobState::ambiguous
                || job.state == MediaJobState::accepted)) {
            setMediaQueueError(MediaQueueError(MediaQueueError::Case::noLookUp).message());
            return;
        }
        MediaImageJob resumed = job;
        resumed.trackingAbandoned = false;
        updateQueueJob(index, [&](MediaImageJob &stored) { stored = resumed; });
        if (!saveQueue()) {
            updateQueueJob(index, [&](MediaImageJob &stored) { stored = job; });
            return;
        }
        runCloudBatch(resumed, router);
        return;
    }
    if (job.results.isEmpty()) {
        setMediaQueueError(interruptedLocalJobText);
        return;
    }
    QList<GeneratedImage> images;
    for (const MediaImageResult &result : job.results)
        images.append(GeneratedImage{result.id, result.url, result.data, result.mimeType});
    try {
        addResultsToGallery(images, job.recipe);
    } catch (...) {
        setMediaQueueError(tessary::errorMessage(std::current_exception()));
        return;
    }
    // The job goes once the history holding its results is kept.
    startDetached([workspace = QPointer<ImageGenerationViewModel>(this), job]() -> QCoro::Task<> {
        try {
            co_await workspace->historySaved();
        } catch (const CancelledError &) {
            co_return;
        } catch (...) {
            if (workspace)
                workspace->setMediaQueueError(tessary::errorMessage(std::current_exception()));
            co_return;
        }
        if (!workspace || workspace->indexOfJob(job.id) < 0)
            co_return;
        QList<MediaImageJob> jobs = workspace->m_queueJobs;
        jobs.removeIf([&](const MediaImageJob &stored) { return stored.id == job.id; });
        workspace->setQueueJobs(jobs);
        if (!workspace->saveQueue())
            workspace->setQueueJobs(workspace->m_queueJobs + QList<MediaImageJob>{job});
    });
}

void ImageGenerationViewModel::notePrivateImage(const QUuid &imageID)
{
    if (!m_savedGalleryState)
        return;
    if (m_savedPrivateImageIDs.contains(imageID)) {
        Q_EMIT fieldChanged(ImageWorkspaceField::savedPrivateImageIDs);
        return;
    }
    QSet<QUuid> ids = m_savedPrivateImageIDs;
    ids.insert(imageID);
    setSavedPrivateImageIDs(ids);
}

} // namespace tessary
