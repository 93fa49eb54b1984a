// Private mode in the image workspace: the normal history, form and queue are set aside on
// entry and put back on leaving; what is made meanwhile lives in memory only.

#include "ImageGenerationViewModel.h"
#include "ImageUpscaleController.h"
#include "ProviderSettingsStore.h"

#include <utility>

namespace tessary {

namespace {

// The task ids of the cloud requests these jobs may still have running at a provider.
QSet<QUuid> openCloudTaskIDs(const QList<MediaImageJob> &jobs)
{
    QSet<QUuid> open;
    for (const MediaImageJob &job : jobs) {
        if (!job.model || isOnDevice(job.model->id.providerID()) || job.trackingAbandoned == true)
            continue;
        const bool inFlight = job.state == MediaJobState::submitting || job.state == MediaJobState::accepted
                              || job.state == MediaJobState::ambiguous || !job.results.isEmpty();
        if (inFlight && job.nextRequest >= 0 && job.nextRequest < job.taskIDs.size())
            open.insert(job.taskIDs.at(job.nextRequest));
    }
    return open;
}

} // namespace

void ImageGenerationViewModel::clearRecreationImage()
{
    setRecreationAnalysisID(std::nullopt);
    if (m_recreationAnalysisTask) {
        m_recreationAnalysisTask->cancel();
        setRecreationAnalysisTask(std::nullopt);
    }
    setRecreationImage(std::nullopt);
    setRecreationPrompt(QString());
    setRecreationAnalysisError(std::nullopt);
    setIsAnalyzingRecreationImage(false);
}

void ImageGenerationViewModel::cancelAuxiliaryWork()
{
    // The running upscale's results belong to the old session and are dropped.
    m_upscaleController->renewSession();
    cancelPromptRewrite();
    clearRecreationImage();
    setPromptBeforeEnhancement(std::nullopt);
    setEnhancedPrompt(std::nullopt);
    setPromptEnhancementError(std::nullopt);
    setPromptEnhancementNote(std::nullopt);
    setPromptRewriteKind(std::nullopt);
    setPromptSteerDirection(QString());
}

void ImageGenerationViewModel::enterPrivateMode()
{
    if (m_savedGalleryState)
        return;
    cancelAuxiliaryWork();
    setSavedQueueJobs(m_queueJobs);
    m_savedQueueChanged = false;

    const bool retryWasScheduled = isRetryScheduled();
    clearQueueHold();
    if (retryWasScheduled) {
        setIsGenerating(false);
        setActiveMediaJobID(std::nullopt);
    }
    // The set-aside cloud jobs keep their state; their results are checked again after.
    for (const TaskHandle &task : std::as_const(m_cloudMediaTasks))
        task.cancel();
    setCloudMediaTasks({});
    const auto settleIdle = [this] {
        if (!m_activeGenerationID && !m_cancellationTaskID)
            setIsGenerating(false);
    };
    settleIdle();
    // Progress and results of the set-aside jobs are no longer written.
    setMediaOwnerRevision(QUuid::createUuid());
    if (m_isGenerating) {
        // A stop confirmed at once dispatches the next waiting batch: none of the set-aside
        // ones may start.
        setRestoredQueuePaused(true);
        cancelCurrentBatch();
    }
    setQueueJobs({});
    setQueuedImages({});
    setRestoredQueuePaused(false);
    settleIdle();

    // What is set aside is the whole history.
    restoreHistory();
    setSavedGalleryState(
        SavedImageGalleryState{m_generatedImages, m_recipesByImageID, formSnapshot(), m_browserSelection});
    setGeneratedImages({});
    setRecipesByImageID({});
    setSavedPrivateImageIDs({});
    setReuseUndo(std::nullopt);
    setReuseNote(std::nullopt);
    syncDisplayedImage();
}

void ImageGenerationViewModel::leavePrivateMode()
{
    if (!m_savedGalleryState)
        return;
    const SavedImageGalleryState saved = *m_savedGalleryState;
    cancelAuxiliaryWork();

    // Requests that may still run at a provider keep their scheduler places until the user
    // abandons their tracking.
    setDetachedPrivateTasks(m_detachedPrivateTasks + openCloudTaskIDs(m_queueJobs));
    for (const TaskHandle &task : std::as_const(m_cloudMediaTasks))
        task.cancel();
    setCloudMediaTasks({});
    discardUnsentQueuedWork();
    if (m_isGenerating)
        cancelCurrentBatch();
    setMediaOwnerRevision(QUuid::createUuid());
    setSavedGalleryState(std::nullopt);

    setQueueJobs(m_savedQueueJobs.value_or(QList<MediaImageJob>{}));
    setSavedQueueJobs(std::nullopt);
    QList<QueuedImageGeneration> rows;
    for (const MediaImageJob &job : std::as_const(m_queueJobs)) {
        if (job.state == MediaJobState::unsent && job.trackingAbandoned != true)
            rows.append(QueuedImageGeneration::row(job));
    }
    setQueuedImages(rows);
    // The normal queue never resumes by itself: the user chooses Resume Queue.
    setRestoredQueuePaused(!rows.isEmpty());
    if (std::exchange(m_savedQueueChanged, false))
        saveQueue();
    // A local batch set aside while it ran comes back with no run: it can only be reported.
    setIsGenerating(m_activeGenerationID || m_cancellationTaskID || !m_cloudMediaTasks.isEmpty());

    setGeneratedImages(saved.images);
    setRecipesByImageID(saved.recipes);
    setSavedPrivateImageIDs({});
    setReuseUndo(saved.form);
    setReuseUndoBrowserSelection(saved.browserSelection);
    undoReuse();
    // A model from the model browser comes back with the default it left alone, also when
    // the private session ended on that same model.
    if (saved.browserSelection && m_selectedProviderModelID == saved.browserSelection->model
        && m_browserSelection != saved.browserSelection) {
        if (ProviderSettingsStore *settings = providerSettings())
            settings->setSelectedImageModel(saved.browserSelection->defaultWhenChosen);
        setBrowserSelection(saved.browserSelection);
    }
    syncDisplayedImage();
}

std::optional<QString> ImageGenerationViewModel::privateModeDiscardDescription() const
{
    if (!m_savedGalleryState)
        return std::nullopt;
    const auto count =
        std::count_if(m_generatedImages.begin(), m_generatedImages.end(),
                      [this](const GeneratedImage &image) { return !m_savedPrivateImageIDs.contains(image.id); });
    if (count == 0)
        return std::nullopt;
    return count == 1 ? QStringLiteral("1 image") : QString::number(count) + QStringLiteral(" images");
}

} // namespace tessary
