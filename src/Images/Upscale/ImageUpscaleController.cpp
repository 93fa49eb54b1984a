/*
 * Upscales a list of gallery images one after another in a coroutine and publishes running,
 * stopping, progress, count and error as observable fields. `start` captures the backend and the
 * current session, `runBatch` loads, upscales and hands on each copy, and `finishBatch` turns the
 * way the batch ended into field values. The session id ties these together: work begun under
 * another id may still end, but its progress and ordinary errors are dropped. A stop that the
 * worker has not confirmed is kept in `m_pending`, which blocks new batches until `retryStop` gets
 * it confirmed.
 */
#include "ImageUpscaleController.h"

#include "Cancellation.h"
#include "EventLoop.h"
#include "GeneratedImageBytes.h"
#include "InferenceError.h"
#include "OwnedMLXWorkerKind.h"

#include <QPointer>

namespace tessary {

namespace {

// Resumes from the event loop: the batch runs in its own turn, after `start` has returned.
struct NextTurn {
    // Suspends even when nothing has to be waited for. If a batch could end inside
    // TaskHandle::start, finishBatch would clear m_task first and `start` would then store the
    // handle of a finished batch.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeFromEventLoop(handle); }
    void await_resume() const noexcept {}
};

// Rethrows the stored exception to find out its type. Anything that is not a known error type
// still yields a message, so a failed batch does not end silently.
QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TessaryError &known) {
        return known.message();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return InferenceError::invalidResponse().message();
    }
}

// Carries the original's generation settings over to the copy and replaces what no longer holds:
// the size, the image count, the media order and the provenance, which points back to the
// original's id.
GeneratedImageRecipe copyRecipe(const GeneratedImageRecipe &original, QSize size, int scale, const QUuid &originalID,
                                const QString &upscaler)
{
    GeneratedImageRecipe recipe;
    recipe.model = original.model;
    recipe.prompt = original.prompt;
    recipe.negativePrompt = original.negativePrompt;
    recipe.steps = original.steps;
    recipe.guidance = original.guidance;
    recipe.quality = original.quality;
    recipe.referenceImages = original.referenceImages;
    recipe.seed = original.seed;
    // `size` is the measured size of the original, not the copy's: 512 by 768 at scale 2 is
    // written as "1024x1536".
    recipe.size = QStringLiteral("%1x%2").arg(size.width() * scale).arg(size.height() * scale);
    recipe.imageCount = 1;
    recipe.mediaOrder = std::nullopt;
    // The image server's upscaler made the copy: no checkpoint of ours is named, as none ran.
    recipe.upscaleProvenance = ImageUpscaleProvenance{originalID, scale, QString(), QString(),
                                                      ImageUpscaleController::algorithmVersion(upscaler)};
    return recipe;
}

} // namespace

ImageUpscaleController::ImageUpscaleController(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<ImageUpscaleControllerField>();
}

ImageUpscaleController::~ImageUpscaleController()
{
    // Cancelling is enough here. The batch is a static coroutine that holds only a QPointer to
    // this object, so it can outlive it and finds the pointer null when it resumes.
    if (m_task)
        m_task->cancel();
}

QString ImageUpscaleController::noBackendMessage()
{
    return OwnedMLXWorkerKinds::upscaleSetUpMessage();
}

QString ImageUpscaleController::remoteImageMessage()
{
    return QStringLiteral("Save the image locally before upscaling it. Remote images are not fetched automatically.");
}

QString ImageUpscaleController::algorithmVersion(const QString &upscaler)
{
    return QStringLiteral("sdapi-extra-single-image:") + upscaler;
}

void ImageUpscaleController::renewSession()
{
    // The session changes before the cancel, so however the cancelled batch ends, finishBatch sees
    // an outdated id and cannot put an ordinary error back after it is cleared below.
    m_session = QUuid::createUuid();
    cancel();
    setErrorMessage(std::nullopt);
}

void ImageUpscaleController::start(const QList<ImageGalleryEntry> &entries, int scale, ResultAction result)
{
    // m_isStopping stays set after a batch has ended with an unconfirmed stop, so this also keeps
    // a new batch from starting beside a worker that may still be alive.
    if (m_isRunning || m_isStopping || entries.isEmpty())
        return;
    if (!m_backend) {
        setErrorMessage(noBackendMessage());
        return;
    }
    const QUuid session = m_session;
    setRunning(true);
    setCompletedCount(0);
    setProgress(0);
    setErrorMessage(std::nullopt);
    // The backend is captured here, so a later setBackend affects the next batch and not this one.
    m_task = TaskHandle::start([self = QPointer<ImageUpscaleController>(this), backend = m_backend, entries, scale,
                                session, result](CancellationToken cancellation) {
        return runBatch(self, backend, entries, scale, session, result, cancellation);
    });
}

// Takes its arguments by value because they must live in the coroutine's frame: the lambda that
// calls it and the caller's list may be gone after the first suspension.
QCoro::Task<> ImageUpscaleController::runBatch(QPointer<ImageUpscaleController> self,
                                               std::shared_ptr<ImageUpscaling> backend,
                                               QList<ImageGalleryEntry> entries, int scale, QUuid session,
                                               ResultAction result, CancellationToken cancellation)
{
    co_await NextTurn();
    std::exception_ptr failure;
    try {
        // Run after each wait, since a cancel, a new session or the controller's destruction can
        // happen while the coroutine is suspended. All three end the batch as a cancellation.
        const auto checkCurrent = [&] {
            if (cancellation.isCancelled() || !self || self->m_session != session)
                throw CancelledError();
        };
        for (const ImageGalleryEntry &entry : entries) {
            checkCurrent();
            // One entry without bytes ends the whole batch. Copies already handed to `result`
            // stay, and later entries are not tried.
            if (!entry.image.carriesBytes())
                throw InferenceError::server(remoteImageMessage());
            // Read from the gallery's file when it keeps them there.
            const std::optional<QByteArray> carried = co_await loadCarriedBytes(entry.image);
            checkCurrent();
            const QByteArray original = carried.value_or(QByteArray());
            ImageUpscaling::Progress progress = [self, session](double fraction) {
                // The conditions are tested when the posted call is delivered, not when the
                // fraction is reported, so a fraction that arrives after the batch has ended
                // changes nothing.
                postToEventLoop([self, session, fraction] {
                    if (self && self->m_session == session && self->m_isRunning)
                        self->setProgress(fraction);
                });
            };
            QCoro::Task<UpscaledImage> upscaling = backend->upscale(original, scale, progress, cancellation);
            const UpscaledImage upscaled = co_await std::move(upscaling);
            // A copy that finished after a stop or a session change is dropped.
            checkCurrent();
            const QSize size = backend->imagePixelSize(original, scale, true);

            ImageGalleryEntry copy;
            copy.image.id = QUuid::createUuid();
            copy.image.data = upscaled.png;
            copy.image.mimeType = QStringLiteral("image/png");
            copy.recipe = copyRecipe(entry.recipe, size, scale, entry.image.id, upscaled.upscaler);
            // Handed over before it is counted: if `result` throws, the copy is not counted and
            // the batch ends. `result` may also destroy the controller, hence the test of `self`
            // afterwards.
            result(copy);
            if (self)
                self->setCompletedCount(self->m_completedCount + 1);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->finishBatch(failure, session);
}

void ImageUpscaleController::finishBatch(std::exception_ptr error, const QUuid &session)
{
    // Tells whether this batch still speaks for the controller. An outdated one still has to reset
    // the running state, but may not touch the error text.
    const bool current = session == m_session;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const LocalTextStopPending &pending) {
            // Recorded whatever the session is, because the unconfirmed worker remains a fact
            // after a session change and retryStop needs this object to deal with it.
            m_pending = pending;
            setStopping(true);
            setErrorMessage(pending.message());
        } catch (const CancelledError &) {
            if (current)
                setErrorMessage(std::nullopt);
        } catch (...) {
            if (current)
                setErrorMessage(messageOf(error));
        }
    }
    setRunning(false);
    m_task.reset();
    // With a held stop the stopping state outlasts the batch; runRetry clears it once the stop is
    // confirmed.
    if (!m_pending)
        setStopping(false);
}

void ImageUpscaleController::refuse(const QString &message)
{
    if (!m_isRunning && !m_isStopping)
        setErrorMessage(message);
}

void ImageUpscaleController::cancel()
{
    if (!m_task)
        return;
    // Stays true until finishBatch runs, because cancelling only asks the batch to end. Calling
    // this again meanwhile is harmless.
    setStopping(true);
    m_task->cancel();
}

void ImageUpscaleController::retryStop()
{
    if (m_pending) {
        // One retry at a time: a second call while the first is under way is ignored.
        if (!m_retry.isFinished())
            return;
        m_retry = TaskHandle::start([self = QPointer<ImageUpscaleController>(this),
                                     pending = *m_pending](CancellationToken) { return runRetry(self, pending); });
        return;
    }
    if (m_task)
        m_task->cancel();
}

// On failure m_pending and the stopping state are left as they are, so the user sees the new
// message and can retry again.
QCoro::Task<> ImageUpscaleController::runRetry(QPointer<ImageUpscaleController> self, LocalTextStopPending pending)
{
    std::exception_ptr failure;
    try {
        // The first call fetches the stored action, the second one starts it.
        QCoro::Task<> retrying = pending.retry()();
        co_await std::move(retrying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        self->setErrorMessage(messageOf(failure));
        co_return;
    }
    self->m_pending.reset();
    self->setStopping(false);
    self->setErrorMessage(std::nullopt);
}

QCoro::Task<> ImageUpscaleController::waitUntilIdle() const
{
    // Copies of the handles, because finishBatch resets m_task while this waits. A batch started
    // after this point is not waited for.
    const std::optional<TaskHandle> task = m_task;
    const TaskHandle retry = m_retry;
    if (task)
        co_await task->waitFinished();
    co_await retry.waitFinished();
}

void ImageUpscaleController::setRunning(bool value)
{
    // The new value is stored before the signal, so a slot that reads the getter sees it. Setting
    // the same value again emits nothing; the setters below follow the same rule.
    if (std::exchange(m_isRunning, value) != value)
        Q_EMIT fieldChanged(ImageUpscaleControllerField::isRunning);
}

void ImageUpscaleController::setStopping(bool value)
{
    if (std::exchange(m_isStopping, value) != value)
        Q_EMIT fieldChanged(ImageUpscaleControllerField::isStopping);
}

void ImageUpscaleController::setProgress(double value)
{
    if (std::exchange(m_progress, value) != value)
        Q_EMIT fieldChanged(ImageUpscaleControllerField::progress);
}

void ImageUpscaleController::setCompletedCount(int value)
{
    if (std::exchange(m_completedCount, value) != value)
        Q_EMIT fieldChanged(ImageUpscaleControllerField::completedCount);
}

void ImageUpscaleController::setErrorMessage(std::optional<QString> value)
{
    if (m_errorMessage == value)
        return;
    m_errorMessage = std::move(value);
    Q_EMIT fieldChanged(ImageUpscaleControllerField::errorMessage);
}

} // namespace tessary
