// The image history: written back after changes, deleted and cleared, erased for the data
// cleanup, and the results of batches filed into it in batch order exactly once.

#include "ImageGenerationViewModel.h"
#include "CloudMediaScheduler.h"
#include "DetachedTask.h"
#include "EventLoop.h"
#include "ImageGalleryStoreQueue.h"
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

void ImageGenerationViewModel::applyHistory(const QList<ImageGalleryEntry> &entries)
{
    // A read-back of the history as shown differs from it by the images just written to their
    // files: only those are replaced, the rest of the history stays shared with its views.
    if (entries.size() == m_generatedImages.size()) {
        qsizetype at = 0;
        while (at < entries.size() && entries.at(at).image.id == m_generatedImages.at(at).id)
            ++at;
        if (at == entries.size()) {
            bool imagesChanged = false;
            bool recipesChanged = false;
            for (qsizetype index = 0; index < entries.size(); ++index) {
                const ImageGalleryEntry &entry = entries.at(index);
                if (!(m_generatedImages.at(index) == entry.image)) {
                    m_generatedImages[index] = entry.image;
                    imagesChanged = true;
                }
                const auto recipe = m_recipesByImageID.constFind(entry.image.id);
                if (recipe == m_recipesByImageID.constEnd() || !(*recipe == entry.recipe)) {
                    m_recipesByImageID.insert(entry.image.id, entry.recipe);
                    recipesChanged = true;
                }
            }
            if (m_recipesByImageID.size() != entries.size()) {
                QSet<QUuid> kept;
                for (const ImageGalleryEntry &entry : entries)
                    kept.insert(entry.image.id);
                m_recipesByImageID.removeIf([&](const auto &item) { return !kept.contains(item.key()); });
                recipesChanged = true;
            }
            announceHistory(imagesChanged, recipesChanged);
            syncDisplayedImage();
            return;
        }
    }
    QList<GeneratedImage> images;
    ImageRecipesByID recipes;
    images.reserve(entries.size());
    recipes.reserve(entries.size());
    for (const ImageGalleryEntry &entry : entries) {
        images.append(entry.image);
        recipes.insert(entry.image.id, entry.recipe);
    }
    const bool imagesChanged = images != m_generatedImages;
    const bool recipesChanged = recipes != m_recipesByImageID;
    m_generatedImages = std::move(images);
    m_recipesByImageID = std::move(recipes);
    announceHistory(imagesChanged, recipesChanged);
    syncDisplayedImage();
}

void ImageGenerationViewModel::announceHistory(bool imagesChanged, bool recipesChanged)
{
    // The recipes first, as every addition files them.
    if (recipesChanged)
        Q_EMIT fieldChanged(ImageWorkspaceField::recipesByImageID);
    if (imagesChanged)
        Q_EMIT fieldChanged(ImageWorkspaceField::generatedImages);
}

// The outcome of one history save, for the runs that wait for their results to be kept.
struct ImageGenerationViewModel::HistorySaveOutcome {
    bool done = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    void finish(std::exception_ptr failure)
    {
        done = true;
        error = std::move(failure);
        for (auto waiter : std::exchange(waiters, {}))
            resumeFromEventLoop(waiter);
    }
};

namespace {

// The history read from the store with what this run filed before the read came in on top:
// each newer image is placed as filing places it (by batch order, else first), and one the
// store already holds is kept as stored.
std::pair<QList<GeneratedImage>, ImageRecipesByID> mergedHistory(const QList<ImageGalleryEntry> &stored,
                                                                 const QList<GeneratedImage> &filed,
                                                                 const ImageRecipesByID &filedRecipes)
{
    QList<GeneratedImage> history;
    ImageRecipesByID recipes;
    history.reserve(stored.size() + filed.size());
    for (const ImageGalleryEntry &entry : stored) {
        history.append(entry.image);
        recipes.insert(entry.image.id, entry.recipe);
    }
    // Oldest first, so the ones without batch order end newest first at the front.
    for (auto it = filed.crbegin(); it != filed.crend(); ++it) {
        const GeneratedImage &image = *it;
        if (recipes.contains(image.id))
            continue;
        const auto recipe = filedRecipes.constFind(image.id);
        if (recipe == filedRecipes.constEnd())
            continue;
        recipes.insert(image.id, *recipe);
        qsizetype position = 0;
        if (recipe->mediaOrder) {
            for (position = 0; position < history.size(); ++position) {
                const auto other = recipes.constFind(history[position].id);
                if (other == recipes.constEnd() || !other->mediaOrder
                    || goesBefore(*recipe->mediaOrder, *other->mediaOrder))
                    break;
            }
        }
        history.insert(position, image);
    }
    return {history, recipes};
}

QList<ImageGalleryEntry> entriesOf(const QList<GeneratedImage> &images, const ImageRecipesByID &recipes)
{
    QList<ImageGalleryEntry> entries;
    entries.reserve(images.size());
    for (const GeneratedImage &image : images) {
        const auto recipe = recipes.constFind(image.id);
        if (recipe != recipes.constEnd())
            entries.append(ImageGalleryEntry{image, *recipe});
    }
    return entries;
}

// Whether the shown images are the read-back's already, each in its file: showing it again
// would only redo the views' work over the whole history.
bool alreadyAsStored(const QList<GeneratedImage> &shown, const QList<ImageGalleryEntry> &stored)
{
    if (shown.size() != stored.size())
        return false;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const GeneratedImage &image = shown.at(i);
        if (image.id != stored.at(i).image.id || image.data || !image.file || image.file != stored.at(i).image.file)
            return false;
    }
    return true;
}

} // namespace

void ImageGenerationViewModel::restoreHistory()
{
    if (m_galleryDidLoad || m_savedGalleryState)
        return;
    // Read at most once per run, whatever the outcome.
    setGalleryDidLoad(true);
    setIsLoadingHistory(true);
    setPendingHistoryOperations(m_pendingHistoryOperations + 1);
    const std::uint64_t epoch = m_historyEpoch;
    m_historyQueue->load(this, [this, epoch](const std::exception_ptr &error, QList<ImageGalleryEntry> loaded) {
        finishHistoryLoad(epoch, error, std::move(loaded));
    });
}

void ImageGenerationViewModel::finishHistoryLoad(std::uint64_t epoch, const std::exception_ptr &error,
                                                 QList<ImageGalleryEntry> loaded)
{
    setPendingHistoryOperations(m_pendingHistoryOperations - 1);
    // Erased meanwhile: the erase ended the load and what waited on it.
    if (epoch != m_historyEpoch)
        return;
    const bool saveWasDeferred = std::exchange(m_historySaveDeferred, false);
    const QSet<QUuid> filed = std::exchange(m_deferredFiled, {});
    if (error) {
        const QString reason = tessary::errorMessage(error);
        if (!historyWasSetAside(error))
            m_historyWriteRefusal = reason;
        setIsLoadingHistory(false);
        setErrorMessage(QStringLiteral("Image history could not be restored. ") + reason);
        loaded.clear();
    } else if (m_savedGalleryState) {
        // Private mode began meanwhile: the read joins the history it set aside.
        SavedImageGalleryState saved = *m_savedGalleryState;
        std::tie(saved.images, saved.recipes) = mergedHistory(loaded, saved.images, saved.recipes);
        setSavedGalleryState(saved);
        setIsLoadingHistory(false);
    } else {
        const auto [images, recipes] = mergedHistory(loaded, m_generatedImages, m_recipesByImageID);
        // The recipes first, as every addition files them.
        setRecipesByImageID(recipes);
        setGeneratedImages(images);
        syncDisplayedImage();
        setIsLoadingHistory(false);
    }
    // The read's buffers of a large history are gone; their pages go back too.
    loaded.clear();
    returnFreedMemory();
    if (!saveWasDeferred)
        return;
    const std::shared_ptr<HistorySaveOutcome> waiting = m_newestHistorySave;
    if (m_historyWriteRefusal) {
        takeOutOfHistory(filed);
        setErrorMessage(historyNotSavedPrefix + *m_historyWriteRefusal);
        if (waiting && !waiting->done)
            waiting->finish(std::make_exception_ptr(InferenceError::server(*m_historyWriteRefusal)));
        return;
    }
    if (m_savedGalleryState) {
        // What was filed before private mode began is kept with the history it set aside.
        const QList<ImageGalleryEntry> entries = entriesOf(m_savedGalleryState->images, m_savedGalleryState->recipes);
        const std::uint64_t ticket = ++m_historySaveTicket;
        setPendingHistoryOperations(m_pendingHistoryOperations + 1);
        m_historyQueue->save(
            entries, false, this,
            [this, epoch, ticket, waiting](const std::exception_ptr &failure, QList<ImageGalleryEntry>) {
                finishHistorySave(epoch, ticket, std::nullopt, {}, waiting, failure, {});
            });
        return;
    }
    queueHistorySave(filed);
    // The deferred save's waiters wait for the one just asked for.
    if (waiting && waiting != m_newestHistorySave && !waiting->done) {
        const std::shared_ptr<HistorySaveOutcome> queued = m_newestHistorySave;
        queued->waiters.insert(queued->waiters.end(), waiting->waiters.begin(), waiting->waiters.end());
        waiting->waiters.clear();
        waiting->done = true;
    }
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
    queueHistorySave();
}

void ImageGenerationViewModel::queueHistorySave(const QSet<QUuid> &filed)
{
    // A save before the read is in would replace the stored history with what this run made:
    // it waits for the read.
    if (m_isLoadingHistory) {
        m_historySaveDeferred = true;
        m_deferredFiled.unite(filed);
        if (!m_newestHistorySave || m_newestHistorySave->done)
            m_newestHistorySave = std::make_shared<HistorySaveOutcome>();
        return;
    }
    const std::uint64_t ticket = ++m_historySaveTicket;
    const std::uint64_t epoch = m_historyEpoch;
    auto outcome = std::make_shared<HistorySaveOutcome>();
    m_newestHistorySave = outcome;
    // The file store drops what it cannot keep; the workspace shows what it then holds.
    const bool readsBack = dynamic_cast<ImageGalleryFileStore *>(m_configuration.galleryStore.get()) != nullptr;
    setPendingHistoryOperations(m_pendingHistoryOperations + 1);
    // The entries are made on the worker from the history as it stands now: the tables are
    // shared with it, and an edit made meanwhile copies them here instead.
    m_historyQueue->run(
        [images = m_generatedImages, recipes = m_recipesByImageID, readsBack](ImageGalleryStoring &store) {
            store.save(entriesOf(images, recipes));
            return readsBack ? store.load() : QList<ImageGalleryEntry>{};
        },
        this,
        [this, epoch, ticket, savedIDs = readsBack ? std::optional(idsOf(m_generatedImages)) : std::nullopt, filed,
         outcome](const std::exception_ptr &error, QList<ImageGalleryEntry> readBack) {
            finishHistorySave(epoch, ticket, savedIDs, filed, outcome, error, std::move(readBack));
        });
}

void ImageGenerationViewModel::finishHistorySave(std::uint64_t epoch, std::uint64_t ticket,
                                                 const std::optional<QList<QUuid>> &savedIDs, const QSet<QUuid> &filed,
                                                 const std::shared_ptr<HistorySaveOutcome> &outcome,
                                                 const std::exception_ptr &error, QList<ImageGalleryEntry> readBack)
{
    setPendingHistoryOperations(m_pendingHistoryOperations - 1);
    if (epoch != m_historyEpoch) {
        if (outcome && !outcome->done)
            outcome->finish(std::make_exception_ptr(CancelledError()));
        return;
    }
    if (error && ticket != m_historySaveTicket) {
        // A later save, asked for since, holds these images too: its outcome decides.
        m_filedInLaterSave.unite(filed);
    } else if (error) {
        takeOutOfHistory(filed + std::exchange(m_filedInLaterSave, {}));
        setErrorMessage(historyNotSavedPrefix + tessary::errorMessage(error));
    } else if (ticket == m_historySaveTicket) {
        m_filedInLaterSave.clear();
    }
    if (!error && savedIDs) {
        // Only the newest save's read-back, and only over the history it saved: a change made
        // since is saved by a later one.
        if (ticket == m_historySaveTicket && !m_savedGalleryState && idsOf(m_generatedImages) == *savedIDs
            && !alreadyAsStored(m_generatedImages, readBack))
            applyHistory(readBack);
    }
    if (outcome && !outcome->done)
        outcome->finish(error);
}

QCoro::Task<> ImageGenerationViewModel::historySaved()
{
    // Trivially destructible and named: the outcome is kept alive by the frame's own copy.
    struct Awaiter {
        HistorySaveOutcome *outcome;
        bool await_ready() const noexcept { return outcome->done; }
        void await_suspend(std::coroutine_handle<> handle) { outcome->waiters.push_back(handle); }
        void await_resume() const
        {
            if (outcome->error)
                std::rethrow_exception(outcome->error);
        }
    };
    const std::shared_ptr<HistorySaveOutcome> outcome = m_newestHistorySave;
    if (!outcome)
        co_return;
    Awaiter awaiter{outcome.get()};
    co_await awaiter;
}

void ImageGenerationViewModel::abandonHistoryWaiters()
{
    if (m_newestHistorySave && !m_newestHistorySave->done)
        m_newestHistorySave->finish(std::make_exception_ptr(CancelledError()));
}

void ImageGenerationViewModel::takeOutOfHistory(const QSet<QUuid> &ids)
{
    if (ids.isEmpty() || m_savedGalleryState)
        return;
    removeFromHistory(ids);
}

// Edited in place: the table is copied only while a view still shares it.
bool ImageGenerationViewModel::removeFromHistory(const QSet<QUuid> &ids)
{
    if (std::none_of(m_generatedImages.cbegin(), m_generatedImages.cend(),
                     [&](const GeneratedImage &image) { return ids.contains(image.id); }))
        return false;
    m_generatedImages.removeIf([&](const GeneratedImage &image) { return ids.contains(image.id); });
    bool recipesChanged = false;
    for (const QUuid &id : ids) {
        if (m_recipesByImageID.contains(id)) {
            m_recipesByImageID.remove(id);
            recipesChanged = true;
        }
    }
    announceHistory(true, recipesChanged);
    syncDisplayedImage();
    return true;
}

void ImageGenerationViewModel::deleteImages(const QSet<QUuid> &imageIDs)
{
    if (!removeFromHistory(imageIDs))
        return;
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
    // After every save asked for before, so none brings the folder back.
    m_historyQueue->removeAllAndWait();
    // What was asked for before the erase no longer applies: a read or a read-back would
    // bring the erased images back.
    ++m_historyEpoch;
    m_historySaveDeferred = false;
    m_deferredFiled.clear();
    m_filedInLaterSave.clear();
    abandonHistoryWaiters();
    setIsLoadingHistory(false);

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
    // Filed in place; a refusal takes out again what this call filed.
    QSet<QUuid> filed;
    ImageRecipesByID replacedRecipes;
    for (const GeneratedImage &image : images) {
        // The first delivery wins.
        if (filed.contains(image.id) || containsImage(m_generatedImages, image.id))
            continue;
        GeneratedImageRecipe imageRecipe = recipe;
        for (const MediaImageJob &job : std::as_const(m_queueJobs)) {
            const GeneratedImageRecipe ordered = job.recipeForResult(image.id, recipe);
            if (ordered.mediaOrder && ordered.mediaOrder->batchID == job.id) {
                imageRecipe = ordered;
                break;
            }
        }
        if (const auto stale = m_recipesByImageID.constFind(image.id); stale != m_recipesByImageID.constEnd())
            replacedRecipes.insert(image.id, *stale);
        m_recipesByImageID.insert(image.id, imageRecipe);
        qsizetype position = 0;
        if (imageRecipe.mediaOrder) {
            // Images without batch order are boundaries: nothing new moves past them.
            for (position = 0; position < m_generatedImages.size(); ++position) {
                const auto other = m_recipesByImageID.constFind(m_generatedImages.at(position).id);
                if (other == m_recipesByImageID.constEnd() || !other->mediaOrder
                    || goesBefore(*imageRecipe.mediaOrder, *other->mediaOrder))
                    break;
            }
        }
        m_generatedImages.insert(position, image);
        filed.insert(image.id);
    }
    announceHistory(!filed.isEmpty(), !filed.isEmpty());
    syncDisplayedImage();
    if (m_savedGalleryState)
        return;

    try {
        m_cleanupHold.requireOpen();
        if (m_historyWriteRefusal)
            throw InferenceError::server(*m_historyWriteRefusal);
    } catch (...) {
        if (!filed.isEmpty()) {
            m_generatedImages.removeIf([&](const GeneratedImage &image) { return filed.contains(image.id); });
            for (const QUuid &id : std::as_const(filed))
                m_recipesByImageID.remove(id);
            m_recipesByImageID.insert(replacedRecipes);
            announceHistory(true, true);
            syncDisplayedImage();
        }
        throw;
    }
    queueHistorySave(filed);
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

    // The results stay on the job until the history that holds them is kept: a restart files
    // them again, and an image already in the history is not filed twice.
    updateQueueJob(index, [&](MediaImageJob &stored) {
        stored.nextRequest = requestIndex + 1;
        stored.state =
            stored.nextRequest == stored.requests.size() ? MediaJobState::completed : MediaJobState::submitting;
    });
    if (!saveQueue())
        throw MediaQueueError(MediaQueueError::Case::saveFailed);
    startDetached([workspace = QPointer<ImageGenerationViewModel>(this), jobID = *m_activeMediaJobID,
                   results]() -> QCoro::Task<> {
        try {
            co_await workspace->historySaved();
        } catch (...) {
            // Not kept: the job keeps its results for Check Result and the next start.
            co_return;
        }
        if (!workspace)
            co_return;
        const qsizetype at = workspace->indexOfJob(jobID);
        if (at < 0 || workspace->m_queueJobs.at(at).results != results)
            co_return;
        workspace->updateQueueJob(at, [](MediaImageJob &stored) { stored.results.clear(); });
        // A batch that ended meanwhile left its finished job for this step to remove.
        const MediaImageJob &job = workspace->m_queueJobs.at(at);
        if (workspace->m_activeMediaJobID != jobID && job.state == MediaJobState::completed
            && job.nextRequest == job.requests.size()) {
            QList<MediaImageJob> jobs = workspace->m_queueJobs;
            jobs.removeAt(at);
            workspace->setQueueJobs(jobs);
        }
        workspace->saveQueue();
    });
}

void ImageGenerationViewModel::addLocalImagesToGallery(const QList<GeneratedImage> &images,
                                                       const GeneratedImageRecipe &recipe)
{
    if (images.isEmpty())
        return;
    QSet<QUuid> seen;
    QList<GeneratedImage> added;
    for (GeneratedImage image : images) {
        if (seen.contains(image.id) || containsImage(m_generatedImages, image.id))
            image.id = QUuid::createUuid();
        seen.insert(image.id);
        m_recipesByImageID.insert(image.id, recipe);
        added.append(image);
    }
    m_generatedImages = added + m_generatedImages;
    announceHistory(true, true);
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
    }
    // The recipe first, as every addition files it: the galleries then show the copy once,
    // with its details, rather than once without them and again with them.
    m_recipesByImageID.insert(entry.image.id, entry.recipe);
    m_generatedImages.prepend(entry.image);
    announceHistory(true, true);
    syncDisplayedImage();
    if (!m_savedGalleryState)
        queueHistorySave({entry.image.id});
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
