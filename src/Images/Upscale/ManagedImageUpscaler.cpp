/*
 * Runs one upscale in a separate worker process and checks what goes in and what comes back.
 * `upscale` measures the image from its header, takes an admission lease for the estimated memory
 * and starts an OwnedMLXOperation; its output frames pass through `handleFrame` into a shared
 * UpscaleResult. When the run is over, the lease is either released or kept with a retry action if
 * the worker's end is unconfirmed. Only then are errors translated for the caller, or the returned
 * PNG measured against the expected size.
 */
#include "ManagedImageUpscaler.h"

#include "ImageBytes.h"
#include "InferenceError.h"
#include "LocalTextStopPending.h"
#include "TessaryAdmission.h"
#include "TessaryError.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <mutex>

namespace tessary {

namespace {

// What the worker sent back, written by the frame handler and read after the run.
struct UpscaleResult {
    // Held for each access to the fields below, both in the frame handler and in `upscale`.
    std::mutex lock;
    std::optional<QByteArray> data;
    std::optional<QString> upscaler;
    // The operation reports a stop it made for a refused frame as a cancellation; the
    // refusal is what the caller hears.
    std::exception_ptr refusal;
};

// The longest upscaler name a worker may report.
constexpr qsizetype largestUpscalerName = 256;

// One frame of the worker's output: a binary PNG once, {"progress": 0...1}, or
// {"upscaler": <name>} once before the image.
void handleFrame(quint8 type, const QByteArray &payload, UpscaleResult &result,
                 const ImageUpscaling::Progress &progress)
{
    // Type 2 carries the image; a frame of another type is read as JSON.
    if (type == 2) {
        std::lock_guard lock(result.lock);
        // A second image is refused rather than replacing the first, and so is a payload whose
        // bytes are not recognised as PNG.
        if (result.data || imageMIMEType(payload) != QStringLiteral("image/png"))
            throw InferenceError::invalidResponse();
        result.data = payload;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw InferenceError::invalidResponse();
    const QJsonObject object = document.object();
    // Exactly one key is allowed, so {"progress": 0.5, "upscaler": "x"} is refused although both
    // parts would be valid alone.
    if (object.size() != 1)
        throw InferenceError::invalidResponse();
    const QJsonValue fraction = object.value(QStringLiteral("progress"));
    if (fraction.isDouble()) {
        const double value = fraction.toDouble();
        if (!std::isfinite(value) || value < 0 || value > 1)
            throw InferenceError::invalidResponse();
        // Called without holding the lock, so the callback cannot block on it.
        if (progress)
            progress(value);
        return;
    }
    const QJsonValue name = object.value(QStringLiteral("upscaler"));
    if (name.isString()) {
        const QString text = name.toString();
        std::lock_guard lock(result.lock);
        // The name must come before the image and only once. Trimming serves the emptiness test
        // alone: the text is stored as sent, and 256 UTF-16 units pass where 257 do not.
        if (result.upscaler || result.data || text.trimmed().isEmpty() || text.size() > largestUpscalerName)
            throw InferenceError::invalidResponse();
        result.upscaler = text;
        return;
    }
    throw InferenceError::invalidResponse();
}

// Asks the worker to stop once more. While its end is still unconfirmed, releaseLeaseIfFinished
// throws LocalTextStopPending, the release below is skipped and the admission lease stays taken
// for the next retry.
QCoro::Task<> retryStop(std::shared_ptr<OwnedMLXOperation> operation, std::shared_ptr<TessaryAdmission> admission,
                        QUuid lease)
{
    operation->cancel();
    operation->releaseLeaseIfFinished();
    admission->release(lease);
    co_return;
}

// The closure shares ownership of the operation and the admission, which keeps both alive for as
// long as somebody holds the pending stop.
LocalTextStopPending heldStop(std::shared_ptr<OwnedMLXOperation> operation, std::shared_ptr<TessaryAdmission> admission,
                              QUuid lease)
{
    return LocalTextStopPending([operation, admission, lease] { return retryStop(operation, admission, lease); }, true);
}

} // namespace

QString ManagedImageUpscaler::sizeMessage()
{
    return QStringLiteral("Upscaling requires a 2\u00d7 or 4\u00d7 output and an intermediate 4\u00d7 canvas within 16 "
                          "megapixels and 8192 pixels per side.");
}

QString ManagedImageUpscaler::workerEndedMessage()
{
    return QStringLiteral("The upscaling worker ended before it finished. Try again.");
}

ManagedImageUpscaler::ManagedImageUpscaler(Configuration configuration)
    : m_configuration(std::move(configuration))
{}

QSize ManagedImageUpscaler::orientedPixelSize(QByteArrayView image)
{
    // Empty and oversized input is turned away before any parser sees it.
    if (image.isEmpty() || image.size() > largestImageBytes)
        throw InferenceError::invalidResponse();
    const std::optional<QString> type = imageMIMEType(image);
    if (!type)
        throw InferenceError::invalidResponse();
    // For example "image/webp" becomes "webp", the form QImageReader expects.
    const QByteArray format = type->mid(6).toLatin1(); // after "image/"
    // Wraps the caller's bytes without copying them, which holds because the buffer and the reader
    // end with this function.
    QByteArray bytes = QByteArray::fromRawData(image.data(), image.size());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Only the recognised format, and only the header: nothing is decoded.
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    // A file with several frames, such as an animated WebP, is refused here.
    if (!reader.canRead() || reader.imageCount() != 1)
        throw InferenceError::invalidResponse();
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        throw InferenceError::invalidResponse();
    // Qt sets this bit for a quarter turn either way, with or without mirroring, so a stored 800
    // by 600 image with such an orientation counts as 600 by 800. Half turns leave the size alone.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size;
}

void ManagedImageUpscaler::validateSize(QSize size, int scale)
{
    const auto side = [](int value) { return value >= 1 && value <= largestSourceSide; };
    // The sides are checked first, so the height is never zero in the division, and dividing
    // avoids a product. 2048 by 512 passes, since 1048576 / 512 is 2048; 2048 by 513 fails, since
    // the quotient is 2044. The limits are the same for scale 2, because they are those of the 4x
    // canvas: 2048 * 4 is 8192 per side.
    if ((scale != 2 && scale != 4) || !side(size.width()) || !side(size.height())
        || size.width() > largestSourcePixels / size.height())
        throw InferenceError::server(sizeMessage());
}

void ManagedImageUpscaler::validateResultSize(QSize size)
{
    const auto side = [](int value) { return value >= 1 && value <= largestResultSide; };
    if (!side(size.width()) || !side(size.height()) || size.width() > largestResultPixels / size.height())
        throw InferenceError::invalidResponse();
}

quint64 ManagedImageUpscaler::memoryEstimate(QSize size, int scale)
{
    // Widened before multiplying so the product is computed in 64 bits. 1024 by 1024 at scale 4
    // takes 320 bytes a pixel, or 335,544,320, plus the fixed 778,584,064: 1,114,128,384 bytes in
    // all. At scale 2 it is 128 bytes a pixel.
    const quint64 pixels = quint64(size.width()) * quint64(size.height());
    return pixels * quint64(16 * scale * scale + 64) + 107'495'424ULL + 671'088'640ULL;
}

QSize ManagedImageUpscaler::imagePixelSize(const QByteArray &image, int scale, bool validate) const
{
    // Unreadable bytes throw even when `validate` is false; the flag only adds the size limits.
    const QSize size = orientedPixelSize(image);
    if (validate)
        validateSize(size, scale);
    return size;
}

QCoro::Task<UpscaledImage> ManagedImageUpscaler::upscale(QByteArray image, int scale, Progress progress,
                                                         CancellationToken cancellation)
{
    // A copy in the coroutine's frame, so nothing below depends on this object still existing
    // after a suspension.
    const Configuration configuration = m_configuration;
    // The size rules come first: an unsuitable image never takes the local slot.
    const QSize source = orientedPixelSize(image);
    validateSize(source, scale);
    const quint64 estimate = memoryEstimate(source, scale);
    const SystemResourceSnapshot snapshot = configuration.resources();
    const std::shared_ptr<TessaryAdmission> admission = configuration.admission;
    // If admission is refused by an exception, there is no lease to give back. From here on the
    // lease must be released, or marked as awaiting cleanup.
    const QUuid lease = admission->admit(admissionLabel, estimate, snapshot, false, false, cancellation);

    auto operation = std::make_shared<OwnedMLXOperation>(configuration.deadline, *configuration.clock);
    const AsyncClock::Duration started = configuration.clock->now();
    auto result = std::make_shared<UpscaleResult>();

    std::exception_ptr kept;
    try {
        cancellation.throwIfCancelled();
        QCoro::Task<OwnedMLXConfiguration> launching = configuration.configuration();
        OwnedMLXConfiguration launch = co_await std::move(launching);
        // Building the launch may have taken a while; a cancel in that time ends the call before a
        // worker is started.
        cancellation.throwIfCancelled();
        const QJsonObject job{{QStringLiteral("operation"), QStringLiteral("upscale")},
                              {QStringLiteral("width"), source.width()},
                              {QStringLiteral("height"), source.height()},
                              {QStringLiteral("scale"), scale}};
        OwnedMLXOperation::FrameHandler handler = [result, progress](quint8 type, const QByteArray &payload) {
            try {
                handleFrame(type, payload, *result, progress);
            } catch (...) {
                // handleFrame's own lock was released as the exception left it, so taking the
                // mutex again here does not deadlock. The rethrow lets the operation know that the
                // frame was refused.
                std::lock_guard lock(result->lock);
                result->refusal = std::current_exception();
                throw;
            }
        };
        // A named local, so the registration lasts while the run below is awaited.
        const CancellationRegistration stop = cancellation.onCancel([operation] { operation->cancel(); });
        QCoro::Task<> run = operation->run(std::move(launch), job, image, std::move(handler));
        co_await std::move(run);
    } catch (...) {
        kept = std::current_exception();
    }
    {
        std::lock_guard lock(result->lock);
        // A recorded refusal replaces the error only when the run itself failed.
        if (kept && result->refusal)
            kept = result->refusal;
    }

    // A worker that never launched has nothing to confirm, and the lease goes back with it.
    try {
        operation->releaseLeaseIfFinished();
    } catch (const LocalTextStopPending &) {
        // The lease is not released on this path: the thrown stop takes over, and retryStop gives
        // the lease back once the worker's end is confirmed. This also takes precedence over an
        // error in `kept`.
        admission->markAwaitingCleanup(lease);
        throw heldStop(operation, admission, lease);
    }
    admission->release(lease);

    if (kept) {
        // Its end was confirmed after all (nothing holds the generation lock): a worker that
        // died is a failure, not a stop waiting for its confirmation.
        if (holdsError<LocalTextStopPending>(kept))
            throw InferenceError::server(workerEndedMessage());
        // A stop nobody asked for is the deadline's, or the operation's own for output it
        // could not read: a failure either way, never a quiet stop.
        if (holdsError<CancelledError>(kept) && !cancellation.isCancelled()) {
            // Reaching the deadline exactly already counts as a timeout.
            if (configuration.clock->now() - started >= configuration.deadline)
                throw InferenceError::server(OwnedMLXOperation::workerErrorMessage(QStringLiteral("timeout")));
            throw InferenceError::invalidResponse();
        }
        std::rethrow_exception(kept);
    }

    std::optional<QByteArray> data;
    std::optional<QString> upscaler;
    {
        std::lock_guard lock(result->lock);
        data = result->data;
        upscaler = result->upscaler;
    }
    // A run that ended without error must still have delivered both the image and the name.
    if (!data || !upscaler)
        throw InferenceError::invalidResponse();
    // The size is read from the returned PNG itself. It must match exactly: a 640 by 480 source at
    // scale 2 has to come back as 1280 by 960.
    const QSize made = orientedPixelSize(*data);
    validateResultSize(made);
    if (made != source * scale)
        throw InferenceError::invalidResponse();
    co_return UpscaledImage{*data, *upscaler};
}

} // namespace tessary
