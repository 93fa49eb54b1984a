// The image history: written back after changes, deleted and cleared, erased for the data
// cleanup, and the results of batches filed into it in batch order exactly once.

#include "ImageGenerationViewModel.h"
#include "CloudMediaScheduler.h"
#include "FreedMemory.h"
#include "ImageGalleryFileStore.h"
#include "ImageGalleryStorageError.h"
#include "ImageUpscaleController.h"
#include "InferenceError.h"
#include "MediaQueueError.h"
#include "ProviderSettingsStore.h"
#include "TessaryError.h"

namespace tessary {

namespace {

const QString historyNotSavedPrefix =
    QStringLiteral("The image is available now, but its history could not be saved. ");

// Whether image a goes before image b in the history (newest first): the later capture
// first, then request and result order within a batch, then batch ids as text.
bool goesBefore(const MediaImageOrder &a, const MediaImageOrder &b)
{
    if (a.capturedAt != b.capturedAt)
        return a.capturedAt > b.capturedAt;
    if (a.batchID == b.batchID) {
        if (a.requestOrdinal != b.requestOrdinal)
            return a.requestOrdinal < b.requestOrdinal;
        return a.resultOrdinal < b.resultOrdinal;
    }
    return a.batchID.toString(QUuid::WithoutBraces).toUpper() < b.batchID.toString(QUuid::WithoutBraces).toUpper();
}

bool containsImage(const QList<GeneratedImage> &images, const QUuid &id)
{
    return std::any_of(images.begin(), images.end(), [&](const GeneratedImage &image) { return image.id == id; });
}

// Only a damaged history that the store set aside may be replaced by what this run holds.
bool historyWasSetAside(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ImageGalleryStorageError &storage) {
        return storage.errorCase() == ImageGalleryStorageError::Case::corruptManifest
               || storage.errorCase() == ImageGalleryStorageError::Case::imageTooLarge;
    } catch (...) {
        return false;
    }
}

} // namespace

QList<ImageGalleryEntry> ImageGenerationViewModel::historyEntries() const
{
    QList<ImageGalleryEntry> entries;
    entries.reserve(m_generatedImages.size());
    for (const GeneratedImage &image : m_generatedImages) {
        const auto recipe = m_recipesByImageID.constFind(image.id);
        if (recipe != m_recipesByImageID.constEnd())
            entries.append(ImageGalleryEntry{image, *recipe});
    }
    return entries;
}

void ImageGenerationViewModel::applyHistory(const QList<ImageGalleryEntry> &entries)
{
    QList<GeneratedImage> images;
    ImageRecipesByID recipes;
    for (const ImageGalleryEntry &entry : entries) {
        images.append(entry.image);
        recipes.insert(entry.image.id, entry.recipe);
    }
    setGeneratedImages(images);
    setRecipesByImageID(recipes);
    syncDisplayedImage();
}

void ImageGenerationViewModel::restoreHistory()
{
    if (m_galleryDidLoad || m_savedGalleryState)
        return;
    // Read at most once per run, whatever the outcome.
    setGalleryDidLoad(true);
    QList<ImageGalleryEntry> entries;
    try {
        entries = m_configuration.galleryStore->load();
    } catch (...) {
        const QString reason = tessary::errorMessage(std::current_exception());
        if (!historyWasSetAside(std::current_exception()))
            m_historyWriteRefusal = reason;
        setErrorMessage(QStringLiteral("Image history could not be restored. ") + reason);
        return;
    }
    applyHistory(entries);
    // The read's buffers of a large history are gone; their pages go back too.
    entries.clear();
    returnFreedMemory();
}

void ImageGenerationViewModel::saveHistory()
{
    if (m_savedGalleryState)
        return;
    if (const std::optional<QString> held = m_cleanupHold.refusal()) {
        setErrorMessage(historyNotSavedPrefix + *held);
        return;
    }
    if (m_historyWriteRefusal) {
        setErrorMessage(historyNotSavedPrefix + *m_historyWriteRefusal);
        return;
    }
    try {
        m_configuration.galleryStore->save(historyEntries());
        // The file store drops what it cannot keep; the workspace shows what it now holds.
        if (dynamic_cast<ImageGalleryFileStore *>(m_configuration.galleryStore.get()))
            applyHistory(m_configuration.galleryStore->load());
    } catch (...) {
        setErrorMessage(historyNotSavedPrefix + tessary::errorMessage(std::current_exception()));
    }
}

void ImageGenerationViewModel::deleteImages(const QSet<QUuid> &imageIDs)
{
    if (std::none_of(m_generatedImages.begin(), m_generatedImages.end(),
                     [&](const GeneratedImage &image) { return imageIDs.contains(image.id); }))
        return;
    QList<GeneratedImage> images = m_generatedImages;
    images.removeIf([&](const GeneratedImage &image) { return imageIDs.contains(image.id); });
    ImageRecipesByID recipes = m_recipesByImageID;
    for (const QUuid &id : imageIDs)
        recipes.remove(id);
    setGeneratedImages(images);
    setRecipesByImageID(recipes);
    syncDisplayedImage();
    saveHistory();
}

void ImageGenerationViewModel::clearImages()
{
    m_generatedImages.clear();
    Q_EMIT fieldChanged(ImageWorkspaceField::generatedImages);
    m_recipesByImageID.clear();
    Q_EMIT fieldChanged(ImageWorkspaceField::recipesByImageID);
    setPreviewURL(std::nullopt);
    setOutputURL(std::nullopt);
    setPreviewImageData(std::nullopt);
    setOutputImageData(std::nullopt);
    setProgress(std::nullopt);
    setGenerationStage(std::nullopt);
    setGenerationStartedAt(std::nullopt);
    setSubmittedSettings(std::nullopt);
    setGenerationDidFail(false);
    setGenerationFailure(std::nullopt);
    setAccessibilityFeedback(std::nullopt);
}

void ImageGenerationViewModel::discardUnsentQueuedWork(bool savesQueue)
{
    setQueuedImages({});
    QList<MediaImageJob> jobs = m_queueJobs;
    jobs.removeIf(
        [](const MediaImageJob &job) { return job.state == MediaJobState::unsent && job.trackingAbandoned != true; });
    setQueueJobs(jobs);
    setRestoredQueuePaused(false);
    if (savesQueue)
        saveQueue();
    if (isRetryScheduled()) {
        setIsGenerating(false);
        setGenerationStage(std::nullopt);
    }
    clearQueueHold();
}

void ImageGenerationViewModel::eraseAllImageData()
{
    // The queue file lies in the gallery's folder and goes with it: saved now, it would bring
    // the folder back, or send a second one to the Trash.
    discardUnsentQueuedWork(false);
    cancelCurrentBatch();
    m_configuration.galleryStore->removeAll();

    QSet<QUuid> detached = m_detachedPrivateTasks;
    for (const MediaImageJob &job : std::as_const(m_queueJobs)) {
        if (!job.model || isOnDevice(job.model->id.providerID()))
            continue;
        const bool inFlight = job.state == MediaJobState::submitting || job.state == MediaJobState::accepted
                              || job.state == MediaJobState::ambiguous || !job.results.isEmpty();
        if (inFlight && job.nextRequest >= 0 && job.nextRequest < job.taskIDs.size())
            detached.insert(job.taskIDs.at(job.nextRequest));
    }
    setDetachedPrivateTasks(detached);
    for (const TaskHandle &task : std::as_const(m_cloudMediaTasks))
        task.cancel();
    setCloudMediaTasks({});
    // Results that still arrive belong to the old owner and are not filed.
    setMediaOwnerRevision(QUuid::createUuid());
    setQueueJobs({});
    setSavedQueueJobs(std::nullopt);
    clearImages();
    // The history set aside for private mode was erased as well: leaving must not bring it back.
    if (m_savedGalleryState)
        setSavedGalleryState(
            SavedImageGalleryState{{}, {}, m_savedGalleryState->form, m_savedGalleryState->browserSelection});
    // The erased history may be replaced from now on.
    m_historyWriteRefusal.reset();
    setErrorMessage(std::nullopt);
}

void ImageGenerationViewModel::setHeldByCleanup(bool held)
{
    m_cleanupHold.setHeld(held);
    if (held)
        return;
    if (m_mediaQueueError == m_cleanupHold.refusalText())
        setMediaQueueError(std::nullopt);
    if (m_errorMessage == m_cleanupHold.refusalText())
        setErrorMessage(std::nullopt);
    startNextQueuedBatch();
}

void ImageGenerationViewModel::addResultsToGallery(const QList<GeneratedImage> &images,
                                                   const GeneratedImageRecipe &recipe)
{
    const QList<GeneratedImage> imagesBefore = m_generatedImages;
    const ImageRecipesByID recipesBefore = m_recipesByImageID;

    QList<GeneratedImage> history = m_generatedImages;
    ImageRecipesByID recipes = m_recipesByImageID;
    for (const GeneratedImage &image : images) {
        // The first delivery wins.
        if (containsImage(history, image.id))
            continue;
        GeneratedImageRecipe imageRecipe = recipe;
        for (const MediaImageJob &job : std::as_const(m_queueJobs)) {
            const GeneratedImageRecipe ordered = job.recipeForResult(image.id, recipe);
            if (ordered.mediaOrder && ordered.mediaOrder->batchID == job.id) {
                imageRecipe = ordered;
                break;
            }
        }
        recipes.insert(image.id, imageRecipe);
        qsizetype position = 0;
        if (imageRecipe.mediaOrder) {
            // Images without batch order are boundaries: nothing new moves past them.
            for (position = 0; position < history.size(); ++position) {
                const auto other = recipes.constFind(history[position].id);
                if (other == recipes.constEnd() || !other->mediaOrder
                    || goesBefore(*imageRecipe.mediaOrder, *other->mediaOrder))
                    break;
            }
        }
        history.insert(position, image);
    }
    setGeneratedImages(history);
    setRecipesByImageID(recipes);
    syncDisplayedImage();
    if (m_savedGalleryState)
        return;

    try {
        m_cleanupHold.requireOpen();
        if (m_historyWriteRefusal)
            throw InferenceError::server(*m_historyWriteRefusal);
        m_configuration.galleryStore->save(historyEntries());
    } catch (...) {
        setGeneratedImages(imagesBefore);
        setRecipesByImageID(recipesBefore);
        syncDisplayedImage();
        throw;
    }
}

QCoro::Task<> ImageGenerationViewModel::releaseCloudSlot(MediaImageJob job)
{
    // Only a damaged record names no open request; it holds no place then.
    if (job.nextRequest < 0 || job.nextRequest >= job.taskIDs.size())
        co_return;
    const QUuid taskID = job.taskIDs.at(job.nextRequest);
    CloudMediaScheduler &scheduler = *m_configuration.cloudScheduler;
    scheduler.release(taskID);
    scheduler.resumeWaiters();
}

void ImageGenerationViewModel::completeLocalBatch(const QList<GeneratedImage> &images,
                                                  const GeneratedImageRecipe &recipe, qsizetype requestIndex)
{
    if (!m_activeMediaJobID) {
        addLocalImagesToGallery(images, recipe);
        return;
    }
    const qsizetype index = indexOfJob(*m_activeMediaJobID);
    if (index < 0) {
        addLocalImagesToGallery(images, recipe);
        return;
    }
    const MediaImageJob &job = m_queueJobs.at(index);
    if (requestIndex < 0 || requestIndex >= job.resultIDs.size()
        || images.size() != job.resultIDs.at(requestIndex).size())
        throw MediaQueueError(MediaQueueError::Case::damaged);

    QList<GeneratedImage> delivered = images;
    QList<MediaImageResult> results;
    for (qsizetype k = 0; k < delivered.size(); ++k) {
        delivered[k].id = job.resultIDs.at(requestIndex).at(k);
        const GeneratedImage &image = delivered[k];
        results.append(MediaImageResult{image.id, image.url, image.data, image.mimeType});
    }

    // Received: a restart from here files the results again from the job.
    updateQueueJob(index, [&](MediaImageJob &stored) {
        stored.results = results;
        stored.state = MediaJobState::completed;
    });
    if (!saveQueue())
        throw MediaQueueError(MediaQueueError::Case::saveFailed);

    addResultsToGallery(delivered, recipe);

    updateQueueJob(index, [&](MediaImageJob &stored) {
        stored.results.clear();
        stored.nextRequest = requestIndex + 1;
        stored.state =
            stored.nextRequest == stored.requests.size() ? MediaJobState::completed : MediaJobState::submitting;
    });
    if (!saveQueue())
        throw MediaQueueError(MediaQueueError::Case::saveFailed);
}

void ImageGenerationViewModel::addLocalImagesToGallery(const QList<GeneratedImage> &images,
                                                       const GeneratedImageRecipe &recipe)
{
    if (images.isEmpty())
        return;
    QSet<QUuid> seen;
    for (const GeneratedImage &image : std::as_const(m_generatedImages))
        seen.insert(image.id);
    QList<GeneratedImage> added;
    ImageRecipesByID recipes = m_recipesByImageID;
    for (GeneratedImage image : images) {
        if (seen.contains(image.id))
            image.id = QUuid::createUuid();
        seen.insert(image.id);
        recipes.insert(image.id, recipe);
        added.append(image);
    }
    setRecipesByImageID(recipes);
    setGeneratedImages(added + m_generatedImages);
    syncDisplayedImage();
    saveHistory();
}

void ImageGenerationViewModel::addUpscaledImage(const ImageGalleryEntry &entry)
{
    const auto &provenance = entry.recipe.upscaleProvenance;
    if (!provenance || !containsImage(m_generatedImages, provenance->originalID))
        throw InferenceError::server(QStringLiteral("The original image is no longer in this gallery."));
    if (!m_savedGalleryState) {
        m_cleanupHold.requireOpen();
        if (m_historyWriteRefusal)
            throw InferenceError::server(*m_historyWriteRefusal);
        m_configuration.galleryStore->save(QList<ImageGalleryEntry>{entry} + historyEntries());
    }
    // The recipe first, as every addition files it: the galleries then show the copy once,
    // with its details, rather than once without them and again with them.
    ImageRecipesByID recipes = m_recipesByImageID;
    recipes.insert(entry.image.id, entry.recipe);
    setRecipesByImageID(recipes);
    setGeneratedImages(QList<GeneratedImage>{entry.image} + m_generatedImages);
    syncDisplayedImage();
}

void ImageGenerationViewModel::upscaleSelectedImages(const QSet<QUuid> &imageIDs, int scale)
{
    // Under the menu that started it, in the Gallery as in the studio.
    if (const std::optional<QString> held = m_cleanupHold.refusal()) {
        m_upscaleController->refuse(*held);
        return;
    }
    QList<ImageGalleryEntry> entries;
    for (const GeneratedImage &image : std::as_const(m_generatedImages)) {
        const auto recipe = m_recipesByImageID.constFind(image.id);
        if (imageIDs.contains(image.id) && recipe != m_recipesByImageID.cend())
            entries.append(ImageGalleryEntry{image, *recipe});
    }
    m_upscaleController->start(entries, scale,
                               [model = QPointer<ImageGenerationViewModel>(this)](const ImageGalleryEntry &entry) {
                                   if (model)
                                       model->addUpscaledImage(entry);
                               });
}

GalleryUpscaleActions ImageGenerationViewModel::galleryUpscaleActions()
{
    return {m_upscaleController, [model = QPointer<ImageGenerationViewModel>(this)](const QSet<QUuid> &ids, int scale) {
                if (model)
                    model->upscaleSelectedImages(ids, scale);
            }};
}

} // namespace tessary
