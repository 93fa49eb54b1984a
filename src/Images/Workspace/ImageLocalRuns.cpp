// The local lane's runs: the router path that reads a backend's event streams, the bridge job
// that the workspace polls itself, and how a local batch ends (finish, hold and retry, a stop
// the renderer has not confirmed).

#include "ImageLocalRuns.h"

#include "AdmittedLocalImageBackend.h"
#include "DetachedTask.h"
#include "InferenceError.h"
#include "KelvoImageError.h"
#include "LocalAdmissionRefusal.h"
#include "ProviderRegistry.h"
#include "ProviderRouter.h"
#include "TessaryError.h"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {
namespace localrun {

using Workspace = ImageBatchRuns::Workspace;
using Stage = ImageGenerationStage;

// Recovers a typed error from an exception_ptr by rethrowing it and matching on the type. The
// result is a copy, and a type that does not match gives nullopt. The pointer must not be null,
// because std::rethrow_exception requires a real exception.
template <class E>
std::optional<E> errorAs(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// A run asks this again after a suspension before it touches the workspace: while it waited, the
// workspace may have gone away or its generation may have ended or been replaced. An empty active
// ID never equals a generation ID, so a finished generation counts as not current.
bool isCurrent(const Workspace &workspace, const QUuid &generationID)
{
    return workspace && workspace->activeGenerationID() == generationID;
}

bool isMissingWeights(const std::exception_ptr &error)
{
    const std::optional<KelvoImageError> kelvo = errorAs<KelvoImageError>(error);
    return kelvo && kelvo->errorCase() == KelvoImageError::Case::modelNotDownloaded;
}

bool isUnavailable(const std::exception_ptr &error)
{
    const std::optional<InferenceError> inference = errorAs<InferenceError>(error);
    return inference && inference->errorCase() == InferenceError::Case::kelvoUnavailable;
}

// The job service behind a router backend: the backend itself, or the one behind its gate.
std::shared_ptr<KelvoImageJobServing> jobServiceOf(const std::shared_ptr<ImageGenerating> &backend)
{
    // The direct cast comes first, so a backend that serves jobs itself is used as it is. A null
    // result means the run has no job to name or cancel, and runRouterBatchTask then leaves the
    // active job ID empty.
    if (auto service = std::dynamic_pointer_cast<KelvoImageJobServing>(backend))
        return service;
    if (auto admitted = std::dynamic_pointer_cast<AdmittedLocalImageBackend>(backend))
        return std::dynamic_pointer_cast<KelvoImageJobServing>(admitted->backend());
    return nullptr;
}

// Maps a backend phase to the stage shown. A cancelled phase still shows as cancelling, since it
// is the separate cancelled event that clears the stage; a failed phase has no stage, so it clears
// the one shown. The return after the switch covers a value outside the enumerators.
std::optional<Stage> stageOfPhase(ImageGenerationPhase phase)
{
    switch (phase) {
    case ImageGenerationPhase::queued:
        return Stage::queued;
    case ImageGenerationPhase::preparing:
        return Stage::preparing;
    case ImageGenerationPhase::loading:
        return Stage::loading;
    case ImageGenerationPhase::generating:
        return Stage::generating;
    case ImageGenerationPhase::saving:
        return Stage::saving;
    case ImageGenerationPhase::complete:
        return Stage::completed;
    case ImageGenerationPhase::cancelling:
    case ImageGenerationPhase::cancelled:
        return Stage::cancelling;
    case ImageGenerationPhase::failed:
        return std::nullopt;
    }
    return std::nullopt;
}

// The total that progress is measured against. The lower bound of 1 keeps a request with zero or
// negative steps from giving an empty scale.
int progressScale(const ImageGenerationRequest &request)
{
    return std::max(1, request.steps);
}

// Service and ID are taken by value because the deletion goes on after the caller has returned.
void deleteBridgeJobDetached(std::shared_ptr<KelvoImageJobServing> service, QString jobID)
{
    startDetached([service, jobID]() -> QCoro::Task<> {
        try {
            co_await service->deleteJob(jobID);
        } catch (...) {
            // The bridge drops what it keeps when it restarts; nothing waits on this.
        }
    });
}

// The router path.

struct RouterRun {
    Workspace workspace;
    ModelDescriptor descriptor;
    QList<ImageGenerationRequest> requests;
    GeneratedImageRecipe recipe;
    QUuid generationID;
    // The seed the backend reported for the request now running. It and the cancelled flag are
    // reset for each request, while delivered adds up over the whole batch.
    std::optional<std::int64_t> receivedSeed;
    bool cancelled = false;
    std::int64_t delivered = 0;
};

// Turns a fraction into whole steps of the request. With 20 steps, 0.37 gives 7.4 and is shown as
// step 7 of 20; 1.7 is clamped to 1 and shown as 20 of 20.
void applyProgress(ImageGenerationViewModel &model, const ImageGenerationRequest &request, double fraction)
{
    // A fraction that is no number says nothing; one out of range is read as its bound.
    if (!std::isfinite(fraction))
        return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const std::optional<Stage> stage = model.generationStage();
    // Progress normally moves the stage to generating, but must not pull it back from saving,
    // completed or cancelling. A fraction of 0 during preparing or loading says nothing has been
    // rendered yet, so those stages stay until the first positive fraction. The step count is
    // updated in either case.
    const bool keeps = stage
                       && (*stage == Stage::saving || *stage == Stage::completed || *stage == Stage::cancelling
                           || ((*stage == Stage::preparing || *stage == Stage::loading) && fraction == 0));
    if (!keeps)
        model.setGenerationStage(Stage::generating);
    ImageProgress progress;
    progress.total = progressScale(request);
    progress.step = int(std::llround(fraction * progress.total));
    model.setProgress(progress);
}

// Hands one request's images to the workspace and records them as delivered. The index tells
// completeLocalBatch which request of the batch they belong to.
void applyCompleted(RouterRun &run, ImageGenerationViewModel &model, qsizetype index,
                    const QList<GeneratedImage> &images)
{
    const ImageGenerationRequest &request = run.requests.at(index);
    model.setGenerationStage(Stage::completed);
    GeneratedImageRecipe recipe = run.recipe;
    // The seed the backend reported wins over the requested one, so the recipe names the seed
    // reported for these images. If neither exists, the recipe's seed is empty.
    recipe.seed = run.receivedSeed ? run.receivedSeed : request.seed;
    model.completeLocalBatch(images, recipe, index);
    run.delivered += images.size();
    // A delivery ends the series of failures, so a later hold begins again with the first retry
    // delay.
    model.setQueueHoldAttempts(0);
    ImageProgress progress;
    progress.step = progressScale(request);
    progress.total = progress.step;
    progress.isDone = true;
    if (!images.isEmpty() && images.first().url)
        progress.outputPath = images.first().url->toString();
    // The wall clock can be set back between start and finish; the lower bound keeps the elapsed
    // time from going negative.
    if (const std::optional<QDateTime> &started = model.generationStartedAt())
        progress.elapsed = std::max(0.0, double(started->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0);
    model.setProgress(progress);
}

// Applies one event; false once the workspace is gone. A stale stream's events are dropped.
bool consumeImageEvent(RouterRun &run, qsizetype index, const ImageGenerationEvent &event)
{
    if (!run.workspace)
        return false;
    ImageGenerationViewModel &model = *run.workspace;
    // A stale stream still returns true, so the caller keeps reading until the stream ends and
    // then leaves at its own check of the generation. Nothing of the newer generation is changed
    // on the way.
    if (model.activeGenerationID() != run.generationID)
        return true;
    model.setGenerationLastContactAt(QDateTime::currentDateTimeUtc());
    // An event shows that the backend is answering, so a hold left from an earlier failure no
    // longer applies.
    model.setQueueHold(std::nullopt);
    switch (event.kind()) {
    case ImageGenerationEvent::Kind::seed:
        run.receivedSeed = event.seedValue();
        break;
    case ImageGenerationEvent::Kind::phase:
        model.setGenerationStage(stageOfPhase(event.phaseValue()));
        break;
    case ImageGenerationEvent::Kind::progress:
        applyProgress(model, run.requests.at(index), event.progressValue());
        break;
    case ImageGenerationEvent::Kind::preview:
        model.setGenerationStage(Stage::generating);
        model.setPreviewURL(event.previewImage().url);
        model.setPreviewImageData(event.previewImage().data);
        break;
    case ImageGenerationEvent::Kind::completed:
        applyCompleted(run, model, index, event.images());
        break;
    // Waiting in the backend's queue is shown as an empty bar, 0 of 100, which replaces the
    // numbers of a request that ran before.
    case ImageGenerationEvent::Kind::queued: {
        model.setGenerationStage(Stage::queued);
        ImageProgress progress;
        progress.total = 100;
        model.setProgress(progress);
        break;
    }
    // Clears what the workspace shows but leaves the generation active. The flag makes
    // runRouterBatchTask skip the remaining requests and end the batch through finishLocalBatch.
    case ImageGenerationEvent::Kind::cancelled:
        model.setGenerationStage(std::nullopt);
        model.setGenerationStartedAt(std::nullopt);
        model.setProgress(std::nullopt);
        model.setPreviewURL(std::nullopt);
        model.setPreviewImageData(std::nullopt);
        model.setAccessibilityFeedback(ImageGenerationAccessibilityFeedback::cancelled());
        run.cancelled = true;
        break;
    }
    return true;
}

// Decides how a failed router batch ends; index is the first request whose images were not handed
// over. The order matters: a cancellation comes first, then a stop that is not confirmed, then an
// error worth a retry, and what is left is a plain failure.
void handleRouterBatchError(const RouterRun &run, const std::exception_ptr &error, qsizetype index)
{
    if (errorAs<CancelledError>(error)) {
        if (isCurrent(run.workspace, run.generationID))
            run.workspace->cancelCurrentBatch();
        return;
    }
    if (!isCurrent(run.workspace, run.generationID))
        return;
    ImageGenerationViewModel &model = *run.workspace;
    if (const std::optional<KelvoImageStopPending> pending = errorAs<KelvoImageStopPending>(error)) {
        model.beginConfirmedStop(*pending, run.generationID);
        return;
    }
    const std::optional<ImageQueueHold::Reason> reason = isRetryableLocalError(error);
    // A batch is held if it came from the queue, if it has got past its first request, or if other
    // work is waiting. A lone batch that fails on its first request is reported as failed instead,
    // even when the error could be retried.
    if (reason && (model.activeBatchCameFromQueue() || index >= 1 || !model.queuedImages().isEmpty())) {
        // Requests whose images were handed over are not rendered again; the rest get new
        // bridge job ids when they start again.
        QList<ImageGenerationRequest> remaining;
        std::int64_t imageCount = 0;
        // Starts at the failed request itself, which has delivered nothing. With counts 2, 1, 0
        // and 3 and a failure at index 1, the last three requests are kept and imageCount becomes
        // 1 + 1 + 3 = 5, since a count below 1 is taken as 1.
        for (qsizetype i = index; i < run.requests.size(); ++i) {
            ImageGenerationRequest request = run.requests.at(i).withJobID(std::nullopt);
            // The held request must not carry the cancellation of the run that is ending into its
            // next start.
            request.cancellation = nullptr;
            imageCount += std::max(1, request.count);
            remaining.append(request);
        }
        GeneratedImageRecipe recipe = run.recipe;
        recipe.imageCount = imageCount;
        MediaImageJob job = MediaImageJob::capture(recipe, run.descriptor, run.descriptor.displayName, remaining);
        // The writer is stored with the job, so the retry keeps the choice made now even if the
        // selection changes during the hold.
        if (model.providerSettings() && model.imageRejectionRecoveryEnabled()) {
            const std::optional<ModelDescriptor> writer = model.selectedPromptWriter();
            job.rejectionRecoveryWriter = writer ? std::optional<ModelID>(writer->id) : std::nullopt;
        }
        // handleBatchFailure ends the generation itself. finishLocalBatch must not follow here, as
        // it would go on to the next queued batch without waiting for the retry delay.
        model.handleBatchFailure(QueuedImageWork{job}, *reason, error, run.generationID, run.descriptor.id);
        return;
    }
    // The failure is recorded while the generation is still active, because finishLocalBatch
    // clears that generation and may start the next batch.
    model.failGeneration(error, errorMessage(error), run.descriptor.id);
    model.finishLocalBatch(run.generationID);
    if (isMissingWeights(error))
        model.refreshAfterMissingWeights();
}

// The bridge job path.

struct BridgeRun {
    Workspace workspace;
    std::shared_ptr<KelvoImageJobServing> service;
    ImageGenerationRequest request;
    GeneratedImageRecipe recipe;
    QUuid generationID;
    QUrl baseURL;
    std::chrono::milliseconds pollInterval{500};
    // Borrowed from the workspace and not owned, so the clock has to stay alive for as long as the
    // run sleeps on it.
    AsyncClock *clock = nullptr;
    // Empty until the bridge accepts the submit. Code that reads its ID or seed without a check
    // runs after that point.
    std::optional<ImageJob> job;
};

// A path the bridge reported, as a URL on the bridge's own origin; none for anything else.
std::optional<QUrl> bridgeOriginURL(const QUrl &base, const std::optional<QString> &path)
{
    // Resolving comes before the origin test, because a reported path may be relative or may name
    // a full URL on another host. Both the preview and the finished output pass through here.
    const std::optional<QUrl> url = resolvedBridgeURL(base, path);
    if (!url || !isSameBridgeOrigin(base, *url))
        return std::nullopt;
    return url;
}

// With the bridge client itself, a contact the bridge did not answer is tried again under
// the client's recovery settings; any other service is asked once.
template <class T, class Attempt>
QCoro::Task<T> withBridgeRecovery(const BridgeRun &run, CancellationToken token, Attempt attempt)
{
    // The number of attempts counts the first call: with recoveryAttempts at 3 there are at most
    // three calls with two delays between them. An error other than an unavailable bridge is
    // passed on at once.
    const auto backend = std::dynamic_pointer_cast<KelvoImageBackend>(run.service);
    if (!backend)
        co_return co_await attempt();
    const int attempts = backend->configuration().recoveryAttempts;
    const std::chrono::milliseconds delay = backend->configuration().recoveryDelay;
    // With no attempts configured the bridge is not contacted, and the caller gets the same error
    // as for a bridge that did not answer.
    if (attempts <= 0)
        throw InferenceError::kelvoUnavailable();
    for (int tried = 1;; ++tried) {
        token.throwIfCancelled();
        // The failure is kept and dealt with after the handler, because co_await is not allowed
        // inside a catch block and the delay has to be awaited.
        std::exception_ptr failure;
        try {
            co_return co_await attempt();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!isUnavailable(failure) || tried >= attempts)
            std::rethrow_exception(failure);
        co_await run.clock->sleep(delay, token);
    }
}

// The run is passed by reference across suspensions. That works because runBridgeJob holds it in
// its own frame and awaits this call; it must not be started detached.
QCoro::Task<ImageProgress> readBridgeJobStatus(const BridgeRun &run, QString jobID, CancellationToken token)
{
    const std::shared_ptr<KelvoImageJobServing> service = run.service;
    auto attempt = [service, jobID, token] { return service->status(jobID, token); };
    co_return co_await withBridgeRecovery<ImageProgress>(run, token, std::move(attempt));
}

// What the poll loop does next: ask again, leave because the generation is over, or fetch the
// finished image.
enum class ReplyOutcome { pollAgain, ended, done };

// Shows one status reply in the workspace and sorts it. An error in the reply is thrown, so that
// it reaches handleBridgeJobError by the same way as a failed contact.
ReplyOutcome applyBridgeJobStatus(const BridgeRun &run, const ImageProgress &reply)
{
    if (!isCurrent(run.workspace, run.generationID))
        return ReplyOutcome::ended;
    ImageGenerationViewModel &model = *run.workspace;
    model.setGenerationLastContactAt(QDateTime::currentDateTimeUtc());
    // Tested before the error and done fields, so a cancelled job ends quietly without being
    // reported as a failure or having its output fetched.
    if (reply.isCancelled()) {
        model.setProgress(std::nullopt);
        model.setPreviewURL(std::nullopt);
        model.setGenerationStage(std::nullopt);
        model.setAccessibilityFeedback(ImageGenerationAccessibilityFeedback::cancelled());
        model.finishLocalBatch(run.generationID);
        return ReplyOutcome::ended;
    }
    model.setProgress(reply);
    model.setGenerationStage(imageGenerationStageFromBridgePhase(reply.phase, reply.isDone));
    model.setPreviewURL(bridgeOriginURL(run.baseURL, reply.previewPath));
    // The bridge's text is cut to its first 500 characters, which bounds the length of the message
    // shown. The check comes before isDone, so a finished reply that carries an error counts as
    // failed.
    if (reply.error)
        throw InferenceError::server(KelvoImageWire::leadingCharacters(*reply.error, 500));
    return reply.isDone ? ReplyOutcome::done : ReplyOutcome::pollAgain;
}

// The finished image: fetched from the bridge (a done reply without a usable output is a
// reply the app cannot read), filed, and the bridge's copy deleted.
QCoro::Task<> completeBridgeJob(const BridgeRun &run, ImageProgress reply, CancellationToken token)
{
    const std::optional<QUrl> output = bridgeOriginURL(run.baseURL, reply.outputPath);
    if (!output)
        throw InferenceError::invalidResponse();
    const std::shared_ptr<KelvoImageJobServing> service = run.service;
    const QUrl url = *output;
    auto attempt = [service, url, token] { return service->fetchOutputImage(url, token); };
    GeneratedImage image = co_await withBridgeRecovery<GeneratedImage>(run, token, std::move(attempt));
    // Fetching may have taken a while and the batch may have been cancelled or replaced meanwhile.
    // Both are checked before the image is filed, so a late image does not land in another
    // generation.
    token.throwIfCancelled();
    if (!isCurrent(run.workspace, run.generationID))
        co_return;
    ImageGenerationViewModel &model = *run.workspace;
    image.id = QUuid::createUuid();
    GeneratedImageRecipe recipe = run.recipe;
    // The user's seed if one was given, otherwise the seed the bridge chose when it accepted the
    // job.
    recipe.seed = run.request.seed ? run.request.seed : std::optional<std::int64_t>(run.job->seed);
    model.completeLocalBatch({image}, recipe, 0);
    // Comes after completeLocalBatch, so the bridge keeps its copy until the image has been handed
    // over. finishLocalBatch is last because it may start the next batch.
    deleteBridgeJobDetached(service, run.job->id);
    model.setAccessibilityFeedback(ImageGenerationAccessibilityFeedback::completed(1));
    model.finishLocalBatch(run.generationID);
}

// Ends a bridge job that threw. The accepted flag tells whether submit returned a job; it decides
// whether a stop is needed for errors other than an unreachable bridge.
QCoro::Task<> handleBridgeJobError(const BridgeRun &run, std::exception_ptr error, bool accepted)
{
    if (errorAs<CancelledError>(error)) {
        if (isCurrent(run.workspace, run.generationID))
            run.workspace->cancelCurrentBatch();
        co_return;
    }
    if (!isCurrent(run.workspace, run.generationID))
        co_return;

    std::exception_ptr handled = error;
    // The bridge may hold the job (it accepted it, or a lost submit reached it): it is stopped
    // before the batch is held or failed, and a stop it does not confirm wins.
    if (accepted || isBridgeUnreachableError(error)) {
        // The ID to stop is the workspace's active one if it has one. After a submit whose reply
        // was lost the request's own ID can stand in, as no job was returned to take it from.
        QStringList jobIDs;
        if (const std::optional<QString> &active = run.workspace->activeJobID())
            jobIDs.append(*active);
        else if (run.request.jobID)
            jobIDs.append(*run.request.jobID);
        std::exception_ptr stopFailure;
        try {
            co_await stopLocalImageJobs(jobIDs, run.service);
        } catch (...) {
            stopFailure = std::current_exception();
        }
        // A failed stop replaces the original error, so a pending stop is recognised below. The
        // bridge's job is deleted only when the stop went through and the job had been accepted.
        if (stopFailure)
            handled = stopFailure;
        else if (run.job && accepted)
            deleteBridgeJobDetached(run.service, run.job->id);
        if (!isCurrent(run.workspace, run.generationID))
            co_return;
    }
    ImageGenerationViewModel &model = *run.workspace;
    // A job that may still be running must not be put back in the queue, since the same image
    // could then be rendered twice. That is why this comes before the retry decision.
    if (const std::optional<KelvoImageStopPending> pending = errorAs<KelvoImageStopPending>(handled)) {
        model.beginConfirmedStop(*pending, run.generationID);
        co_return;
    }

    std::optional<QString> label;
    for (const ImageModel &listed : model.models()) {
        if (listed.id == run.request.model) {
            label = listed.label;
            break;
        }
    }
    // For missing weights the message names the model by its listed label. The error itself is
    // still passed on as handled, and only its text comes from the renamed one.
    std::exception_ptr named = handled;
    if (isMissingWeights(handled) && label && !label->isEmpty())
        named = std::make_exception_ptr(KelvoImageError::modelNotDownloaded(*label));
    // The model is identified with its provider in front: a request for "abc" gives
    // "localKelvo:abc".
    const ModelID modelID(QStringLiteral("localKelvo:") + run.request.model);

    const std::optional<ImageQueueHold::Reason> reason = isRetryableLocalError(named);
    // A bridge run has a single request, so there is no test for a later index as in the router
    // path. A lone job with nothing queued fails at once.
    if (reason && (model.activeBatchCameFromQueue() || !model.queuedImages().isEmpty())) {
        // Retried under a new job id.
        const MediaImageJob job =
            MediaImageJob::capture(run.recipe, std::nullopt, label && !label->isEmpty() ? *label : run.request.model,
                                   {run.request.withJobID(std::nullopt)});
        model.handleBatchFailure(QueuedImageWork{job}, *reason, named, run.generationID, modelID);
        co_return;
    }
    model.failGeneration(handled, errorMessage(named), modelID);
    model.finishLocalBatch(run.generationID);
}

} // namespace localrun
} // namespace

// Says whether a local error is worth a hold, and for what reason. A busy refusal or a busy
// renderer gives busy, another admission refusal gives memory, and a bridge that cannot be reached
// gives bridgeUnavailable. Anything else gives nullopt, and the batch fails instead of waiting.
std::optional<ImageQueueHold::Reason> isRetryableLocalError(const std::exception_ptr &error)
{
    using Reason = ImageQueueHold::Reason;
    if (const std::optional<LocalAdmissionRefusal> refusal = localrun::errorAs<LocalAdmissionRefusal>(error))
        return refusal->isBusy() ? Reason::busy : Reason::memory;
    if (const std::optional<KelvoImageError> kelvo = localrun::errorAs<KelvoImageError>(error)) {
        if (kelvo->errorCase() == KelvoImageError::Case::busy)
            return Reason::busy;
        return std::nullopt;
    }
    if (localrun::isUnavailable(error))
        return Reason::bridgeUnavailable;
    return std::nullopt;
}

// Runs the requests of a batch one after another, each on its own event stream. Everything is
// taken by value, as the coroutine's frame has to own it across suspensions.
QCoro::Task<> runRouterBatchTask(ImageBatchRuns::Workspace workspace, std::shared_ptr<ProviderRouter> router,
                                 ModelDescriptor descriptor, QList<ImageGenerationRequest> requests,
                                 GeneratedImageRecipe recipe, QUuid generationID, CancellationToken token)
{
    localrun::RouterRun run{
        workspace, std::move(descriptor), std::move(requests), std::move(recipe), generationID, std::nullopt, false, 0};
    std::shared_ptr<ImageGenerating> backend;
    std::exception_ptr error;
    try {
        backend = co_await router->imageBackend(run.descriptor.id, token);
    } catch (...) {
        // Handled after the catch block with index 0: without a backend no request has started, so
        // the whole batch counts as remaining.
        error = std::current_exception();
    }
    if (error) {
        localrun::handleRouterBatchError(run, error, 0);
        co_return;
    }
    const std::shared_ptr<KelvoImageJobServing> jobService = localrun::jobServiceOf(backend);
    qsizetype index = 0;
    try {
        for (; index < run.requests.size(); ++index) {
            if (!localrun::isCurrent(run.workspace, generationID))
                co_return;
            ImageGenerationViewModel &model = *run.workspace;
            const ImageGenerationRequest &request = run.requests.at(index);
            // The job ID and its canceller are set before the stream starts, so a cancel that
            // arrives during the first wait already has a job to stop.
            model.setActiveJobID(jobService ? request.jobID : std::nullopt);
            model.setActiveJobCanceller(jobService);
            // Counted from 1 for display. A batch of one shows no batch progress.
            if (run.requests.size() >= 2)
                model.setBatchProgress(ImageBatchProgress{index + 1, run.requests.size()});
            GenerationContext context;
            context.cancellation = token;
            AsyncStream<ImageGenerationEvent> stream = backend->generate(request, run.descriptor, context);
            // Without this reset, a request whose backend reports no seed would be filed with the
            // seed of the request before it.
            run.receivedSeed.reset();
            run.cancelled = false;
            for (;;) {
                const std::optional<ImageGenerationEvent> event = co_await stream.next(token);
                if (!event)
                    break;
                if (!localrun::consumeImageEvent(run, index, *event))
                    co_return;
            }
            if (run.cancelled)
                break;
            // A stream may simply end when its token is cancelled. Throwing here sends that case
            // through the cancellation branch and keeps the loop from starting the next request.
            token.throwIfCancelled();
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Keeps the index within the list, since the handler counts from it: with three requests
        // it is at most 2, and with none it is 0.
        localrun::handleRouterBatchError(run, error, std::min(index, std::max<qsizetype>(0, run.requests.size() - 1)));
        co_return;
    }
    if (!localrun::isCurrent(run.workspace, generationID))
        co_return;
    ImageGenerationViewModel &model = *run.workspace;
    const std::optional<ImageGenerationAccessibilityFeedback> &feedback = model.accessibilityFeedback();
    // Completion is announced once, with the total over all requests. If the batch was cancelled
    // after some images had arrived, the cancelled feedback stays.
    if (run.delivered > 0 && !(feedback && feedback->kind == ImageGenerationAccessibilityFeedback::Kind::cancelled))
        model.setAccessibilityFeedback(ImageGenerationAccessibilityFeedback::completed(run.delivered));
    model.finishLocalBatch(generationID);
}

// Submits one job and polls it until it is done, cancelled or failed. A finished job is closed by
// completeBridgeJob, a cancelled reply by applyBridgeJobStatus, and thrown errors end in
// handleBridgeJobError.
QCoro::Task<> runBridgeJob(ImageBatchRuns::Workspace workspace, std::shared_ptr<KelvoImageJobServing> service,
                           ImageGenerationRequest request, GeneratedImageRecipe recipe, QUuid generationID,
                           CancellationToken token)
{
    if (!workspace)
        co_return;
    localrun::BridgeRun run;
    run.workspace = workspace;
    run.service = std::move(service);
    run.request = std::move(request);
    run.recipe = std::move(recipe);
    run.generationID = generationID;
    // Address and poll interval are read once, so a change of settings during the run does not
    // alter where this job's paths are resolved or how often it is asked.
    run.baseURL = workspace->baseURL();
    run.pollInterval = workspace->pollInterval();
    run.clock = &workspace->clock();

    std::exception_ptr error;
    bool accepted = false;
    try {
        run.job = co_await run.service->submit(run.request, run.request.model, token);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        accepted = true;
        if (!localrun::isCurrent(run.workspace, generationID)) {
            // Accepted for a generation that has ended: one stop, whatever it answers.
            try {
                co_await run.service->cancel(run.job->id);
            } catch (...) {
            }
            co_return;
        }
        ImageGenerationViewModel &model = *run.workspace;
        model.setQueueHold(std::nullopt);
        model.setActiveJobID(run.job->id);
        model.setGenerationStage(ImageGenerationStage::queued);
        // With no seed requested, the one the bridge chose is put in the workspace's seed field.
        if (!run.request.seed)
            model.setSeed(QString::number(run.job->seed));
        if (token.isCancelled())
            co_return;
        try {
            // The first status is read without waiting; the interval lies between one reply and
            // the next question.
            for (;;) {
                const ImageProgress reply = co_await localrun::readBridgeJobStatus(run, run.job->id, token);
                const localrun::ReplyOutcome outcome = localrun::applyBridgeJobStatus(run, reply);
                if (outcome == localrun::ReplyOutcome::ended)
                    co_return;
                if (outcome == localrun::ReplyOutcome::done) {
                    co_await localrun::completeBridgeJob(run, reply, token);
                    co_return;
                }
                co_await run.clock->sleep(run.pollInterval, token);
                if (token.isCancelled())
                    co_return;
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
    // Reached only with an error set: without one, each way through the polling block returns. The
    // handler relies on this, as it rethrows the pointer to read its type.
    co_await localrun::handleBridgeJobError(run, error, accepted);
}

void addLocalImageRuns(ImageBatchRuns &runs)
{
    runs.router = runRouterBatchTask;
    runs.bridgeJob = runBridgeJob;
}

// How a local batch ends.

void ImageGenerationViewModel::finishLocalBatch(const QUuid &generationID)
{
    // A second call for the same generation does nothing, since the first one clears the active
    // ID. It also keeps a late run from closing a newer batch.
    if (m_activeGenerationID != generationID)
        return;
    if (m_activeMediaJobID) {
        // Copied before the active ID is cleared, because the removal below compares against it.
        const QUuid finished = *m_activeMediaJobID;
        QList<MediaImageJob> jobs = m_queueJobs;
        // A job that still holds undelivered results stays for the next delivery.
        jobs.removeIf([&](const MediaImageJob &job) { return job.id == finished && job.results.isEmpty(); });
        setQueueJobs(jobs);
        setActiveMediaJobID(std::nullopt);
        saveQueue();
    }
    setActiveGenerationID(std::nullopt);
    setActiveJobID(std::nullopt);
    setActiveCancellation(nullptr);
    setActiveJobCanceller(nullptr);
    setGenerationTask(std::nullopt);
    setQueueHold(std::nullopt);
    setQueueHoldAttempts(0);
    // Cloud batches share this flag, so it stays set while one of them is running.
    setIsGenerating(!m_cloudMediaTasks.isEmpty());
    setBatchProgress(std::nullopt);
    // A completed batch keeps its start time; after any other ending there is no run left to
    // measure.
    if (m_generationStage != ImageGenerationStage::completed)
        setGenerationStartedAt(std::nullopt);
    // Has to be last: it may set up a new generation, whose state the resets above would otherwise
    // wipe.
    startNextQueuedBatch();
}

// Parks the workspace while the renderer has not confirmed a stop. The generation ID is cleared,
// so late events of the old run are dropped, but isGenerating stays true and no queued batch is
// started, because the old job may still be rendering.
void ImageGenerationViewModel::beginConfirmedStop(const KelvoImageStopPending &stop, const QUuid &generationID)
{
    if (m_activeGenerationID != generationID)
        return;
    setActiveGenerationID(std::nullopt);
    setActiveJobID(std::nullopt);
    setActiveCancellation(nullptr);
    setGenerationTask(std::nullopt);
    setPendingCancellationJobIDs(stop.jobIDs());
    // A fresh ID with no task attached marks this stop as distinct from an earlier one.
    setCancellationTaskID(QUuid::createUuid());
    setCancellationTask(std::nullopt);
    setIsGenerating(true);
    setBatchProgress(std::nullopt);
    setGenerationStage(ImageGenerationStage::cancelling);
    setErrorMessage(stop.message());
}

// Puts the failed work back at the front of the queue and either schedules a retry or, once the
// delays are used up, leaves the queue paused with an error. The generation is ended first, so the
// old run can no longer change the workspace.
void ImageGenerationViewModel::handleBatchFailure(const QueuedImageWork &work, ImageQueueHold::Reason reason,
                                                  const std::exception_ptr &error, const QUuid &generationID,
                                                  const ModelID &model)
{
    if (m_activeGenerationID != generationID)
        return;
    setActiveGenerationID(std::nullopt);
    setActiveJobID(std::nullopt);
    setActiveCancellation(nullptr);
    setActiveJobCanceller(nullptr);
    setGenerationTask(std::nullopt);
    setBatchProgress(std::nullopt);
    setProgress(std::nullopt);
    setPreviewURL(std::nullopt);
    setPreviewImageData(std::nullopt);
    setGenerationStage(std::nullopt);
    setGenerationStartedAt(std::nullopt);

    MediaImageJob job = work.job;
    QList<MediaImageJob> jobs = m_queueJobs;
    if (m_activeMediaJobID) {
        // The held batch keeps the place and owner of the job it replaces.
        const qsizetype index = indexOfJob(*m_activeMediaJobID);
        // Looked up before the old entry is removed, and used only when the new job has no ordinal
        // of its own.
        if (index >= 0 && !job.ordinal)
            job.ordinal = m_queueJobs.at(index).ordinal;
        jobs.removeIf([&](const MediaImageJob &queued) { return queued.id == *m_activeMediaJobID; });
    }
    if (!job.ownershipRevision)
        job.ownershipRevision = m_mediaOwnerRevision;
    // The visible row and the job both go to the front of their lists, so the two stay in step.
    // The queue is saved after both have changed.
    setQueuedImages(QList<QueuedImageGeneration>{QueuedImageGeneration::row(job)} + m_queuedImages);
    setActiveMediaJobID(std::nullopt);
    jobs.prepend(job);
    setQueueJobs(jobs);
    saveQueue();

    setQueueHoldAttempts(m_queueHoldAttempts + 1);
    const std::int64_t attempt = m_queueHoldAttempts;
    const QString message = tessary::errorMessage(error);
    const QList<std::chrono::milliseconds> &delays = m_configuration.queueRetryDelays;
    // Attempts count from 1 and the delays from 0. With three delays, failures 1 to 3 wait for
    // entries 0 to 2, and the fourth failure falls through to the pause below.
    if (attempt <= delays.size()) {
        const std::chrono::milliseconds delay = delays.at(attempt - 1);
        const QUuid retryID = QUuid::createUuid();
        // Set before the task starts, because the task compares it on waking. If another retry
        // takes its place, the older task finds a different ID and leaves.
        setQueueRetryID(retryID);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        setQueueHold(ImageQueueHold{reason, message, job.id, attempt, now.addMSecs(delay.count())});
        setGenerationLastContactAt(now);
        setErrorMessage(std::nullopt);
        // The wait counts as generating, although no generation is active during it.
        setIsGenerating(true);
        AsyncClock *clock = m_configuration.clock;
        setQueueRetryTask(TaskHandle::start(
            [clock, delay, workspace = QPointer<ImageGenerationViewModel>(this), retryID](CancellationToken token) {
                return retryAfterHold(clock, delay, workspace, retryID, std::move(token));
            }));
        return;
    }
    setQueueRetryTask(std::nullopt);
    setQueueRetryID(std::nullopt);
    // The same hold without a retry time: nothing is scheduled any more, and the job stays in the
    // saved queue.
    const ImageQueueHold hold{reason, message, job.id, attempt, std::nullopt};
    setQueueHold(hold);
    setIsGenerating(!m_cloudMediaTasks.isEmpty());
    const QString text = appendingQueuePausedNote(hold);
    setGenerationFailure(GenerationFailure{reason == ImageQueueHold::Reason::bridgeUnavailable
                                               ? GenerationFailure::Cause::bridgeUnavailable
                                               : GenerationFailure::Cause::other,
                                           model, currentModelID()});
    setErrorMessage(text);
    setGenerationDidFail(true);
    setAccessibilityFeedback(ImageGenerationAccessibilityFeedback::failed(text));
}

// Waits out a hold and then starts the queue. It takes a guarded pointer instead of using the
// workspace directly, since the workspace may be destroyed during the sleep.
QCoro::Task<> ImageGenerationViewModel::retryAfterHold(AsyncClock *clock, std::chrono::milliseconds delay,
                                                       QPointer<ImageGenerationViewModel> workspace, QUuid retryID,
                                                       CancellationToken token)
{
    try {
        co_await clock->sleep(delay, token);
    } catch (const CancelledError &) {
        // Checked below, after the identity.
    }
    // The pointer is tested first, because the ID can be read only from a workspace that still
    // exists.
    if (!workspace || workspace->m_queueRetryID != retryID || token.isCancelled())
        co_return;
    ImageGenerationViewModel &model = *workspace;
    // Cleared before the queue starts, since a start that fails may set a new retry, which
    // clearing afterwards would lose. The attempt count is left alone, so another failure moves on
    // to the next delay.
    model.setQueueRetryTask(std::nullopt);
    model.setQueueRetryID(std::nullopt);
    // Cloud batches that still run keep the workspace generating.
    model.setIsGenerating(!model.m_cloudMediaTasks.isEmpty());
    // A copy taken before the start, so the comparison below can tell an untouched hold from one
    // that a failed start has put in its place.
    const std::optional<ImageQueueHold> hold = model.m_queueHold;
    model.startNextQueuedBatch();
    // Nothing started, and no failure of a start replaced the hold.
    if (!model.m_activeGenerationID && model.m_queueHold == hold)
        model.setQueueHold(std::nullopt);
}

// Refreshes the registry's list for the local provider first and the workspace's own list after
// it. If the first step fails the second is skipped. The registry is shared into the detached
// task, while the workspace is only guarded and is tested again after the wait.
void ImageGenerationViewModel::refreshAfterMissingWeights()
{
    const std::shared_ptr<ProviderRegistry> registry = m_configuration.providerRegistry;
    if (!registry)
        return;
    startDetached([registry, workspace = QPointer<ImageGenerationViewModel>(this)]() -> QCoro::Task<> {
        bool refreshed = true;
        try {
            co_await registry->refreshModels(ProviderID::localKelvo);
        } catch (...) {
            refreshed = false;
        }
        if (refreshed && workspace)
            co_await workspace->refreshModels();
    });
}

} // namespace tessary
