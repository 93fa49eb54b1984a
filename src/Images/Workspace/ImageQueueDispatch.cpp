// Generate and the persistent queue: readiness, admission, the save that comes before every
// start, two-lane dispatch, the three run paths' starts, cancelling and abandoning.

#include "ImageGenerationViewModel.h"
#include "CloudMediaScheduler.h"
#include "ImageCloudBatchRun.h"
#include "DetachedTask.h"
#include "MediaQueueError.h"
#include "ProviderRegistry.h"
#include "ProviderRouter.h"
#include "ProviderSettingsStore.h"
#include "TessaryError.h"

#include <QRegularExpression>

#include <algorithm>

namespace tessary {

namespace {

const QString flux3KleinID = QStringLiteral("flux3-klein");
// Shown by runConfirmedStop when stopLocalImageJobs throws. The stop's ID stays set at that point,
// so the local lane remains closed until a later stop is confirmed.
const QString unconfirmedStopMessage =
    QStringLiteral("The renderer has not confirmed that it stopped. Queued batches are kept. Choose Retry Stop "
                   "Current Batch before continuing.");
const QString providerUnavailableMessage =
    QStringLiteral("The captured provider is unavailable. Resume Queue after restoring provider settings.");

// saveQueue compares the shown error with this text to decide whether a later good save may clear
// it, so the text must come out the same on each call.
QString saveFailedText()
{
    return MediaQueueError(MediaQueueError::Case::saveFailed).message();
}

// On-device batches share the one local lane.
bool isLocalLane(const MediaImageJob &job)
{
    // A job without a model takes the bridge path, so it counts as local too.
    return !job.model || isOnDevice(job.model->id.providerID());
}

// An empty coroutine for the start lambdas: when no run function is configured, the task simply
// finishes instead of calling an empty function.
QCoro::Task<> noRun()
{
    co_return;
}

// Only the first request of the batch is read. A step count below 1 is stored as no value: 0 gives
// nullopt, 4 gives 4.
std::optional<SubmittedImageSettings> submittedSettingsOf(const QList<MediaImageRequest> &requests)
{
    if (requests.isEmpty())
        return std::nullopt;
    const MediaImageRequest &first = requests.first();
    return SubmittedImageSettings{first.size,
                                  first.steps >= 1 ? std::optional<std::int64_t>(first.steps) : std::nullopt};
}

std::optional<SubmittedImageSettings> submittedSettingsOf(const ImageGenerationRequest &request)
{
    return SubmittedImageSettings{request.size,
                                  request.steps >= 1 ? std::optional<std::int64_t>(request.steps) : std::nullopt};
}

// Id128 leaves out braces and hyphens, so the result is 32 lowercase hex digits.
QString newBridgeJobID()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower();
}

} // namespace

// Returns -1 for an unknown ID. The index holds only until m_queueJobs changes, so look it up
// again after jobs are added or removed.
qsizetype ImageGenerationViewModel::indexOfJob(const QUuid &jobID) const
{
    for (qsizetype i = 0; i < m_queueJobs.size(); ++i) {
        if (m_queueJobs[i].id == jobID)
            return i;
    }
    return -1;
}

// Readiness.

bool ImageGenerationViewModel::canGenerate() const
{
    // With a registry the selection must resolve to a provider model; without one it must resolve
    // to a local model.
    if (m_configuration.providerRegistry) {
        if (!selectedProviderModel())
            return false;
    } else if (!localModel()) {
        return false;
    }
    // No setup at all also passes. That is the normal answer for a cloud selection, which has
    // nothing to install.
    if (const std::optional<LocalImageModelSetup> setup = localModelSetup();
        setup && setup->step != LocalImageModelSetup::Step::ready)
        return false;
    if (!isSeedValid())
        return false;
    return !m_prompt.trimmed().isEmpty();
}

bool ImageGenerationViewModel::isLocalSelection() const
{
    // Reads the provider from the chosen ID alone, so a local choice still counts as local while
    // its descriptor cannot be found.
    if (m_configuration.providerRegistry)
        return m_selectedProviderModelID && m_selectedProviderModelID->providerID() == ProviderID::localKelvo;
    return localModel() != nullptr;
}

// No value means that the question does not apply or that no local model is resolved;
// localModelSetup then reports no setup either.
std::optional<LocalImageCacheState> ImageGenerationViewModel::selectedLocalCacheState() const
{
    if (!m_configuration.providerRegistry) {
        if (!localModel())
            return std::nullopt;
        return cacheStateOfModel(ModelID(ProviderID::localKelvo, m_selectedModelID));
    }
    const std::optional<ModelDescriptor> model = selectedProviderModel();
    if (!model || model->id.providerID() != ProviderID::localKelvo)
        return std::nullopt;
    // A local model that reports no cache state counts as not downloaded. Returning no value here
    // would make localModelSetup report nothing to do, and canGenerate would let the batch
    // through.
    if (!model->imageOptions || !model->imageOptions->cacheState)
        return LocalImageCacheState::missing;
    return model->imageOptions->cacheState;
}

// Finds the first step that still blocks a local model. The order matters: the bridge has to be
// reachable and current before its word on runtimes and cached files is used, and a model that
// cannot run is reported before its files are looked at.
std::optional<LocalImageModelSetup> ImageGenerationViewModel::localModelSetup() const
{
    using Step = LocalImageModelSetup::Step;
    if (!isLocalSelection())
        return std::nullopt;
    // While the stack status is still unknown, both bridge checks are passed over and the model's
    // own data decides.
    if (m_localStackStatus && !m_localStackStatus->bridgeIsReachable)
        return LocalImageModelSetup{Step::startBridge, {}, {}, false};
    if (m_localStackStatus && m_localStackStatus->bridgeIsOutdated)
        return LocalImageModelSetup{Step::restartBridge, {}, {}, false};
    const std::optional<LocalImageCacheState> cacheState = selectedLocalCacheState();
    if (!cacheState)
        return std::nullopt;

    QString displayName;
    // Left empty when the model says nothing about the flag, which is different from false and
    // handled separately below.
    std::optional<bool> downloadable;
    std::optional<bool> runnable;
    if (m_configuration.providerRegistry) {
        const std::optional<ModelDescriptor> model = selectedProviderModel();
        displayName = model ? model->displayName : m_selectedModelID;
        if (model && model->imageOptions) {
            downloadable = model->imageOptions->isDownloadable;
            runnable = model->imageOptions->isRunnable;
        }
    } else if (const ImageModel *model = localModel()) {
        displayName = model->label;
        downloadable = model->isDownloadable;
        runnable = model->isRunnable;
    }
    // If either flag was not reported, the bridge is treated as one that needs a restart, because
    // neither a download nor a runtime install could be chosen without both.
    if (!downloadable || !runnable)
        return LocalImageModelSetup{Step::restartBridge, {}, {}, false};
    // Comes before the cache check, so a fully cached model that cannot run is not called ready.
    // Downloadable leads to the runtime install; otherwise the setup has to happen outside the
    // app.
    if (!*runnable)
        return LocalImageModelSetup{
            *downloadable ? Step::installRuntime : Step::installedOutsideApp, displayName, {}, false};
    if (*cacheState == LocalImageCacheState::ready)
        return LocalImageModelSetup{Step::ready, {}, {}, false};
    // A download needs a model ID to ask for, so an empty ID ends up here even when the model is
    // downloadable.
    if (!*downloadable || m_selectedModelID.isEmpty())
        return LocalImageModelSetup{Step::installedOutsideApp, displayName, {}, false};
    // The last field is true when part of the model is already cached, which tells a resumed
    // download from a fresh one.
    const LocalImageModelSetup download{Step::download, displayName, m_selectedModelID,
                                        *cacheState == LocalImageCacheState::partial};
    // That model has a runtime of its own; every other one needs the shared image runtime.
    if (m_selectedModelID == flux3KleinID)
        return download;
    // Asked only when the status is known. With no status yet, the download is offered.
    if (m_localStackStatus && !m_localStackStatus->imageRuntimeIsInstalled)
        return LocalImageModelSetup{Step::installRuntime, displayName, {}, false};
    return download;
}

// An empty seed is valid. Anything else must be a plain decimal number from 0 to 4294967295, the
// range of an unsigned 32-bit integer.
bool ImageGenerationViewModel::isSeedValid() const
{
    if (m_seed.isEmpty())
        return true;
    // Checks the whole text before conversion, so spaces, letters and digits outside ASCII are
    // refused here and not left to toLongLong.
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!decimal.match(m_seed).hasMatch())
        return false;
    bool ok = false;
    const qlonglong value = m_seed.toLongLong(&ok, 10);
    // "+7" gives 7 and "-0" gives 0, both accepted. "-1" and "4294967296" convert but fall outside
    // the range, and a 30-digit number overflows and clears ok.
    return ok && value >= 0 && value <= 4'294'967'295LL;
}

// Has a value only when a model is chosen but its descriptor cannot be found; an empty selection
// gives no message.
std::optional<QString> ImageGenerationViewModel::selectedModelUnavailableMessage() const
{
    if (!m_configuration.providerRegistry || !m_selectedProviderModelID || selectedProviderModel())
        return std::nullopt;
    const ProviderID provider = m_selectedProviderModelID->providerID();
    for (const ProviderWorkspaceAvailability &availability : m_providerAvailability) {
        if (availability.providerID != provider)
            continue;
        if (availability.explanation)
            return availability.explanation;
        // The first entry for the provider decides. If it carries no explanation, the general text
        // below is used.
        break;
    }
    return QStringLiteral("Selected model is unavailable");
}

// Generate and the queue.

void ImageGenerationViewModel::generate()
{
    // The one refusal that is explained to the user here; the other checks return without setting
    // a message.
    if (const std::optional<QString> held = m_cleanupHold.refusal()) {
        setErrorMessage(*held);
        return;
    }
    if (!canGenerate() || !m_queueReadable)
        return;
    std::optional<QueuedImageWork> work = makeBatchFromForm();
    if (!work)
        return;
    MediaImageJob job = work->job;
    std::optional<std::int64_t> largest;
    // The new ordinal is one above the largest in use, and jobs without an ordinal are passed
    // over. Ordinals 2 and 5 give 6, and an empty queue gives 0.
    for (const MediaImageJob &queued : std::as_const(m_queueJobs)) {
        if (queued.ordinal && (!largest || *queued.ordinal > *largest))
            largest = queued.ordinal;
    }
    job.ordinal = largest ? *largest + 1 : 0;
    // Ties the job to the present owner of the media. runConfirmedStop compares this kind of
    // revision to tell whether the owner changed while it waited.
    job.ownershipRevision = m_mediaOwnerRevision;

    // Unsent jobs are counted as well as rows: the queue file refuses to load more than the
    // app could have written, and a job can be unsent without a row.
    const qsizetype unsent = std::count_if(m_queueJobs.begin(), m_queueJobs.end(), [](const MediaImageJob &queued) {
        return queued.state == MediaJobState::unsent;
    });
    if (unsent >= waitingCapacity)
        return;

    // Something is running or the queue is paused, so the batch joins the list instead of starting
    // directly.
    if (m_isGenerating || isQueuePaused()) {
        if (m_queuedImages.size() >= waitingCapacity)
            return;
        setQueuedImages(m_queuedImages + QList<QueuedImageGeneration>{QueuedImageGeneration::row(job)});
        setQueueJobs(m_queueJobs + QList<MediaImageJob>{job});
        // The result needs no check here: a failed write pauses the queue, and the dispatch that
        // follows saves again before it starts anything.
        saveQueue();
        // Called even while a batch renders, because a cloud batch can start beside a local one.
        startNextQueuedBatch();
        return;
    }

    setReuseUndo(std::nullopt);
    setReuseNote(std::nullopt);
    setActiveBatchCameFromQueue(false);
    setQueueJobs(m_queueJobs + QList<MediaImageJob>{job});
    // The job must be on record before it starts. If the save fails, the job gets a row instead,
    // so that it stays visible and can be resumed or removed.
    if (saveQueue())
        startBatch(job);
    else
        setQueuedImages(m_queuedImages + QList<QueuedImageGeneration>{QueuedImageGeneration::row(job)});
}

// Adding makes sense only while something runs or the queue is paused; otherwise generate starts
// the batch at once.
bool ImageGenerationViewModel::canAddToQueue() const
{
    return m_queueReadable && (m_isGenerating || isQueuePaused()) && canGenerate()
           && m_queuedImages.size() < waitingCapacity;
}

// A hold with a retry time does not count as paused, since it will go on by itself. A hold without
// one waits for the user.
bool ImageGenerationViewModel::isQueuePaused() const
{
    return m_restoredQueuePaused || (m_queueHold && !m_queueHold->retriesAt);
}

bool ImageGenerationViewModel::isRetryScheduled() const
{
    return m_queueHold && m_queueHold->retriesAt;
}

// Both reasons for the pause are cleared before the dispatch, because startNextQueuedBatch returns
// at once while m_restoredQueuePaused is set. A running batch blocks the resume.
void ImageGenerationViewModel::resumeQueue()
{
    if (!isQueuePaused() || m_isGenerating)
        return;
    setRestoredQueuePaused(false);
    clearQueueHold();
    startNextQueuedBatch();
}

// True means that a start may go ahead, not that a file was written: during private work nothing
// is written and the answer is still true. Callers must not start a batch on false.
bool ImageGenerationViewModel::saveQueue()
{
    // A queue that could not be read is not written either, since the save would replace the
    // contents that failed to load.
    if (!m_queueReadable)
        return false;
    // Private work lives in memory only, from the moment the normal queue is set aside.
    if (m_savedGalleryState || m_savedQueueJobs)
        return true;
    // The queue's file lies in the gallery's folder, on its way to the Trash.
    if (const std::optional<QString> held = m_cleanupHold.refusal()) {
        setMediaQueueError(*held);
        return false;
    }
    try {
        // Writes the whole list each time, so the caller changes m_queueJobs first and then saves.
        m_configuration.queueStore->save(m_queueJobs);
    } catch (...) {
        qWarning("Image queue not saved: %s", qUtf8Printable(tessary::errorMessage(std::current_exception())));
        setMediaQueueError(saveFailedText());
        // Pausing stops later dispatches from running into the same failure; resumeQueue lifts it.
        setRestoredQueuePaused(true);
        return false;
    }
    // Clears only the message that a failed save put there. Another one, such as the unavailable
    // provider, stays on show.
    if (m_mediaQueueError == saveFailedText())
        setMediaQueueError(std::nullopt);
    return true;
}

// Decides by the job's lane and changes nothing. An unset trackingAbandoned counts as not
// abandoned, which is why it is compared with true.
bool ImageGenerationViewModel::canStartQueuedBatch(const QUuid &batchID) const
{
    const MediaImageJob *job = nullptr;
    for (const MediaImageJob &candidate : m_queueJobs) {
        if (candidate.id == batchID && candidate.state == MediaJobState::unsent
            && candidate.trackingAbandoned != true) {
            job = &candidate;
            break;
        }
    }
    if (!job)
        return false;
    // The local lane takes one batch at a time. It is closed during a render, during a stop that
    // is not confirmed, while a retry is still waiting, and under a hold without a retry time. A
    // hold with a retry time lets the retried batch through once the retry task is gone.
    if (isLocalLane(*job)) {
        return !m_activeGenerationID && !m_activeMediaJobID && !isStoppingBatch() && !m_queueRetryTask
               && (!m_queueHold || m_queueHold->retriesAt);
    }
    // At most two cloud batches run at once, whatever the local lane is doing.
    return m_cloudMediaTasks.size() < 2;
}

// Starts as many waiting batches as the two lanes will take. Each round picks the first row that
// can start, so a blocked row does not hold up those behind it: with the local lane busy and rows
// local A, cloud B, cloud C, both B and C start and A stays. The offered set grows by one each
// round, so the loop ends.
void ImageGenerationViewModel::startNextQueuedBatch()
{
    if (m_restoredQueuePaused || !m_queueReadable || m_cleanupHold.isHeld())
        return;
    // A batch refused in this call returns to the front of the list; it is not offered again
    // until the next call.
    QSet<QUuid> offered;
    while (!m_queuedImages.isEmpty()) {
        const QueuedImageGeneration *next = nullptr;
        for (const QueuedImageGeneration &row : std::as_const(m_queuedImages)) {
            if (!offered.contains(row.id) && canStartQueuedBatch(row.id)) {
                next = &row;
                break;
            }
        }
        if (!next)
            return;
        // Copied now, because next points into the list that setQueuedImages replaces below.
        const QUuid batchID = next->id;
        const qsizetype index = indexOfJob(batchID);
        if (index < 0)
            return;
        // Written before the row leaves the list, so a failed save ends the dispatch with the row
        // still in its place.
        if (!saveQueue())
            return;
        offered.insert(batchID);
        // A copy, not a reference: startBatch changes m_queueJobs while it still uses this job.
        const MediaImageJob job = m_queueJobs.at(index);
        QList<QueuedImageGeneration> rows = m_queuedImages;
        // The row goes before the start. If startBatch refuses the batch it puts the row back
        // itself, and a row left here would end up twice in the list on the markLocalStart path.
        rows.removeIf([&](const QueuedImageGeneration &row) { return row.id == batchID; });
        setQueuedImages(rows);
        // Set for the local lane only; a cloud start leaves the flag as it is.
        if (isLocalLane(job))
            setActiveBatchCameFromQueue(true);
        startBatch(job);
    }
}

// Ends the hold together with its retry task, retry ID and attempt count, so that nothing from the
// old hold can start a batch later.
void ImageGenerationViewModel::clearQueueHold()
{
    if (m_queueRetryTask)
        m_queueRetryTask->cancel();
    setQueueRetryTask(std::nullopt);
    setQueueRetryID(std::nullopt);
    setQueueHoldAttempts(0);
    // Must be asked before the hold is dropped below, since the answer depends on it. The failure
    // display is cleared for a paused queue, and left alone when only a scheduled retry is being
    // ended.
    if (isQueuePaused()) {
        setGenerationFailure(std::nullopt);
        setGenerationDidFail(false);
        setErrorMessage(std::nullopt);
        setAccessibilityFeedback(std::nullopt);
    }
    setQueueHold(std::nullopt);
}

// Counts the rows at the time of the call, so the text has to be built again when rows change. One
// row reads "paused with 1 batch waiting", three read "paused with 3 batches waiting".
QString ImageGenerationViewModel::appendingQueuePausedNote(const ImageQueueHold &hold) const
{
    const qsizetype waiting = m_queuedImages.size();
    const QString batches =
        waiting == 1 ? QStringLiteral("1 batch") : QString::number(waiting) + QStringLiteral(" batches");
    return hold.message + QStringLiteral(" The queue is paused with ") + batches
           + QStringLiteral(" waiting. Choose Resume Queue to try again.");
}

// Starting a batch.

void ImageGenerationViewModel::startBatch(const MediaImageJob &job)
{
    // Chooses the run path: no model goes to the bridge, a model with a router goes to the cloud
    // or the router run, and a model without a router is refused and pauses the queue.
    if (!m_queueReadable)
        return;
    const std::shared_ptr<ProviderRouter> router = m_configuration.providerRouter;
    const bool localPath = !job.model || (router && job.model->id.providerID() == ProviderID::localKelvo);
    if (localPath && job.requests.isEmpty()) {
        // Capture never makes such a job, and a local run needs a request: it is ended
        // unsent instead of holding the local lane.
        updateQueueJob(indexOfJob(job.id),
                       [](MediaImageJob &stored) { stored.state = MediaJobState::cancelledBeforeSubmission; });
        saveQueue();
        return;
    }
    if (job.model && router) {
        if (job.model->id.providerID() != ProviderID::localKelvo) {
            // Does not pass through markLocalStart: the cloud path leaves the active media job
            // alone and is tracked by its task instead.
            runCloudBatch(job, router);
            return;
        }
        // On false the row and the job's old state have already been put back, so there is nothing
        // left to undo here.
        if (!markLocalStart(job))
            return;
        QList<ImageGenerationRequest> requests;
        for (const MediaImageRequest &request : job.requests)
            requests.append(request.generationRequest(false));
        runRouterBatch(*job.model, requests, job.recipe, router);
        return;
    }
    if (!job.model) {
        if (!markLocalStart(job))
            return;
        // The check for empty requests above is what makes first() valid. This path passes on one
        // request.
        runBridgeJobBatch(job.requests.first().generationRequest(bool(m_savedGalleryState)), job.recipe);
        return;
    }
    // The job stays unsent; its row goes back to the front, so every unsent job can be seen
    // and removed.
    setMediaQueueError(providerUnavailableMessage);
    // The dispatch loop reads this flag only on entry, so the same call can still offer further
    // batches; the next call stops.
    setRestoredQueuePaused(true);
    if (std::any_of(m_queuedImages.begin(), m_queuedImages.end(),
                    [&](const QueuedImageGeneration &row) { return row.id == job.id; }))
        return;
    // Behind the batches refused before it in the same dispatch, so the list keeps its order.
    qsizetype position = 0;
    // Walks past leading rows whose jobs have a model. With refused rows A and B, refusing A
    // leaves B, A; refusing B next takes it out and puts it behind A, so the list ends as A, B
    // again.
    while (position < m_queuedImages.size()) {
        const qsizetype index = indexOfJob(m_queuedImages[position].id);
        if (index < 0 || !m_queueJobs[index].model)
            break;
        ++position;
    }
    QList<QueuedImageGeneration> rows = m_queuedImages;
    rows.insert(position, QueuedImageGeneration::row(job));
    setQueuedImages(rows);
}

// Claims the local lane and records the job as submitting before any request goes out. False means
// that the save failed and everything was put back, so the caller must not start the run.
bool ImageGenerationViewModel::markLocalStart(const MediaImageJob &job)
{
    setActiveMediaJobID(job.id);
    const qsizetype index = indexOfJob(job.id);
    if (index < 0)
        return saveQueue();
    // Kept whole, so that the rollback restores the job exactly as it was and not just its state.
    const MediaImageJob before = m_queueJobs.at(index);
    updateQueueJob(index, [](MediaImageJob &stored) { stored.state = MediaJobState::submitting; });
    if (saveQueue())
        return true;
    // Undoes the claim in full: the job is unsent again, the lane is free and the row returns to
    // the front. Leaving the active ID set would keep canStartQueuedBatch refusing every local
    // batch.
    updateQueueJob(index, [&](MediaImageJob &stored) { stored = before; });
    setActiveMediaJobID(std::nullopt);
    setQueuedImages(QList<QueuedImageGeneration>{QueuedImageGeneration::row(before)} + m_queuedImages);
    return false;
}

void ImageGenerationViewModel::runCloudBatch(const MediaImageJob &job, const std::shared_ptr<ProviderRouter> &router)
{
    const QUuid revision = m_mediaOwnerRevision;
    // One task per job ID: a second start would overwrite the first handle in the map, and that
    // run could no longer be cancelled.
    if (m_cloudMediaTasks.contains(job.id))
        return;
    setIsGenerating(true);
    // A local batch that renders, stops or waits to retry keeps the progress display.
    if (!m_activeGenerationID && !isStoppingBatch() && !isRetryScheduled()) {
        setGenerationStage(ImageGenerationStage::submitting);
        setGenerationStartedAt(QDateTime::currentDateTimeUtc());
        setSubmittedSettings(submittedSettingsOf(job.requests));
    }
    const auto run = m_configuration.runs.cloud;
    // The task holds a guarded pointer and not this, because it may outlive the workspace.
    const QPointer<ImageGenerationViewModel> workspace(this);
    TaskHandle task = TaskHandle::start([run, workspace, router, job, revision](CancellationToken token) {
        return run ? run(workspace, router, job, revision, token) : noRun();
    });
    // The map is copied, changed and handed back whole, so that the change goes through the
    // setter.
    ImageWorkspaceTasks tasks = m_cloudMediaTasks;
    tasks.insert(job.id, task);
    setCloudMediaTasks(tasks);
}

// Clears the last batch's result, preview and failure before a local run. Call it before the new
// run's values are set.
void ImageGenerationViewModel::resetRunState()
{
    setProgress(std::nullopt);
    setPreviewURL(std::nullopt);
    setOutputURL(std::nullopt);
    setPreviewImageData(std::nullopt);
    setOutputImageData(std::nullopt);
    setErrorMessage(std::nullopt);
    setAccessibilityFeedback(std::nullopt);
    setGenerationFailure(std::nullopt);
    setGenerationDidFail(false);
}

// Starts a local batch through the router. Its requests share one cancellation object, so a single
// cancel stops the whole batch.
void ImageGenerationViewModel::runRouterBatch(const ModelDescriptor &model, QList<ImageGenerationRequest> requests,
                                              const GeneratedImageRecipe &recipe,
                                              const std::shared_ptr<ProviderRouter> &router)
{
    if (requests.isEmpty())
        return;
    const auto cancellation = std::make_shared<ImageGenerationCancellation>();
    const bool isPrivate = bool(m_savedGalleryState);
    for (ImageGenerationRequest &request : requests) {
        // An ID that the request already has is kept; only local requests without one get a new
        // ID.
        if (!request.jobID && model.id.providerID() == ProviderID::localKelvo)
            request.jobID = newBridgeJobID();
        // Private mode can turn this on but not off: a request that was already ephemeral stays
        // so.
        request.ephemeral = request.ephemeral || isPrivate;
        request.cancellation = cancellation;
    }
    resetRunState();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    setIsGenerating(true);
    setGenerationStage(ImageGenerationStage::submitting);
    setGenerationStartedAt(now);
    setSubmittedSettings(submittedSettingsOf(requests.first()));
    setGenerationLastContactAt(now);
    // A count is shown only for two or more requests: four give 1 of 4, a single one gives none.
    setBatchProgress(requests.size() >= 2 ? std::optional<ImageBatchProgress>(ImageBatchProgress{1, requests.size()})
                                          : std::nullopt);
    const QUuid generationID = QUuid::createUuid();
    // Set before the task starts, because the check after the start compares against it to see
    // whether the run is still the active one.
    setActiveGenerationID(generationID);
    setActiveCancellation(cancellation);

    const auto run = m_configuration.runs.router;
    const QPointer<ImageGenerationViewModel> workspace(this);
    const TaskHandle task =
        TaskHandle::start([run, workspace, router, model, requests, recipe, generationID](CancellationToken token) {
            return run ? run(workspace, router, model, requests, recipe, generationID, token) : noRun();
        });
    // A run can end before its start returns; its end has cleared the task already.
    if (m_activeGenerationID == generationID)
        setGenerationTask(task);
}

// Starts a single bridge job without the router. It sets no shared cancellation object, so
// cancelCurrentBatch cancels the task itself and stops the renderer through the job ID.
void ImageGenerationViewModel::runBridgeJobBatch(const ImageGenerationRequest &submitted,
                                                 const GeneratedImageRecipe &recipe)
{
    const ImageGenerationRequest request = submitted.jobID ? submitted : submitted.withJobID(newBridgeJobID());
    resetRunState();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    setIsGenerating(true);
    setGenerationStage(ImageGenerationStage::submitting);
    setGenerationStartedAt(now);
    setSubmittedSettings(submittedSettingsOf(request));
    setGenerationLastContactAt(now);
    const QUuid generationID = QUuid::createUuid();
    setActiveGenerationID(generationID);
    // This is the ID that cancelCurrentBatch hands to the confirmed stop. The router run sets none
    // and relies on its shared cancellation.
    setActiveJobID(request.jobID);

    const auto run = m_configuration.runs.bridgeJob;
    const QPointer<ImageGenerationViewModel> workspace(this);
    const std::shared_ptr<KelvoImageJobServing> service = m_configuration.service;
    const TaskHandle task =
        TaskHandle::start([run, workspace, service, request, recipe, generationID](CancellationToken token) {
            return run ? run(workspace, service, request, recipe, generationID, token) : noRun();
        });
    // As in runRouterBatch, a run that ended during the start must not leave its finished task
    // behind as the active one.
    if (m_activeGenerationID == generationID)
        setGenerationTask(task);
}

// Cancelling.

bool ImageGenerationViewModel::isStoppingBatch() const
{
    // True from the first cancel until the stop is confirmed. The ID with a task means a stop
    // under way; the ID without a task means an unconfirmed stop that waits for a retry.
    return bool(m_cancellationTaskID);
}

// Takes the row away and marks the job as cancelled, but keeps the job in the queue. A job that
// was already sent is not changed.
void ImageGenerationViewModel::cancelHeldBatch(const QUuid &batchID)
{
    QList<QueuedImageGeneration> rows = m_queuedImages;
    rows.removeIf([&](const QueuedImageGeneration &row) { return row.id == batchID; });
    setQueuedImages(rows);
    for (qsizetype i = 0; i < m_queueJobs.size(); ++i) {
        const MediaImageJob &job = m_queueJobs[i];
        if (job.id == batchID && job.state == MediaJobState::unsent && job.trackingAbandoned != true) {
            updateQueueJob(i, [](MediaImageJob &stored) { stored.state = MediaJobState::cancelledBeforeSubmission; });
            break;
        }
    }
    saveQueue();
    // With no rows left there is nothing to resume, so the pause is lifted.
    if (m_queuedImages.isEmpty())
        setRestoredQueuePaused(false);
}

// Handles three cases in turn: only cloud work, a batch that waits for its retry, and a local
// batch that runs or whose stop was not confirmed. The last one hands over to runConfirmedStop,
// and the local lane stays closed until that succeeds.
void ImageGenerationViewModel::cancelCurrentBatch()
{
    // Cloud work only: each task ends on its own; unsent batches come back paused.
    if (!m_activeGenerationID && !isStoppingBatch() && !m_cloudMediaTasks.isEmpty()) {
        for (const TaskHandle &task : std::as_const(m_cloudMediaTasks))
            task.cancel();
        return;
    }
    // A hold keeps its retry time while the retried batch starts again: that batch is stopped
    // like any running one.
    if (m_queueHold && m_queueHold->retriesAt && !m_activeGenerationID) {
        // Read before clearQueueHold, which drops the hold that contains it.
        const QUuid held = m_queueHold->batchID;
        clearQueueHold();
        cancelHeldBatch(held);
        // Cloud batches may still run beside the cancelled one, so the flag follows their tasks.
        setIsGenerating(!m_cloudMediaTasks.isEmpty());
        setGenerationStage(std::nullopt);
        setAccessibilityFeedback(ImageGenerationAccessibilityFeedback::cancelled());
        startNextQueuedBatch();
        return;
    }
    if (!m_isGenerating)
        return;
    // A second cancel during a stop does nothing. After an unconfirmed stop the task is gone while
    // the ID remains, so the call goes on from here and tries again.
    if (isStoppingBatch() && m_cancellationTask)
        return;

    const std::shared_ptr<KelvoImageJobServing> canceller =
        m_activeJobCanceller ? m_activeJobCanceller : m_configuration.service;
    QStringList jobIDs;
    // On a retry the IDs come from the earlier attempt, since that attempt already cleared
    // m_activeJobID.
    if (m_pendingCancellationJobIDs)
        jobIDs = *m_pendingCancellationJobIDs;
    else if (m_activeJobID)
        jobIDs = {*m_activeJobID};
    // Taken before the members are cleared below: the stop still needs the task to wait for, the
    // job to remove and the revision to compare.
    const std::optional<TaskHandle> generationTask = m_generationTask;
    const std::optional<QUuid> mediaJobID = m_activeMediaJobID;
    const QUuid revision = m_mediaOwnerRevision;

    setActiveMediaJobID(std::nullopt);
    const QUuid stopID = QUuid::createUuid();
    // Set before the active generation is cleared. From here isStoppingBatch keeps the local lane
    // closed in its place.
    setCancellationTaskID(stopID);
    // Kept until the stop is confirmed, so that a retry knows which jobs to stop.
    setPendingCancellationJobIDs(jobIDs);
    setActiveGenerationID(std::nullopt);
    setActiveJobID(std::nullopt);
    // One of the two: the shared token ends the render and its bridge jobs itself.
    if (m_activeCancellation)
        m_activeCancellation->cancel();
    else if (m_generationTask)
        m_generationTask->cancel();
    setActiveCancellation(nullptr);
    setGenerationTask(std::nullopt);

    setBatchProgress(std::nullopt);
    setGenerationStage(ImageGenerationStage::cancelling);
    setProgress(std::nullopt);
    setPreviewURL(std::nullopt);
    setPreviewImageData(std::nullopt);
    setGenerationLastContactAt(QDateTime::currentDateTimeUtc());
    setErrorMessage(std::nullopt);

    setCancellationTask(TaskHandle::start([workspace = QPointer<ImageGenerationViewModel>(this), jobIDs, canceller,
                                           generationTask, stopID, mediaJobID, revision](CancellationToken) {
        return runConfirmedStop(workspace, jobIDs, canceller, generationTask, stopID, mediaJobID, revision);
    }));
}

// Asks for the bridge jobs to be stopped, waits for the render task to end, and only then frees
// the local lane and dispatches the next batch. It is static and works on copies, because the
// workspace can go away during either wait.
QCoro::Task<> ImageGenerationViewModel::runConfirmedStop(QPointer<ImageGenerationViewModel> workspace,
                                                         QStringList jobIDs,
                                                         std::shared_ptr<KelvoImageJobServing> canceller,
                                                         std::optional<TaskHandle> generationTask, QUuid stopID,
                                                         std::optional<QUuid> mediaJobID, QUuid revision)
{
    bool confirmed = true;
    // Without job IDs, as for a router run, there is nothing to confirm and only the wait for the
    // render task remains.
    if (!jobIDs.isEmpty()) {
        try {
            co_await stopLocalImageJobs(jobIDs, canceller);
        } catch (...) {
            // Anything but a confirmation leaves the renderer possibly running.
            confirmed = false;
        }
    }
    // Skipped after a failed stop, since the renderer may still be running and the user must be
    // told at once.
    if (confirmed && generationTask)
        co_await generationTask->waitFinished();
    // The workspace may have been destroyed during the waits, or another stop may have taken over;
    // either way this one must change nothing.
    if (!workspace || workspace->m_cancellationTaskID != stopID)
        co_return;
    ImageGenerationViewModel &model = *workspace;
    if (!confirmed) {
        // Only the task is cleared. The stop's ID and the pending job IDs stay, which keeps the
        // lane closed and lets cancelCurrentBatch retry.
        model.setCancellationTask(std::nullopt);
        model.setErrorMessage(unconfirmedStopMessage);
        // The retry takes the batch's job from here, so a stop confirmed later still
        // removes it instead of leaving it half-started in the queue.
        // Private mode may have set the queue aside, or brought it back, meanwhile.
        const auto holds = [&](const QList<MediaImageJob> &jobs) {
            return std::any_of(jobs.begin(), jobs.end(),
                               [&](const MediaImageJob &job) { return job.id == *mediaJobID; });
        };
        // The test of mediaJobID comes first because holds dereferences it.
        if (mediaJobID && !model.m_activeMediaJobID
            && (model.m_mediaOwnerRevision == revision || holds(model.m_queueJobs)
                || holds(model.m_savedQueueJobs.value_or(QList<MediaImageJob>{}))))
            model.setActiveMediaJobID(mediaJobID);
        co_return;
    }
    model.setCancellationTask(std::nullopt);
    model.setCancellationTaskID(std::nullopt);
    model.setPendingCancellationJobIDs(std::nullopt);
    model.setActiveJobCanceller(nullptr);
    // The stopped batch's job goes wherever it is now: a stop confirmed after private mode
    // ended finds it back in the normal queue, under another owner revision, and nothing
    // would ever run it again.
    if (mediaJobID && model.m_activeMediaJobID != mediaJobID) {
        const qsizetype index = model.indexOfJob(*mediaJobID);
        if (index >= 0) {
            QList<MediaImageJob> jobs = model.m_queueJobs;
            jobs.removeAt(index);
            model.setQueueJobs(jobs);
            model.saveQueue();
        }
    }
    if (mediaJobID && model.m_savedQueueJobs) {
        // Private mode set the queue aside while this batch ran: it must not come back as a
        // half-started job that nothing runs.
        QList<MediaImageJob> saved = *model.m_savedQueueJobs;
        // The change flag is set only when a job was really taken out of the set-aside queue.
        if (saved.removeIf([&](const MediaImageJob &job) { return job.id == *mediaJobID; }) > 0) {
            model.setSavedQueueJobs(saved);
            model.m_savedQueueChanged = true;
        }
    }
    model.setIsGenerating(!model.m_cloudMediaTasks.isEmpty());
    model.setGenerationStage(std::nullopt);
    model.setGenerationStartedAt(std::nullopt);
    model.setQueueHold(std::nullopt);
    model.setQueueHoldAttempts(0);
    model.setAccessibilityFeedback(ImageGenerationAccessibilityFeedback::cancelled());
    // Comes last: with the stop's ID or the hold still in place, canStartQueuedBatch could refuse
    // the next local batch.
    model.startNextQueuedBatch();
}

// Gives up on a job that no task follows any more. Depending on its state the record is removed,
// or kept and marked as abandoned while its cloud place is released.
void ImageGenerationViewModel::abandonCloudTracking(const QUuid &jobID)
{
    if (m_cloudMediaTasks.contains(jobID))
        return;
    const qsizetype index = indexOfJob(jobID);
    if (index < 0)
        return;
    const MediaImageJob before = m_queueJobs.at(index);
    // An interrupted local render holds no cloud place and can never be looked up: once the user
    // has confirmed that its render stopped, its record goes.
    const bool interruptedLocal =
        !isCloudImageJob(before) && m_activeMediaJobID != jobID && before.results.isEmpty()
        && (before.state == MediaJobState::submitting || before.state == MediaJobState::accepted
            || before.state == MediaJobState::ambiguous);
    // A job that holds no place any more (failed, or abandoned once already) would stay listed
    // for ever: it is removed instead.
    if (before.state == MediaJobState::failed || before.trackingAbandoned == true || interruptedLocal) {
        QList<MediaImageJob> jobs = m_queueJobs;
        jobs.removeAt(index);
        setQueueJobs(jobs);
        // Puts the job back where it was when the save fails. For index 2 that is the first two
        // jobs, this one, then the rest.
        if (!saveQueue())
            setQueueJobs(m_queueJobs.mid(0, index) + QList<MediaImageJob>{before} + m_queueJobs.mid(index));
        return;
    }
    // Without a task ID for the current request there is nothing to release. With one ID,
    // nextRequest 0 goes on and 1 returns.
    if (before.nextRequest >= before.taskIDs.size())
        return;
    // The mark is saved before the release begins; if that save fails, the job is restored and
    // nothing is released.
    updateQueueJob(index, [](MediaImageJob &job) { job.trackingAbandoned = true; });
    if (!saveQueue()) {
        updateQueueJob(index, [&](MediaImageJob &job) { job = before; });
        return;
    }
    // Runs on its own with a copy of the job as it was before the mark.
    startDetached(releaseCloudSlot(before));
}

void ImageGenerationViewModel::removeQueuedImage(const QUuid &batchID)
{
    // Worked out before anything changes, because clearQueueHold removes the hold that it reads.
    const bool heldForRetry = m_queueHold && m_queueHold->retriesAt && m_queueHold->batchID == batchID;
    cancelHeldBatch(batchID);
    if (heldForRetry) {
        clearQueueHold();
        setIsGenerating(!m_cloudMediaTasks.isEmpty());
        setGenerationStage(std::nullopt);
    } else if (m_queueHold && !m_queueHold->retriesAt) {
        // Removing a row changes the number in the pause message, so the text is built again. With
        // no row left the hold goes too.
        if (m_queuedImages.isEmpty())
            clearQueueHold();
        else
            setErrorMessage(appendingQueuePausedNote(*m_queueHold));
    }
    startNextQueuedBatch();
}

// Puts a failure on show, recording both the model that failed and the one selected now, as these
// can differ. It leaves m_isGenerating, the queue and the hold to the caller.
void ImageGenerationViewModel::failGeneration(const std::exception_ptr &error, const QString &message,
                                              const ModelID &model)
{
    setGenerationFailure(GenerationFailure{GenerationFailure::causeOf(error), model, currentModelID()});
    setErrorMessage(message);
    setGenerationDidFail(true);
    setGenerationStage(std::nullopt);
    setAccessibilityFeedback(ImageGenerationAccessibilityFeedback::failed(message));
    setProgress(std::nullopt);
}

// Falls back in steps: the local name, then the display name of a listed provider model, then the
// bare identifier, so a recipe keeps a label after its model has left the list.
QString ImageGenerationViewModel::recipeModelLabel(const GeneratedImageRecipe::Model &model) const
{
    if (const QString *local = model.localName())
        return *local;
    // Relies on the recipe's model having a provider model whenever it has no local name.
    const ModelID &id = *model.providerModel();
    for (const ModelDescriptor &descriptor : m_providerModels) {
        if (descriptor.id == id)
            return descriptor.displayName;
    }
    return id.modelIdentifier();
}

std::optional<GeneratedImageRecipe> ImageGenerationViewModel::recipeForImage(const QUuid &imageID) const
{
    const auto found = m_recipesByImageID.constFind(imageID);
    if (found == m_recipesByImageID.constEnd())
        return std::nullopt;
    return *found;
}

void ImageGenerationViewModel::dismissUnresolvedDownload()
{
    setUnresolvedDownloadedModelID(std::nullopt);
}

} // namespace tessary
