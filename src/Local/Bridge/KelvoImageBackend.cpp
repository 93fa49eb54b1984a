/*
 * Talks to the local bridge's image interface and turns one render into a stream of events.
 * generate() sets up a Render for the producer coroutine, and renderJob() submits the job, polls
 * its status, fetches the output and ends the stream. The producer, the request's cancel handler
 * and the stream's termination handler all record their ending in one terminal state, and the
 * ending recorded first decides what the others still do. A job that may still be running when its
 * stream ends early is stopped, and a stop that was not confirmed is kept for the cleanup step to
 * throw. JSON calls go through send(), output downloads directly through exchange(); both map
 * connection failures to the errors on which the retry loops decide.
 */
#include "KelvoImageBackend.h"

#include "ImageBytes.h"
#include "ImageGenerationStreamState.h"
#include "InferenceError.h"
#include "JsonCodingError.h"
#include "KelvoHTTPClient.h"
#include "KelvoImageError.h"
#include "KelvoImageStopPending.h"
#include "KelvoTransportError.h"
#include "LocalImageAdmissionRecovery.h"
#include "TessaryError.h"

#include <QUrlQuery>

#include <algorithm>
#include <mutex>

namespace tessary {

namespace {

using Configuration = KelvoImageBackend::Configuration;
using Continuation = AsyncStream<ImageGenerationEvent>::Continuation;

// Bounds the memory set aside on the word of a content-length header; a longer body still grows as
// its pieces arrive.
constexpr qint64 reserveLimit = 1'048'576;

// An exception_ptr can be inspected only by rethrowing it. The pointer must not be null, as
// std::rethrow_exception requires one that holds an exception.
bool isKelvoError(const std::exception_ptr &error, KelvoImageError::Case errorCase)
{
    try {
        std::rethrow_exception(error);
    } catch (const KelvoImageError &e) {
        return e.errorCase() == errorCase;
    } catch (...) {
        return false;
    }
}

bool isInferenceError(const std::exception_ptr &error, InferenceError::Case errorCase)
{
    try {
        std::rethrow_exception(error);
    } catch (const InferenceError &e) {
        return e.errorCase() == errorCase;
    } catch (...) {
        return false;
    }
}

// A failure of the connection, as the callers see it: the bridge out of reach, a reply that
// is no HTTP, or the system's error.
std::exception_ptr mappedTransportError(const KelvoTransportError &error)
{
    if (error.isNotHTTP())
        return std::make_exception_ptr(InferenceError::invalidResponse());
    if (error.meansUnreachable())
        return std::make_exception_ptr(InferenceError::kelvoUnavailable());
    // Stays a KelvoTransportError, which the retry loops pass on at once: they try again on
    // kelvoUnavailable, and recoverSubmit() also on an unknown job.
    return std::make_exception_ptr(error);
}

// Appends the path to the base URL's own path with a slash between them, so a base path of
// "/kelvo" and "api/image" give "/kelvo/api/image". In DecodedMode the path is percent-encoded
// here with its slashes kept; in the other modes the caller has encoded it already. A query on the
// base URL is dropped.
QUrl endpoint(const QUrl &base, const QString &path, QUrl::ParsingMode mode = QUrl::DecodedMode)
{
    QUrl url = base;
    QString prefix = base.path(QUrl::FullyEncoded);
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    url.setPath(prefix + (mode == QUrl::DecodedMode ? QString::fromLatin1(QUrl::toPercentEncoding(path, "/")) : path),
                QUrl::TolerantMode);
    url.setQuery(QString());
    return url;
}

struct Reply {
    int status = 0;
    QByteArray body;
};

// One request, its reply read under `cap`: an announced length above it is refused before
// the body, a body that passes it is cut off at the first byte too many.
QCoro::Task<Reply> exchange(std::shared_ptr<const Configuration> configuration, QByteArray method, QUrl url,
                            QByteArray body, std::chrono::milliseconds timeout, qint64 cap,
                            CancellationToken cancellation)
{
    KelvoHTTPClient::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.body = std::move(body);
    if (!request.body.isEmpty())
        request.contentType = QByteArrayLiteral("application/json");
    request.timeout = timeout;
    const std::shared_ptr<KelvoHTTPExchange> open = configuration->client->open(std::move(request));
    // Failures are held here and rethrown after open->abort(), so the connection is closed on
    // every way out. A cancellation passes through unmapped.
    std::exception_ptr failure;
    Reply reply;
    try {
        reply.status = co_await open->status(cancellation);
        const std::optional<qint64> announced = open->announcedLength();
        if (announced && *announced > cap)
            throw KelvoImageError(KelvoImageError::Case::responseTooLarge);
        if (announced && *announced > 0)
            reply.body.reserve(qMin(*announced, reserveLimit));
        for (;;) {
            const std::optional<QByteArray> piece = co_await open->next(cancellation);
            if (!piece)
                break;
            // Tested before appending, so the collected body never grows past the cap; a body of
            // exactly the cap passes.
            if (reply.body.size() + piece->size() > cap)
                throw KelvoImageError(KelvoImageError::Case::responseTooLarge);
            reply.body += *piece;
        }
    } catch (const KelvoTransportError &error) {
        failure = mappedTransportError(error);
    } catch (...) {
        failure = std::current_exception();
    }
    open->abort();
    if (failure)
        std::rethrow_exception(failure);
    co_return reply;
}

// A request to a JSON endpoint: the body of a 2xx reply, else the error its body stands for.
QCoro::Task<QByteArray> send(std::shared_ptr<const Configuration> configuration, QByteArray method, QUrl url,
                             QByteArray body, std::chrono::milliseconds timeout, CancellationToken cancellation)
{
    const Reply reply = co_await exchange(configuration, std::move(method), std::move(url), std::move(body), timeout,
                                          configuration->maximumResponseBytes, std::move(cancellation));
    if (reply.status < 200 || reply.status > 299)
        std::rethrow_exception(KelvoImageWire::errorFromBody(reply.body));
    co_return QByteArray(reply.body);
}

// Turns a body that does not decode into invalidResponse, so callers need not know the JSON error
// type. Other exceptions pass through.
template <class T, class Read>
T decoded(const QByteArray &body, Read read)
{
    try {
        return read(body);
    } catch (const json::JsonCodingError &) {
        throw InferenceError::invalidResponse();
    }
}

QCoro::Task<ImageProgress> readStatus(std::shared_ptr<const Configuration> configuration, QString jobID,
                                      CancellationToken cancellation)
{
    QUrl url = endpoint(configuration->baseURL, QStringLiteral("api/image/status"));
    QUrlQuery query;
    // Encoded before it enters the query, so that a "+" in an id goes out as %2B and cannot be
    // read as a space.
    query.addQueryItem(QStringLiteral("job"), QString::fromLatin1(QUrl::toPercentEncoding(jobID)));
    url.setQuery(query);
    const QByteArray body =
        co_await send(configuration, "GET", url, {}, configuration->statusTimeout, std::move(cancellation));
    co_return decoded<ImageProgress>(body, KelvoImageWire::readProgress);
}

// Finds out whether a submit whose reply was lost was taken after all, by asking for the status
// under the id that was sent with it. An unknown job is tried again too, since the submit may not
// have been registered yet. With recoveryAttempts at 3 there are three status reads with two
// sleeps between them.
QCoro::Task<ImageJob> recoverSubmit(std::shared_ptr<const Configuration> configuration, QString jobID,
                                    CancellationToken cancellation)
{
    AsyncClock &clock = *configuration->clock;
    for (int attempt = 0;; ++attempt) {
        cancellation.throwIfCancelled();
        std::exception_ptr failure;
        try {
            const ImageProgress progress = co_await readStatus(configuration, jobID, cancellation);
            // The job cannot be rebuilt without its seed. invalidResponse is not retryable below,
            // so this ends the recovery.
            if (!progress.seed)
                throw InferenceError::invalidResponse();
            co_return ImageJob{jobID, progress.total, *progress.seed};
        } catch (...) {
            failure = std::current_exception();
        }
        const bool unknown = isKelvoError(failure, KelvoImageError::Case::unknownJob);
        const bool retryable = unknown || isInferenceError(failure, InferenceError::Case::kelvoUnavailable);
        if (!retryable)
            std::rethrow_exception(failure);
        if (attempt + 1 >= configuration->recoveryAttempts) {
            // Reported as the failure that began the recovery. renderJob() counts kelvoUnavailable
            // during a submit as an open outcome and so still sends a stop, whereas unknownJob
            // would make it skip that.
            if (unknown)
                throw InferenceError::kelvoUnavailable();
            std::rethrow_exception(failure);
        }
        co_await clock.sleep(configuration->recoveryDelay, cancellation);
    }
}

// Submits once and does not send the request again: a second POST could start a second render.
// When the bridge was out of reach, recoverSubmit() asks after the first one instead.
QCoro::Task<ImageJob> submitJob(std::shared_ptr<const Configuration> configuration, ImageGenerationRequest request,
                                QString modelName, CancellationToken cancellation)
{
    const QByteArray body = KelvoImageWire::encodeRequest(request);
    std::exception_ptr failure;
    try {
        const QByteArray reply =
            co_await send(configuration, "POST", endpoint(configuration->baseURL, QStringLiteral("api/image")), body,
                          configuration->requestTimeout, cancellation);
        co_return decoded<ImageJob>(reply, KelvoImageWire::readJob);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isInferenceError(failure, InferenceError::Case::kelvoUnavailable)) {
        // Recovery needs a valid id that was part of the request, as there is nothing else to ask
        // by. generate() sets one.
        if (!request.jobID || !isValidImageJobID(*request.jobID) || configuration->recoveryAttempts <= 0)
            throw InferenceError::kelvoUnavailable();
        co_return co_await recoverSubmit(configuration, *request.jobID, cancellation);
    }
    // The error is replaced by one that carries the caller's model name; with an empty name the
    // original is passed on.
    if (isKelvoError(failure, KelvoImageError::Case::modelNotDownloaded) && !modelName.isEmpty())
        throw KelvoImageError::modelNotDownloaded(modelName);
    std::rethrow_exception(failure);
}

// Fills in the scheme's default, so that an http URL without a port and one with port 80 count as
// the same origin.
int effectivePort(const QUrl &url)
{
    if (url.port() >= 0)
        return url.port();
    return url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80;
}

// The unconfirmed stop met while a stream stopped its jobs, kept until the stream ends.
class ImageStopFailure {
public:
    // Takes any error and keeps it only if it is a KelvoImageStopPending, so callers need not sort
    // them first. A later one replaces an earlier one.
    void record(const std::exception_ptr &error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const KelvoImageStopPending &pending) {
            std::lock_guard lock(m_mutex);
            m_pending = pending;
        } catch (...) {
        }
    }
    std::optional<KelvoImageStopPending> pending() const
    {
        std::lock_guard lock(m_mutex);
        return m_pending;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<KelvoImageStopPending> m_pending;
};

// What one render's producer and its handlers share.
struct Render {
    explicit Render(Continuation stream)
        : out(std::move(stream))
    {}

    std::shared_ptr<KelvoImageBackend> backend;
    ImageGenerationRequest request;
    // Chosen before the submit, so the job can be stopped even when no reply to the submit ever
    // came.
    QString clientJobID;
    QString modelName;
    Continuation out;
    // A false result of record() or yieldIfOpen() is taken throughout to mean that another ending
    // came first.
    std::shared_ptr<ImageGenerationTerminalState> terminal;
    std::shared_ptr<ImageGenerationTaskBox> box;
    std::shared_ptr<ImageStopFailure> stopFailure;
    // The key of the cancel handler, needed by both places that remove it: the end of renderJob()
    // and the stream's termination handler.
    QUuid registration;
};

// Carries a failed stop back as a value, so that renderJob() can weigh it against the error it
// already holds.
struct StopOutcome {
    std::exception_ptr failure;
};

// Stops the jobs; the failure to stop, if any.
QCoro::Task<StopOutcome> stopJobs(std::shared_ptr<Render> render, QStringList jobIDs)
{
    StopOutcome outcome;
    try {
        // Takes no token: the producer's own cancellation never cancels the stop requests.
        co_await stopLocalImageJobs(jobIDs, render->backend);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

void endCancelled(const Render &render)
{
    // The result is ignored on purpose: the cancel handler may have recorded the cancel already,
    // and the consumer must still get its event and the end of the stream.
    render.terminal->record(ImageGenerationTerminal::cancelled);
    render.out.yield(ImageGenerationEvent::cancelled());
    render.out.finish();
}

// If another ending was recorded first, an ordinary error ends the stream as cancelled. An
// unconfirmed stop is reported as a failure even then, because the job may still be rendering.
void endFailed(const Render &render, const std::exception_ptr &error)
{
    render.stopFailure->record(error);
    if (render.terminal->record(ImageGenerationTerminal::failed) || holdsError<KelvoImageStopPending>(error)) {
        render.out.fail(error);
        return;
    }
    render.out.yield(ImageGenerationEvent::cancelled());
    render.out.finish();
}

// Nobody waits for this and a failure is swallowed: by now the stream has its result or its error,
// and a job left behind on the bridge changes neither.
void deleteDetached(std::shared_ptr<KelvoImageBackend> backend, QString jobID)
{
    startDetached([backend, jobID]() -> QCoro::Task<> {
        try {
            co_await backend->deleteJob(jobID);
        } catch (...) {
        }
    });
}

// Turns one status reply into one batch of events. lastSeed starts as the seed from the submit
// reply, so a further seed event goes out only when the bridge reports a different one.
void publish(const Render &render, const ImageProgress &progress, std::int64_t &lastSeed)
{
    QList<ImageGenerationEvent> events;
    if (progress.seed && *progress.seed != lastSeed) {
        lastSeed = *progress.seed;
        events.append(ImageGenerationEvent::seed(lastSeed));
    }
    if (progress.phase) {
        // A phase name that this client does not know is skipped; the render goes on.
        if (const auto phase = fromRawValue<ImageGenerationPhase>(*progress.phase))
            events.append(ImageGenerationEvent::phase(*phase));
    }
    // Kept within 0 and 1: step 5 of 20 gives 0.25, step 25 of 20 gives 1, and a negative step or
    // a total of 0 gives 0.
    double fraction = 0;
    if (progress.total >= 1) {
        fraction = double(progress.step) / double(progress.total);
        fraction = fraction > 0 ? std::min(fraction, 1.0) : 0.0;
    }
    events.append(ImageGenerationEvent::progress(fraction));
    // A preview comes from the bridge's own origin only, as the output does: the viewer loads
    // whatever URL it is given.
    const std::optional<QUrl> preview = render.backend->bridgeURL(progress.previewPath);
    if (preview && render.backend->isSameOrigin(*preview)) {
        GeneratedImage image;
        image.url = *preview;
        events.append(ImageGenerationEvent::preview(std::move(image)));
    }
    // The stream has ended on another side. CancelledError takes renderJob() to the branch that
    // stops the job.
    if (!render.terminal->yieldIfOpen(render.out, std::move(events)))
        throw CancelledError();
}

// The tries start afresh with each poll, so a long render can get over several short outages.
// Takes references, which must outlive the coroutine: renderJob() awaits it at once and keeps both
// objects in its own frame.
QCoro::Task<ImageProgress> statusWithTries(const Render &render, const QString &jobID, CancellationToken token)
{
    const Configuration &configuration = render.backend->configuration();
    // The loop tests its limit only after a failure, so without this check a setting of 0 would
    // still send one request.
    if (configuration.recoveryAttempts <= 0)
        throw InferenceError::kelvoUnavailable();
    for (int attempt = 0;; ++attempt) {
        token.throwIfCancelled();
        std::exception_ptr failure;
        try {
            co_return co_await render.backend->status(jobID, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!isInferenceError(failure, InferenceError::Case::kelvoUnavailable)
            || attempt >= configuration.recoveryAttempts - 1)
            std::rethrow_exception(failure);
        co_await configuration.clock->sleep(configuration.recoveryDelay, token);
    }
}

QCoro::Task<GeneratedImage> fetchWithTries(const Render &render, const QUrl &url, CancellationToken token)
{
    const Configuration &configuration = render.backend->configuration();
    // At least one try, even with recoveryAttempts at 0, where statusWithTries() sends nothing.
    const int tries = std::max(1, configuration.recoveryAttempts);
    for (int attempt = 0;; ++attempt) {
        token.throwIfCancelled();
        std::exception_ptr failure;
        try {
            co_return co_await render.backend->fetchOutputImage(url, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!isInferenceError(failure, InferenceError::Case::kelvoUnavailable) || attempt >= tries - 1)
            std::rethrow_exception(failure);
        co_await configuration.clock->sleep(configuration.recoveryDelay, token);
    }
}

// Runs a render from submit to end. The try block only collects the error, and the stop requests
// are sent after it, because co_await is not allowed inside a catch block. Whatever the ending,
// control reaches the last lines, which remove the cancel handler and finish the box.
QCoro::Task<> renderJob(std::shared_ptr<Render> render, CancellationToken token)
{
    const Configuration &configuration = render->backend->configuration();
    // The jobs to stop if the render ends early. Empty until the submit is about to go out, so a
    // render cancelled before that ends without any request.
    QStringList jobIDs;
    // Set once the bridge reports the job done; after that an ordinary failure leads to a delete
    // instead of a stop. Reset on completion, which starts its own delete.
    std::optional<QString> jobToDelete;
    // True while the outcome of the submit is open, which changes how a failure is judged below.
    bool submitting = false;
    std::exception_ptr error;
    try {
        if (!render->terminal->yieldIfOpen(render->out, {ImageGenerationEvent::queued()}))
            throw CancelledError();
        // Noted before the submit, so that a cancel in the middle of it still stops the job.
        jobIDs = {render->clientJobID};
        submitting = true;
        const ImageJob job = co_await render->backend->submit(render->request, render->modelName, token);
        submitting = false;
        // The bridge may answer with an id of its own; an early end then stops both.
        if (job.id != render->clientJobID)
            jobIDs.append(job.id);
        std::int64_t lastSeed = job.seed;
        if (!render->terminal->yieldIfOpen(render->out, {ImageGenerationEvent::seed(job.seed)}))
            throw CancelledError();
        token.throwIfCancelled();
        for (;;) {
            const ImageProgress progress = co_await statusWithTries(*render, job.id, token);
            token.throwIfCancelled();
            // The job is already over, so no stop is sent. A job marked cancelled but not yet done
            // is polled further until it is.
            if (progress.isCancelled() && progress.isDone) {
                endCancelled(*render);
                break;
            }
            publish(*render, progress, lastSeed);
            if (progress.error && !progress.isCancelled()) {
                throw InferenceError::server(KelvoImageWire::leadingCharacters(*progress.error, 500));
            }
            if (progress.isDone) {
                // Set before the fetch, so that the finished job is deleted even if its image
                // cannot be fetched.
                jobToDelete = job.id;
                const std::optional<QUrl> output = render->backend->bridgeURL(progress.outputPath);
                if (!output || !render->backend->isSameOrigin(*output))
                    throw InferenceError::invalidResponse();
                GeneratedImage image = co_await fetchWithTries(*render, *output, token);
                token.throwIfCancelled();
                // Recorded only once the image is here: a cancel that came during the fetch wins,
                // and no completed event is sent.
                if (!render->terminal->record(ImageGenerationTerminal::completed))
                    throw CancelledError();
                render->out.yield(ImageGenerationEvent::completed({std::move(image)}));
                render->out.finish();
                jobToDelete.reset();
                deleteDetached(render->backend, job.id);
                break;
            }
            co_await configuration.clock->sleep(configuration.pollInterval, token);
            token.throwIfCancelled();
        }
    } catch (...) {
        error = std::current_exception();
    }

    if (error) {
        if (holdsError<CancelledError>(error)) {
            if (jobIDs.isEmpty()) {
                endCancelled(*render);
            } else {
                // The consumer hears of the cancel after the stop requests have been answered. If
                // one was not confirmed, the stream fails with that error instead, and it is
                // recorded for confirmImageStop().
                const StopOutcome stopped = co_await stopJobs(render, jobIDs);
                const std::exception_ptr stopFailure = stopped.failure;
                if (!stopFailure) {
                    endCancelled(*render);
                } else {
                    render->stopFailure->record(stopFailure);
                    render->out.fail(stopFailure);
                }
            }
        } else {
            const bool unknownJob = isKelvoError(error, KelvoImageError::Case::unknownJob);
            // During the submit, only a failure that leaves the bridge's decision open can have
            // left a job behind; a clear refusal started none. Afterwards the job is taken to be
            // running unless it is done or the bridge does not know it. So an error reported while
            // polling still sends a stop, and a failed output fetch does not.
            const bool mayStillRender =
                submitting ? isBridgeUnreachableError(error) && !unknownJob : !jobToDelete && !unknownJob;
            std::exception_ptr failure = error;
            if (mayStillRender) {
                const StopOutcome stopped = co_await stopJobs(render, jobIDs);
                // The unconfirmed stop replaces the first error: that a job may still be running
                // matters more to the caller than why the render failed.
                if (stopped.failure)
                    failure = stopped.failure;
            }
            endFailed(*render, failure);
        }
    }

    if (jobToDelete)
        deleteDetached(render->backend, *jobToDelete);
    if (render->request.cancellation)
        render->request.cancellation->removeHandler(render->registration);
    render->box->finish();
}

// The cleanup step of a render. The producer sends its stop requests before it finishes, so after
// the wait any unconfirmed stop has been recorded, and it is thrown here even if nobody reads the
// stream any more.
QCoro::Task<> confirmImageStop(TaskHandle producer, std::shared_ptr<ImageStopFailure> stopFailure)
{
    co_await producer.waitFinished();
    if (const std::optional<KelvoImageStopPending> pending = stopFailure->pending())
        throw *pending;
}

} // namespace

// Cancels one job after another and goes on after a failure. If the first of two jobs fails, the
// second is still cancelled, and the exception thrown at the end names just the first. Any
// exception from cancel() counts as unconfirmed.
QCoro::Task<> stopLocalImageJobs(QStringList jobIDs, std::shared_ptr<KelvoImageJobServing> service)
{
    QStringList unconfirmed;
    for (const QString &jobID : jobIDs) {
        bool confirmed = true;
        try {
            co_await service->cancel(jobID);
        } catch (...) {
            confirmed = false;
        }
        if (!confirmed)
            unconfirmed.append(jobID);
    }
    if (!unconfirmed.isEmpty())
        throw KelvoImageStopPending(unconfirmed, service->bridgeBaseURL());
}

// Covers more than a lost connection: a reply that was unreadable or too large counts as well. In
// all these cases it stays open whether the bridge acted on the request.
bool isBridgeUnreachableError(const std::exception_ptr &error)
{
    return isInferenceError(error, InferenceError::Case::kelvoUnavailable)
           || isInferenceError(error, InferenceError::Case::invalidResponse)
           || isKelvoError(error, KelvoImageError::Case::responseTooLarge) || holdsError<KelvoTransportError>(error);
}

// generate() calls shared_from_this(), which needs a backend that a shared_ptr already owns.
std::shared_ptr<KelvoImageBackend> KelvoImageBackend::make(Configuration configuration)
{
    return std::shared_ptr<KelvoImageBackend>(new KelvoImageBackend(std::move(configuration)));
}

// The configuration is shared and const, so a coroutine can hold its own reference and go on
// reading it after the backend is gone.
KelvoImageBackend::KelvoImageBackend(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{
    // Both are used later without a null check, and this assertion is compiled out of release
    // builds.
    Q_ASSERT(m_configuration->client && m_configuration->clock);
}

QCoro::Task<QList<ImageModel>> KelvoImageBackend::models()
{
    const std::shared_ptr<const Configuration> configuration = m_configuration;
    const QByteArray body =
        co_await send(configuration, "GET", endpoint(configuration->baseURL, QStringLiteral("api/image/models")), {},
                      configuration->requestTimeout, {});
    co_return decoded<QList<ImageModel>>(body, KelvoImageWire::readModels);
}

QCoro::Task<QList<ModelDescriptor>> KelvoImageBackend::imageModels()
{
    const QList<ImageModel> list = co_await models();
    QList<ModelDescriptor> descriptors;
    descriptors.reserve(list.size());
    for (const ImageModel &model : list)
        descriptors.append(KelvoImageWire::modelDescriptor(model));
    co_return descriptors;
}

// Not a coroutine itself: it hands on the configuration instead of this, so the returned task does
// not depend on the backend's lifetime. status() does the same.
QCoro::Task<ImageJob> KelvoImageBackend::submit(ImageGenerationRequest request, QString modelName,
                                                CancellationToken cancellation)
{
    return submitJob(m_configuration, std::move(request), std::move(modelName), std::move(cancellation));
}

QCoro::Task<ImageProgress> KelvoImageBackend::status(QString jobID, CancellationToken cancellation)
{
    return readStatus(m_configuration, std::move(jobID), std::move(cancellation));
}

QCoro::Task<> KelvoImageBackend::cancel(QString jobID)
{
    const std::shared_ptr<const Configuration> configuration = m_configuration;
    try {
        co_await send(configuration, "POST",
                      endpoint(configuration->baseURL, QStringLiteral("api/image/cancel/") + jobID), {},
                      configuration->requestTimeout, {});
    } catch (...) {
        // The bridge answering here does not know the job, so nothing renders it: the bridge that
        // ran it has been restarted since. The stop is as good as confirmed.
        if (!isKelvoError(std::current_exception(), KelvoImageError::Case::unknownJob))
            throw;
    }
    // Reached only after a 2xx reply or an unknown job. Any other failure has been thrown above,
    // so the recovery is not told that a job has finished while it may still be rendering.
    if (configuration->recovery)
        co_await configuration->recovery->jobFinished(jobID, configuration->baseURL);
}

QCoro::Task<> KelvoImageBackend::deleteJob(QString jobID)
{
    const std::shared_ptr<const Configuration> configuration = m_configuration;
    // The id is a single path segment, so a slash in it is encoded too: "a/b" goes out as "a%2Fb".
    // TolerantMode keeps endpoint() from encoding the percent sign again.
    const QString component = QString::fromLatin1(QUrl::toPercentEncoding(jobID));
    co_await send(configuration, "DELETE",
                  endpoint(configuration->baseURL, QStringLiteral("api/image/") + component, QUrl::TolerantMode), {},
                  configuration->requestTimeout, {});
}

// Goes through exchange() because the image has a size limit of its own and the body of a refusal
// is not read as a JSON error. The origin is not checked here; renderJob() does that before it
// calls.
QCoro::Task<GeneratedImage> KelvoImageBackend::fetchOutputImage(QUrl url, CancellationToken cancellation)
{
    const std::shared_ptr<const Configuration> configuration = m_configuration;
    const Reply reply = co_await exchange(configuration, "GET", std::move(url), {}, configuration->requestTimeout,
                                          configuration->maximumOutputImageBytes, std::move(cancellation));
    if (reply.status < 200 || reply.status > 299)
        throw KelvoImageError(KelvoImageError::Case::outputUnavailable);
    // Judged from the bytes received, not from a header of the reply.
    const std::optional<QString> type = imageMIMEType(reply.body);
    if (!type)
        throw KelvoImageError(KelvoImageError::Case::unsupportedOutput);
    GeneratedImage image;
    image.data = reply.body;
    image.mimeType = *type;
    co_return image;
}

// A relative path is resolved against the base, but an absolute URL replaces it, so the result may
// point to another host; callers follow up with isSameOrigin(). Schemes other than http and https
// give nullopt, and StrictMode rejects a malformed path where the tolerant mode would repair it.
std::optional<QUrl> resolvedBridgeURL(const QUrl &base, const std::optional<QString> &path)
{
    if (!path)
        return std::nullopt;
    const QUrl relative(*path, QUrl::StrictMode);
    if (!relative.isValid())
        return std::nullopt;
    const QUrl resolved = base.resolved(relative);
    const QString scheme = resolved.scheme();
    if (scheme.compare(u"http", Qt::CaseInsensitive) != 0 && scheme.compare(u"https", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return resolved;
}

// Hosts are compared as text and not looked up, so a host name and the numeric address behind it
// count as different origins.
bool isSameBridgeOrigin(const QUrl &base, const QUrl &url)
{
    return url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0
           && url.host().compare(base.host(), Qt::CaseInsensitive) == 0 && effectivePort(url) == effectivePort(base);
}

std::optional<QUrl> KelvoImageBackend::bridgeURL(const std::optional<QString> &path) const
{
    return resolvedBridgeURL(m_configuration->baseURL, path);
}

bool KelvoImageBackend::isSameOrigin(const QUrl &url) const
{
    return isSameBridgeOrigin(m_configuration->baseURL, url);
}

// Returns the stream without waiting for the bridge; the producer does the work. The caller's
// context token reaches renderJob(), whereas the request's own cancellation object acts through
// the terminal state and the box.
AsyncStream<ImageGenerationEvent> KelvoImageBackend::generate(ImageGenerationRequest request, ModelDescriptor model,
                                                              GenerationContext context)
{
    auto [stream, out] = AsyncStream<ImageGenerationEvent>::make();
    auto render = std::make_shared<Render>(out);
    render->backend = shared_from_this();
    // A valid id from the caller is kept and anything else is replaced, so submit, recovery and
    // stop all have an id to work with.
    render->clientJobID = request.jobID && isValidImageJobID(*request.jobID) ? *request.jobID : newImageJobID();
    render->request = request.withJobID(render->clientJobID);
    render->modelName = model.displayName;
    render->terminal = std::make_shared<ImageGenerationTerminalState>();
    render->box = std::make_shared<ImageGenerationTaskBox>();
    render->stopFailure = std::make_shared<ImageStopFailure>();
    render->registration = QUuid::createUuid();

    // The handlers below capture these two and not the Render, so they do not keep its stream and
    // backend alive.
    const std::shared_ptr<ImageGenerationTerminalState> terminal = render->terminal;
    const std::shared_ptr<ImageGenerationTaskBox> box = render->box;
    if (render->request.cancellation) {
        render->request.cancellation->addHandler(render->registration, [terminal, box] {
            // Only a cancel that comes before any other ending reaches the producer; one that
            // arrives after completion was recorded does nothing.
            if (terminal->record(ImageGenerationTerminal::cancelled))
                box->cancel();
        });
    }
    const TaskHandle producer = TaskHandle::start(
        [render](CancellationToken token) { return renderJob(render, std::move(token)); }, context.cancellation);
    box->attach(producer);
    if (context.cleanup) {
        // The cleanup holds the producer and the recorded stop, not the stream, so it can still
        // wait for the stop requests after the consumer has let the stream go.
        const std::shared_ptr<ImageStopFailure> stopFailure = render->stopFailure;
        context.cleanup->add([producer, stopFailure] { return confirmImageStop(producer, stopFailure); });
    }
    const std::shared_ptr<ImageGenerationCancellation> token = render->request.cancellation;
    const QUuid registration = render->registration;
    out.setOnTermination([token, registration, terminal, box](StreamTermination) {
        if (token)
            token->removeHandler(registration);
        // A consumer that stops reading before any ending was recorded cancels the producer, which
        // then stops the job. After a recorded completion or cancel this leaves the producer
        // alone.
        if (terminal->record(ImageGenerationTerminal::consumerTerminated))
            box->cancel();
    });
    return std::move(stream);
}

} // namespace tessary
