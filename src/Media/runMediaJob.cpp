#include "runMediaJob.h"

#include "ImageRejectionRecovery.h"
#include "MediaImageTaskError.h"
#include "MediaQueueError.h"
#include "MediaRemoteTaskError.h"
#include "MediaTaskEnding.h"
#include "RecoverableImageGenerating.h"
#include "UnicodeText.h"

#include <chrono>
#include <exception>

namespace tessary {

namespace {

using namespace std::chrono_literals;

constexpr auto lookUpInterval = 2s;
constexpr int maximumLookUps = 300;
constexpr auto waitingDeadline = 600s;
constexpr qsizetype longestRewriteGraphemes = 4000;

// One request on its way through the provider: the working values of a pass.
struct RequestPass {
    qsizetype index = 0;
    QUuid taskID;
    ImageGenerationRequest request;
    ProviderID provider = ProviderID::runware;
    // The job was found unresolved or with stored results: the request may be with the
    // provider already, so it is looked up, never sent.
    bool resuming = false;
    // A failure can still prove that the provider did not take the request.
    bool freshSubmission = false;
    // A refusal may still be rewritten in this pass.
    bool rewriteEligible = false;
    // The pass began with results recorded on an earlier run.
    bool beganWithResults = false;
    // The provider answered a submission or look-up of the task: it holds the task, so an
    // unresolved end keeps the job accepted, and the task is never sent again.
    bool acknowledged = false;
};

// Where a pass ended: the job returned to the caller, or the next request.
enum class PassOutcome { nextRequest, returnJob };

class MediaJobRun {
public:
    MediaJobRun(MediaImageJob job, std::shared_ptr<ImageGenerating> backend, bool returnsAfterDelivery,
                std::optional<MediaPromptRewriter> rewritePrompt, MediaJobRecorder recordJob,
                MediaImageDelivery deliverImages, CloudMediaScheduler &scheduler, MediaJobRunEnvironment environment)
        : m_job(std::move(job))
        , m_backend(std::move(backend))
        , m_recoverable(dynamic_cast<RecoverableImageGenerating *>(m_backend.get()))
        , m_returnsAfterDelivery(returnsAfterDelivery)
        , m_rewritePrompt(std::move(rewritePrompt))
        , m_recordJob(std::move(recordJob))
        , m_deliverImages(std::move(deliverImages))
        , m_scheduler(scheduler)
        , m_cancellation(std::move(environment.cancellation))
        , m_clock(environment.clock ? *environment.clock : ContinuousClock::shared())
        , m_makeLoader(environment.makeLoader ? std::move(environment.makeLoader) : GuardedImageLoader::system)
        , m_deliveryKept(std::move(environment.deliveryKept))
    {}

    QCoro::Task<MediaImageJob> run();

private:
    void checkStart() const;
    RequestPass preparePass(qsizetype index) const;
    void record() { m_recordJob(m_job); }
    void saveSubmitting(const RequestPass &pass);

    QCoro::Task<PassOutcome> runPass(RequestPass pass);
    QCoro::Task<QList<GeneratedImage>> obtainImages(RequestPass &pass, bool &returned);
    QCoro::Task<QList<GeneratedImage>> awaitRemoteResult(const RequestPass &pass, AsyncClock::Duration deadline);
    QCoro::Task<QList<GeneratedImage>> readEventStream(RequestPass &pass);
    bool mayRewrite(const RequestPass &pass, const std::exception_ptr &failure) const;
    QCoro::Task<> recoverRefusedRequest(RequestPass &pass);
    [[noreturn]] void classifyFailure(const RequestPass &pass, const std::exception_ptr &failure);
    QCoro::Task<PassOutcome> completeRequest(const RequestPass &pass, QList<GeneratedImage> images,
                                             bool partial = false);
    QCoro::Task<QByteArray> loadMissingBytes(GeneratedImage image);

    MediaImageJob m_job;
    std::shared_ptr<ImageGenerating> m_backend;
    RecoverableImageGenerating *m_recoverable;
    bool m_returnsAfterDelivery;
    std::optional<MediaPromptRewriter> m_rewritePrompt;
    MediaJobRecorder m_recordJob;
    MediaImageDelivery m_deliverImages;
    CloudMediaScheduler &m_scheduler;
    CancellationToken m_cancellation;
    AsyncClock &m_clock;
    std::function<GuardedImageLoader()> m_makeLoader;
    std::function<QCoro::Task<>()> m_deliveryKept;
};

void MediaJobRun::checkStart() const
{
    const auto damaged = [] { throw MediaQueueError(MediaQueueError::Case::damaged); };
    if (m_job.trackingAbandoned.value_or(false))
        damaged();
    if (m_job.state == MediaJobState::failed || m_job.state == MediaJobState::cancelledBeforeSubmission)
        damaged();
    if (!m_job.model)
        damaged();
    const qsizetype count = m_job.requests.size();
    if (m_job.rejectionRewriteCounts) {
        if (m_job.rejectionRewriteCounts->size() != count)
            damaged();
        for (const std::int64_t rewrites : *m_job.rejectionRewriteCounts) {
            if (rewrites < 0 || rewrites > MediaImageJob::maximumRewritesPerRequest)
                damaged();
        }
    }
    // The shape every pass indexes by; a job that lacks it would be read out of bounds.
    if (m_job.taskIDs.size() != count || m_job.resultIDs.size() != count || m_job.nextRequest < 0
        || m_job.nextRequest > count)
        damaged();
}

RequestPass MediaJobRun::preparePass(qsizetype index) const
{
    RequestPass pass;
    pass.index = index;
    pass.taskID = m_job.taskIDs[index];
    pass.request = m_job.requests[index].generationRequest(false);
    pass.provider = m_job.model->id.providerID();
    pass.beganWithResults = !m_job.results.isEmpty();
    pass.resuming = m_job.state == MediaJobState::submitting || m_job.state == MediaJobState::accepted
                    || m_job.state == MediaJobState::ambiguous || pass.beganWithResults;
    pass.freshSubmission = !pass.resuming;
    pass.rewriteEligible = !pass.resuming;
    pass.acknowledged = m_job.state == MediaJobState::accepted;
    return pass;
}

void MediaJobRun::saveSubmitting(const RequestPass &pass)
{
    m_job.state = MediaJobState::submitting;
    try {
        record();
    } catch (...) {
        // Nothing was sent: the place goes back, and the owner keeps the job as it was.
        m_scheduler.release(pass.taskID);
        throw;
    }
}

QCoro::Task<MediaImageJob> MediaJobRun::run()
{
    checkStart();
    const qsizetype end = m_job.requests.size();
    for (qsizetype index = m_job.nextRequest; index < end; ++index) {
        const PassOutcome outcome = co_await runPass(preparePass(index));
        if (outcome == PassOutcome::returnJob)
            break;
    }
    co_return MediaImageJob(m_job);
}

QCoro::Task<PassOutcome> MediaJobRun::runPass(RequestPass pass)
{
    co_await m_scheduler.admit(pass.taskID, pass.provider, m_cancellation);
    if (m_cancellation.isCancelled()) {
        // A request that may be with the provider keeps its place until it is resolved.
        if (!pass.resuming)
            m_scheduler.release(pass.taskID);
        throw CancelledError();
    }
    for (;;) {
        if (!pass.resuming)
            saveSubmitting(pass);
        if (pass.beganWithResults) {
            QList<GeneratedImage> stored;
            for (const MediaImageResult &result : std::as_const(m_job.results))
                stored.append(GeneratedImage{result.id, result.url, result.data, result.mimeType});
            m_cancellation.throwIfCancelled();
            // A task that partly failed left fewer results than ids.
            co_return co_await completeRequest(pass, std::move(stored), true);
        }
        bool returned = false;
        std::exception_ptr failure;
        std::optional<QList<GeneratedImage>> images;
        std::optional<MediaRemoteTaskError> partial;
        try {
            images = co_await obtainImages(pass, returned);
        } catch (const MediaRemoteTaskError &remote) {
            if (remote.errorCase() == MediaRemoteTaskError::Case::partlyFailed)
                partial = remote;
            else
                failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (images)
            co_return co_await completeRequest(pass, std::move(*images));
        if (partial) {
            // The finished images are paid for: they are kept and delivered like any others,
            // then the failure of the rest is told.
            const PassOutcome outcome = co_await completeRequest(pass, partial->finishedImages(), true);
            if (m_returnsAfterDelivery)
                co_return outcome;
            throw MediaRemoteTaskError(*partial);
        }
        if (!returned && mayRewrite(pass, failure)) {
            co_await recoverRefusedRequest(pass);
            continue;
        }
        classifyFailure(pass, failure);
    }
}

// Submits, looks up or streams request i. `returned` tells whether a submission or look-up
// came back, after which the provider may hold the task whatever fails.
QCoro::Task<QList<GeneratedImage>> MediaJobRun::obtainImages(RequestPass &pass, bool &returned)
{
    if (m_recoverable) {
        std::optional<QList<GeneratedImage>> answer;
        bool neverArrived = false;
        if (pass.resuming) {
            try {
                answer = co_await m_recoverable->poll(pass.taskID, pass.request.count, m_cancellation);
            } catch (const MediaRemoteTaskError &remote) {
                // A task the provider never acknowledged and does not know never reached it.
                if (remote.errorCase() != MediaRemoteTaskError::Case::unknownTask || pass.acknowledged)
                    throw;
                neverArrived = true;
            }
        }
        if (!pass.resuming || neverArrived) {
            if (neverArrived) {
                // Sent now under the same task id: the provider can hold it only once.
                pass.freshSubmission = true;
                m_job.state = MediaJobState::submitting;
                record();
            }
            answer = co_await m_recoverable->submit(pass.request, *m_job.model, pass.taskID, m_cancellation);
        }
        returned = true;
        pass.acknowledged = true;
        pass.freshSubmission = false;
        pass.rewriteEligible = false;
        m_cancellation.throwIfCancelled();
        m_job.state = MediaJobState::accepted;
        record();
        const AsyncClock::Duration deadline = m_clock.now() + waitingDeadline;
        if (answer)
            co_return QList<GeneratedImage>(*answer);
        QList<GeneratedImage> finished = co_await awaitRemoteResult(pass, deadline);
        co_return finished;
    }
    if (pass.resuming) {
        // Such a provider offers no look-up: nothing more can be learned of the task.
        throw MediaQueueError(MediaQueueError::Case::noLookUp);
    }
    QList<GeneratedImage> collected = co_await readEventStream(pass);
    co_return collected;
}

QCoro::Task<QList<GeneratedImage>> MediaJobRun::awaitRemoteResult(const RequestPass &pass,
                                                                  AsyncClock::Duration deadline)
{
    int lookUps = 0;
    for (;;) {
        if (m_clock.now() >= deadline)
            throw MediaImageTaskError(MediaImageTaskError::Case::pollingExpired);
        co_await m_clock.sleep(lookUpInterval, m_cancellation);
        m_cancellation.throwIfCancelled();
        std::optional<QList<GeneratedImage>> answer =
            co_await m_recoverable->poll(pass.taskID, pass.request.count, m_cancellation);
        if (answer)
            co_return QList<GeneratedImage>(*answer);
        if (++lookUps == maximumLookUps)
            throw MediaImageTaskError(MediaImageTaskError::Case::pollingExpired);
    }
}

QCoro::Task<QList<GeneratedImage>> MediaJobRun::readEventStream(RequestPass &pass)
{
    GenerationContext context;
    context.cancellation = m_cancellation;
    AsyncStream<ImageGenerationEvent> stream = m_backend->generate(pass.request, *m_job.model, context);
    QList<GeneratedImage> collected;
    for (;;) {
        std::optional<ImageGenerationEvent> event = co_await stream.next(m_cancellation);
        if (!event) {
            if (collected.size() != pass.request.count)
                throw MediaImageTaskError(MediaImageTaskError::Case::imageCountMismatch);
            co_return collected;
        }
        m_cancellation.throwIfCancelled();
        switch (event->kind()) {
        case ImageGenerationEvent::Kind::preview:
            pass.freshSubmission = false;
            pass.rewriteEligible = false;
            break;
        case ImageGenerationEvent::Kind::completed:
            collected = event->images();
            pass.freshSubmission = false;
            pass.rewriteEligible = false;
            break;
        case ImageGenerationEvent::Kind::cancelled:
            throw CancelledError();
        case ImageGenerationEvent::Kind::seed:
        case ImageGenerationEvent::Kind::phase:
        case ImageGenerationEvent::Kind::progress:
        case ImageGenerationEvent::Kind::queued:
            break;
        }
    }
}

bool MediaJobRun::mayRewrite(const RequestPass &pass, const std::exception_ptr &failure) const
{
    if (!pass.rewriteEligible || pass.resuming || m_cancellation.isCancelled())
        return false;
    if (!pass.request.referenceImages.isEmpty() || !m_job.rejectionRecoveryWriter || !m_rewritePrompt)
        return false;
    const std::int64_t rewrites =
        m_job.rejectionRewriteCounts ? m_job.rejectionRewriteCounts->at(pass.index) : std::int64_t(0);
    if (rewrites > MediaImageJob::maximumRewritesPerRequest - 1)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const ProviderError &refusal) {
        return ImageRejectionRecovery::isRewritable(refusal, pass.provider);
    } catch (...) {
        return false;
    }
}

QCoro::Task<> MediaJobRun::recoverRefusedRequest(RequestPass &pass)
{
    // The writer's time never counts against the provider places; given back once the job
    // is saved as failed, or the job on disk would still hold the place it no longer has.
    m_job.state = MediaJobState::failed;
    record();
    m_scheduler.release(pass.taskID);
    const std::int64_t rewrites =
        m_job.rejectionRewriteCounts ? m_job.rejectionRewriteCounts->at(pass.index) : std::int64_t(0);
    const QString refused = pass.request.prompt;
    const QString reply = co_await (*m_rewritePrompt)(refused, *m_job.model, *m_job.rejectionRecoveryWriter,
                                                      int(rewrites + 1), m_cancellation);
    m_cancellation.throwIfCancelled();
    // A stored prompt has a byte limit as well: a longer one would make the whole queue file
    // unreadable at its next load.
    if (unicodetext::isBlank(reply) || reply.size() > MediaImageJob::maximumPromptBytes
        || reply.toUtf8().size() > MediaImageJob::maximumPromptBytes
        || unicodetext::graphemeCount(reply, longestRewriteGraphemes) > longestRewriteGraphemes
        || unicodetext::canonicallyEquivalent(reply, refused))
        throw ImageRejectionRecoveryError(ImageRejectionRecoveryError::Case::noUsableRewrite);

    pass.request.prompt = reply;
    m_job.requests[pass.index] = MediaImageRequest::fromGenerationRequest(pass.request);
    QList<std::int64_t> counts = m_job.rejectionRewriteCounts.value_or(QList<std::int64_t>(m_job.requests.size(), 0));
    counts[pass.index] = rewrites + 1;
    m_job.rejectionRewriteCounts = counts;
    pass.taskID = QUuid::createUuid();
    m_job.taskIDs[pass.index] = pass.taskID;
    m_job.state = MediaJobState::unsent;
    record();
    co_await m_scheduler.admit(pass.taskID, pass.provider, m_cancellation);
    pass.resuming = false;
    pass.freshSubmission = true;
    pass.rewriteEligible = true;
}

void MediaJobRun::classifyFailure(const RequestPass &pass, const std::exception_ptr &failure)
{
    bool deadlinePassed = false;
    try {
        std::rethrow_exception(failure);
    } catch (const MediaImageTaskError &error) {
        deadlinePassed = error.errorCase() == MediaImageTaskError::Case::pollingExpired;
    } catch (...) {
    }
    const MediaTaskEnding ending = mediaTaskEnding(failure, pass.freshSubmission, deadlinePassed);
    if (ending.state)
        m_job.state = *ending.state;
    else if (!pass.acknowledged)
        // The task may exist and still finish and charge; the provider never said it has it.
        m_job.state = MediaJobState::ambiguous;
    record();
    // A provider without a look-up can tell nothing more once its request has ended: the
    // place goes back, and the record stays for the user.
    if (ending.releasesPlace || !m_recoverable)
        m_scheduler.release(pass.taskID);
    std::rethrow_exception(failure);
}

QCoro::Task<PassOutcome> MediaJobRun::completeRequest(const RequestPass &pass, QList<GeneratedImage> images,
                                                      bool partial)
{
    m_cancellation.throwIfCancelled();
    const QList<QUuid> &resultIDs = m_job.resultIDs[pass.index];
    // Part of a task that partly failed takes the first result ids.
    if (partial ? images.isEmpty() || images.size() > resultIDs.size() : images.size() != resultIDs.size())
        throw MediaImageTaskError(MediaImageTaskError::Case::imageCountMismatch);
    if (!pass.beganWithResults) {
        m_job.state = MediaJobState::accepted;
        record();
    }
    // What the provider answered is kept before anything is fetched: a later run delivers it
    // again without asking the provider.
    QList<MediaImageResult> provisional;
    for (qsizetype k = 0; k < images.size(); ++k)
        provisional.append(MediaImageResult{resultIDs[k], images[k].url, images[k].data, images[k].mimeType});
    m_job.results = provisional;
    m_job.state = MediaJobState::completed;
    record();

    QList<GeneratedImage> finished;
    for (qsizetype k = 0; k < images.size(); ++k) {
        QByteArray bytes;
        if (images[k].data) {
            bytes = *images[k].data;
        } else {
            bytes = co_await loadMissingBytes(images[k]);
        }
        m_cancellation.throwIfCancelled();
        std::optional<QString> type = GuardedImageLoader::imageMIMEType(bytes);
        if (!type)
            type = images[k].mimeType;
        finished.append(GeneratedImage{resultIDs[k], std::nullopt, bytes, type});
    }
    QList<MediaImageResult> final;
    for (const GeneratedImage &image : std::as_const(finished))
        final.append(MediaImageResult{image.id, std::nullopt, image.data, image.mimeType});
    m_job.results = final;
    m_job.state = MediaJobState::completed;
    record();

    GeneratedImageRecipe recipe = m_job.recipe;
    recipe.prompt = pass.request.prompt;
    recipe.seed = pass.request.seed;
    m_deliverImages(finished, recipe);
    if (m_deliveryKept)
        co_await m_deliveryKept();
    if (m_returnsAfterDelivery)
        co_return PassOutcome::returnJob;

    const bool last = pass.index + 1 == m_job.requests.size();
    m_job.results.clear();
    m_job.nextRequest = pass.index + 1;
    m_job.state = last ? MediaJobState::completed : MediaJobState::unsent;
    record();
    m_scheduler.release(pass.taskID);
    co_return last ? PassOutcome::returnJob : PassOutcome::nextRequest;
}

QCoro::Task<QByteArray> MediaJobRun::loadMissingBytes(GeneratedImage image)
{
    const QUuid download = QUuid::createUuid();
    try {
        co_await m_scheduler.wait(download, std::nullopt, m_cancellation);
    } catch (...) {
        m_scheduler.finishDownload(download);
        throw;
    }
    std::exception_ptr failure;
    QByteArray bytes;
    try {
        const GuardedImageLoader loader = m_makeLoader();
        bytes = co_await loader.download(image.url.value_or(QUrl()), m_cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    m_scheduler.finishDownload(download);
    if (failure)
        std::rethrow_exception(failure);
    co_return bytes;
}

QCoro::Task<MediaImageJob> startRun(std::shared_ptr<MediaJobRun> run)
{
    MediaImageJob finished = co_await run->run();
    co_return finished;
}

} // namespace

QCoro::Task<MediaImageJob> runMediaJob(MediaImageJob job, std::shared_ptr<ImageGenerating> backend,
                                       bool returnsAfterDelivery, std::optional<MediaPromptRewriter> rewritePrompt,
                                       MediaJobRecorder recordJob, MediaImageDelivery deliverImages,
                                       CloudMediaScheduler &scheduler, MediaJobRunEnvironment environment)
{
    auto run = std::make_shared<MediaJobRun>(std::move(job), std::move(backend), returnsAfterDelivery,
                                             std::move(rewritePrompt), std::move(recordJob), std::move(deliverImages),
                                             scheduler, std::move(environment));
    return startRun(std::move(run));
}

} // namespace tessary
