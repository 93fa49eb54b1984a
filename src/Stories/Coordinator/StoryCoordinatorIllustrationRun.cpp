// The illustration run: the picture from the local backend or through the media job runner,
// stored and recorded only while it still belongs to the story, the cloud job out of the queue
// with its place freed, and the one failure handler.
#include "StoryCoordinator.h"

#include "AdmittedLocalImageBackend.h"
#include "CloudMediaScheduler.h"
#include "DetachedTask.h"
#include "EventLoop.h"
#include "ImageCloudBatchRun.h"
#include "ImageGenerationCancellation.h"
#include "ImageRejectionRewrite.h"
#include "KelvoImageBackend.h"
#include "KelvoImageError.h"
#include "ProviderError.h"
#include "ProviderRouter.h"
#include "StoryLibraryStoring.h"
#include "StoryMediaError.h"
#include "TessaryError.h"
#include "runMediaJob.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

const QString renderStopUnconfirmedText =
    u"The illustration's renderer has not confirmed that it stopped. Choose Retry Stop Illustration; if the bridge "
    "is unavailable, restore the same bridge in Local Settings before retrying."_s;

// Resumes the awaiting coroutine from the event loop: the request stores the run's handle first.
struct IllustrationRunLoopTurn {
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeFromEventLoop(handle); }
    void await_resume() const {}
};

// Chooses between the two ways runIllustration gets a picture: reading the backend's event stream,
// or handing a recorded job to the media job runner.
bool illustrationRunsLocally(const ModelDescriptor &model)
{
    const ProviderID provider = model.id.providerID();
    return provider == ProviderID::localKelvo || provider == ProviderID::localMLX
           || provider == ProviderID::appleIntelligence;
}

// The bridge service a stop can be retried through, also behind local admission.
std::shared_ptr<KelvoImageJobServing> illustrationCanceller(const std::shared_ptr<ImageGenerating> &backend)
{
    // The backend itself is tried first, then the one inside the admission wrapper. With null,
    // stopIllustration has nothing to send a retry through and leaves it.
    if (auto service = std::dynamic_pointer_cast<KelvoImageJobServing>(backend))
        return service;
    if (auto admitted = std::dynamic_pointer_cast<AdmittedLocalImageBackend>(backend))
        return std::dynamic_pointer_cast<KelvoImageJobServing>(admitted->backend());
    return nullptr;
}

// The removal is detached, so the run goes on without waiting for it.
void removeStoredIllustration(const std::shared_ptr<StoryLibraryStoring> &store, const QUrl &location,
                              const QString &storyID)
{
    // In write order, after the save that stopped naming it; removing a stored or replaced
    // picture never reports.
    startDetached([store, location, storyID]() -> QCoro::Task<> {
        try {
            QCoro::Task<> removing = store->removeMediaApart(location, storyID);
            co_await std::move(removing);
        } catch (...) {
        }
    });
}

// Whether the scene already shows exactly these bytes.
bool sceneShowsIllustration(const StoryLibraryStoring &store, const QString &image, const QString &storyID,
                            const QByteArray &data)
{
    // The store is asked for the bytes first, and the file is read only if it has none. Whenever
    // the bytes cannot be had the answer is false, and the picture is then stored as a new one.
    std::optional<QByteArray> current = store.mediaData(image);
    if (!current) {
        const std::optional<QUrl> file = store.mediaFileURL(image, storyID);
        if (!file || !file->isLocalFile())
            return false;
        QFile stored(file->toLocalFile());
        if (!stored.open(QIODevice::ReadOnly))
            return false;
        current = stored.readAll();
        // readAll() has no failure result of its own: an error just leaves the data short or
        // empty. Asking error() keeps such data from being compared as if it were the whole
        // picture.
        if (stored.error() != QFileDevice::NoError)
            return false;
    }
    return *current == data;
}

} // namespace

// One run from start to end: get the picture, note a cloud result in the queue, check that the
// scene is unchanged, store the file, record it in the story and release the job. Errors thrown on
// the way are caught and passed to failIllustration. The coordinator may be destroyed during any
// wait, so self is checked again before it is used.
QCoro::Task<> StoryCoordinator::runIllustration(QPointer<StoryCoordinator> self, IllustrationInputs inputs,
                                                CancellationToken token)
{
    co_await IllustrationRunLoopTurn{};
    const bool local = illustrationRunsLocally(inputs.model);
    std::optional<GeneratedImage> picture;
    std::exception_ptr failure;
    try {
        if (!inputs.router)
            throw ProviderError::unavailable(inputs.model.id.providerID());
        const std::shared_ptr<ImageGenerating> backend = co_await inputs.router->imageBackend(inputs.model.id, token);
        // Kept so that stopIllustration can retry a stop that was not confirmed.
        if (self)
            self->m_imageJobCanceller = illustrationCanceller(backend);
        if (local) {
            GenerationContext context;
            context.cancellation = token;
            AsyncStream<ImageGenerationEvent> stream = backend->generate(inputs.request, inputs.model, context);
            // Read until the stream ends, even after a completed event, so a later one replaces
            // the picture. Events other than completed and cancelled are passed over.
            for (;;) {
                const std::optional<ImageGenerationEvent> event = co_await stream.next(token);
                if (!event)
                    break;
                token.throwIfCancelled();
                if (event->kind() == ImageGenerationEvent::Kind::completed) {
                    const QList<GeneratedImage> &images = event->images();
                    picture = images.isEmpty() ? std::nullopt : std::optional<GeneratedImage>(images.first());
                } else if (event->kind() == ImageGenerationEvent::Kind::cancelled) {
                    throw CancelledError();
                }
            }
        } else {
            if (!self)
                co_return;
            // A cloud job cannot be run without the scheduler; CancelledError ends the run with no
            // message.
            if (!inputs.scheduler)
                throw CancelledError();
            const std::shared_ptr<ProviderRouter> router = inputs.router;
            AsyncClock *writerClock = inputs.environment.writerClock;
            const MediaPromptRewriter rewrite = [router, writerClock](QString prompt, ModelDescriptor model,
                                                                      ModelID writer, int number,
                                                                      CancellationToken cancellation) {
                return recoverRejectedPrompt(std::move(prompt), std::move(model), std::move(writer), number, router,
                                             std::move(cancellation), writerClock);
            };
            const QUuid ownerRevision = inputs.ownerRevision;
            // Throwing when the coordinator is gone tells the runner that its update was not
            // recorded, instead of letting it pass unnoticed.
            const MediaJobRecorder record = [self, ownerRevision](const MediaImageJob &job) {
                if (!self)
                    throw CancelledError();
                self->recordIllustrationJobUpdate(job, ownerRevision);
            };
            // The picture is the first image delivered; a delivery made again replaces it.
            const MediaImageDelivery keep = [&picture](const QList<GeneratedImage> &images,
                                                       const GeneratedImageRecipe &) {
                // picture is captured by reference; it lives in this coroutine's frame, which
                // stays in place while runMediaJob is awaited.
                picture = images.isEmpty() ? std::nullopt : std::optional<GeneratedImage>(images.first());
            };
            MediaJobRunEnvironment environment;
            environment.cancellation = token;
            environment.clock = inputs.environment.clock;
            environment.makeLoader = inputs.environment.makeLoader;
            MediaImageJob finished = co_await runMediaJob(inputs.job, backend, true, rewrite, record, keep,
                                                          *inputs.scheduler, std::move(environment));
            Q_UNUSED(finished);
        }

        // Reached when the stream or the runner ended without an error but delivered no image, for
        // example after a completed event with an empty list.
        if (!picture)
            throw StoryMediaError(StoryMediaError::Case::missingImageData);

        // The result is on record in the queue before anything else, while it is still ours.
        if (!local && self && self->m_illustrationOwnerRevision == inputs.ownerRevision) {
            // Only the owner revision is checked for this step, not the generation id or the
            // token. A cloud picture that arrives after a stop is therefore still kept with its
            // job, where checkIllustrationResult can pick it up.
            const QList<MediaImageJob> &queued = self->m_illustrationJobs;
            const auto found = std::find_if(queued.cbegin(), queued.cend(),
                                            [&](const MediaImageJob &job) { return job.id == inputs.job.id; });
            if (found != queued.cend()) {
                QList<MediaImageJob> jobs = queued;
                MediaImageJob &job = jobs[found - queued.cbegin()];
                job.results = {MediaImageResult{picture->id, picture->url, picture->data, picture->mimeType}};
                job.state = MediaJobState::completed;
                self->setIllustrationJobs(jobs);
                // A failed save throws here, before anything has been written to the story
                // library.
                self->saveIllustrationQueue();
            }
        }
        // A run that was stopped or replaced ends here without a message. A local picture is
        // dropped, while a cloud picture stays with its queued job.
        if (!self || self->m_imageGenerationID != inputs.generationID || token.isCancelled())
            co_return;

        // The result must still belong to the story as it was when the picture was asked for.
        const auto story = std::find_if(self->m_documents.cbegin(), self->m_documents.cend(),
                                        [&](const StoryDocument &d) { return d.id == inputs.storyID; });
        // A changed owner, a missing story or scene and an edited scene all end as CancelledError,
        // which closes the run without a message. A cloud job is not released on these paths, so
        // it stays in the queue.
        if (self->m_illustrationOwnerRevision != inputs.ownerRevision || story == self->m_documents.cend())
            throw CancelledError();
        const auto scene = std::find_if(story->scenes.cbegin(), story->scenes.cend(),
                                        [&](const StoryScene &s) { return s.requestId == inputs.sceneID; });
        if (scene == story->scenes.cend() || !inputs.job.ownerScene)
            throw CancelledError();
        // Decoded from the copy that illustrateScene put into the job, so the comparison is with
        // the scene as it was when the picture was asked for. A copy that cannot be read is
        // treated like a changed scene.
        StoryScene asked;
        try {
            asked = json::JsonCoding<StoryScene>::read(*inputs.job.ownerScene, StoryCodingPath());
        } catch (...) {
            throw CancelledError();
        }
        // A checked job's picture may be the scene's image already: the one field the
        // illustration itself writes does not make the scene another one.
        if (inputs.resumedJob)
            asked.image = scene->image;
        if (!(asked == *scene))
            throw CancelledError();

        StoryLibraryStoring &store = *inputs.store;
        // Without this check, a resumed job whose picture had already landed would store the same
        // picture a second time and replace the first. It needs the picture's bytes; a result
        // without them goes on to be stored.
        if (inputs.resumedJob && scene->image && picture->data
            && sceneShowsIllustration(store, *scene->image, inputs.storyID, *picture->data)) {
            // Delivered again: the scene already shows it.
            co_await self->releaseIllustrationJob(inputs.job);
            if (self)
                self->finishIllustration(inputs.generationID);
            co_return;
        }

        // From here on there is a stored picture that no story names yet, so the exits before it
        // is recorded have to remove it again.
        const QUrl location = co_await store.storeIllustration(*picture, inputs.storyID, inputs.sceneID);
        if (!self || self->m_imageGenerationID != inputs.generationID || token.isCancelled()) {
            removeStoredIllustration(inputs.store, location, inputs.storyID);
            co_return;
        }
        std::optional<QUrl> previous;
        try {
            QCoro::Task<std::optional<QUrl>> recording =
                self->storeIllustrationResult(location, inputs.storyID, inputs.sceneID, inputs.store);
            previous = co_await std::move(recording);
        } catch (...) {
            removeStoredIllustration(inputs.store, location, inputs.storyID);
            // Rethrown after the cleanup, so that failIllustration still decides what the user is
            // told.
            throw;
        }
        // Removed only after the save has succeeded. Had it gone earlier and the save failed, the
        // story on disk would name a picture that no longer exists.
        if (previous)
            removeStoredIllustration(inputs.store, *previous, inputs.storyID);
        if (!self)
            co_return;
        // The job leaves the queue last. If recording the picture fails, the job and its result
        // are still there to be checked again.
        if (!local)
            co_await self->releaseIllustrationJob(inputs.job);
        if (!self)
            co_return;
        self->clearIllustrationError();
        self->finishIllustration(inputs.generationID);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    failIllustration(self, inputs, token, failure);
}

// Takes the job off the queue, saves the queue, and only then frees its place in the scheduler. A
// failed save throws to the caller before the place is touched.
QCoro::Task<> StoryCoordinator::releaseIllustrationJob(const MediaImageJob &job)
{
    const QList<MediaImageJob> before = m_illustrationJobs;
    const auto queued =
        std::find_if(before.cbegin(), before.cend(), [&job](const MediaImageJob &entry) { return entry.id == job.id; });
    // The queued entry is preferred because recordIllustrationJobUpdate replaces it as the run
    // goes on, so it may hold task ids that the job captured at the start lacks. The caller's copy
    // serves when the entry is gone.
    const QList<QUuid> &taskIDs = queued != before.cend() ? queued->taskIDs : job.taskIDs;
    const std::optional<QUuid> taskID = taskIDs.isEmpty() ? std::nullopt : std::optional<QUuid>(taskIDs.first());
    QList<MediaImageJob> jobs = before;
    jobs.removeIf([&job](const MediaImageJob &entry) { return entry.id == job.id; });
    setIllustrationJobs(jobs);
    try {
        saveIllustrationQueue();
    } catch (...) {
        // The job stays on record and keeps its place.
        setIllustrationJobs(before);
        throw;
    }
    if (taskID && m_configuration.cloudScheduler) {
        m_configuration.cloudScheduler->release(*taskID);
        m_configuration.cloudScheduler->resumeWaiters();
    }
    // Nothing is awaited in this method; co_return is what makes it a coroutine that its callers
    // can co_await.
    co_return;
}

// Sorts failures in a fixed order: cancellation, an unconfirmed text stop, an unconfirmed render
// stop, then everything else. The two pending stops come before the generation id check because a
// stop has already cleared that id, and they would otherwise be lost.
void StoryCoordinator::failIllustration(QPointer<StoryCoordinator> self, const IllustrationInputs &inputs,
                                        const CancellationToken &token, std::exception_ptr error)
{
    if (holdsError<CancelledError>(error)) {
        // A stopped run finds its id cleared and leaves the rest to confirmIllustrationStop. For a
        // run that is still current the waiting request is dropped first, as finishIllustration
        // would start it.
        if (self && self->m_imageGenerationID == inputs.generationID) {
            self->m_pendingIllustration.reset();
            self->finishIllustration(inputs.generationID);
        }
        return;
    }
    // An exception_ptr shows its type only when it is rethrown, so each question gets its own try
    // block. The empty catch-all lets other kinds pass on to the next one.
    try {
        std::rethrow_exception(error);
    } catch (const LocalTextStopPending &pending) {
        // Kept for the user to retry, even when the coordinator is gone.
        if (inputs.writerStop)
            inputs.writerStop->add(pending);
    } catch (...) {
    }
    if (!self)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const KelvoImageStopPending &pending) {
        // Busy until the retry confirms it; the stop, when it caused this, cleared the id already.
        self->m_pendingImageStop = pending;
        // finishIllustration is deliberately not called: the busy flag must stay on, and
        // m_imageJobCanceller must be kept for stopIllustration to send the retry through.
        // confirmIllustrationStop sees the pending stop and leaves this state alone.
        self->m_imageGenerationID.reset();
        self->m_imageGenerationTask.reset();
        self->m_imageCancellation.reset();
        self->reportIllustrationError(renderStopUnconfirmedText);
        Q_EMIT self->changed();
        return;
    } catch (...) {
    }
    // The failure of a run that was stopped or replaced is not shown, so it cannot cover the
    // messages of the run that followed.
    if (self->m_imageGenerationID != inputs.generationID || token.isCancelled())
        return;
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const KelvoImageError &bridge) {
        if (bridge.errorCase() == KelvoImageError::Case::modelNotDownloaded) {
            // The waiting request is dropped for a model that is not downloaded. After the other
            // failures reported below, finishIllustration goes on to start it.
            self->m_pendingIllustration.reset();
            message = u"The story continues without an illustration. Download "_s + inputs.model.displayName
                      + u" in Images, then choose Illustrate Scene."_s;
        } else {
            message = u"The story is ready without an illustration. "_s + bridge.message();
        }
    } catch (...) {
        message = u"The story is ready without an illustration. "_s + tessary::errorMessage(error);
    }
    // Reported before finishing, because finishIllustration may start the waiting scene at once.
    // An error from that start then comes after this message instead of being overwritten by it.
    self->reportIllustrationError(message);
    self->finishIllustration(inputs.generationID);
}

} // namespace tessary
