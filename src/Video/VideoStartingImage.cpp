#include "VideoViewModel.h"

#include "BackgroundWorkPool.h"
#include "GeneratedImageBytes.h"
#include "ImageBytes.h"
#include "MetadataFreePNG.h"
#include "VideoError.h"
#include "VideoViewModelTexts.h"

#include <QBuffer>
#include <QFuture>
#include <QImageReader>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

namespace tessary {

namespace {

// The pixel size as the image's header gives it; nothing is decoded.
bool startingImageSideAllowed(const QByteArray &bytes, const QString &mimeType)
{
    QByteArray shared = bytes;
    QBuffer buffer(&shared);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    const QByteArray format = mimeType == QStringLiteral("image/png")    ? QByteArray("png")
                              : mimeType == QStringLiteral("image/jpeg") ? QByteArray("jpeg")
                                                                         : QByteArray("webp");
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    return size.isValid() && size.width() >= 1 && size.height() >= 1 && size.width() <= VideoShot::maximumImageSide
           && size.height() <= VideoShot::maximumImageSide;
}

// The outcome of the conversion off the main thread.
struct StartingImageOutcome {
    QByteArray png;
    std::exception_ptr failure;
};

} // namespace

QByteArray VideoViewModel::startingImagePNG(const QByteArray &bytes)
{
    const auto refuse = [] { throw VideoError(VideoError::Case::invalidShot); };
    if (bytes.size() > maximumStartingImageBytes)
        refuse();
    const std::optional<QString> mimeType = imageMIMEType(bytes);
    if (!mimeType || !startingImageSideAllowed(bytes, *mimeType))
        refuse();
    QByteArray png = metadataFreePNGData(bytes);
    VideoShot draft;
    draft.image = png;
    draft.prompt = VideoShot::defaultMotionPrompt();
    draft.usesMotionPrompt = true;
    draft.validate();
    return png;
}

void VideoViewModel::prepareStartingImage(GeneratedImage image)
{
    if (m_preparation)
        m_preparation->cancel();
    const QUuid preparation = QUuid::createUuid();
    const QUuid session = m_sessionID;
    m_preparationID = preparation;
    setPreparingImage(true);
    setError(std::nullopt);
    m_preparation = TaskHandle::start([self = QPointer<VideoViewModel>(this), download = m_downloadImage,
                                       image = std::move(image), session, preparation](CancellationToken cancellation) {
        return prepare(self, download, image, session, preparation, std::move(cancellation));
    });
}

void VideoViewModel::cancelPreparation()
{
    if (m_preparation)
        m_preparation->cancel();
}

QCoro::Task<QByteArray> VideoViewModel::startingImageBytes(ImageDownloader download, GeneratedImage image,
                                                           CancellationToken cancellation)
{
    if (image.carriesBytes()) {
        // Bytes in memory (or in the gallery's file) are taken as they are when they are an
        // image at all; the size rule comes after.
        const std::optional<QByteArray> carried = co_await loadCarriedBytes(std::move(image));
        if (!carried || !imageMIMEType(*carried))
            throw VideoError(VideoError::Case::invalidShot);
        co_return *carried;
    }
    if (!image.url)
        throw VideoError(VideoError::Case::invalidShot);
    QByteArray bytes = co_await download(*image.url, maximumStartingImageBytes, cancellation);
    co_return bytes;
}

QCoro::Task<> VideoViewModel::prepare(QPointer<VideoViewModel> self, ImageDownloader download, GeneratedImage image,
                                      QUuid session, QUuid preparation, CancellationToken cancellation)
{
    const auto holdsTokens = [&] {
        return self && self->m_sessionID == session && self->m_preparationID == preparation;
    };
    std::optional<QByteArray> png;
    bool cancelled = false;
    try {
        QByteArray bytes = co_await startingImageBytes(std::move(download), std::move(image), cancellation);
        cancellation.throwIfCancelled();
        // Decoding and encoding a picture of up to 4096 x 4096 pixels stays off the main thread.
        QFuture<StartingImageOutcome> converting =
            QtConcurrent::run(backgroundWorkPool(), [bytes]() -> StartingImageOutcome {
                try {
                    return {startingImagePNG(bytes), nullptr};
                } catch (...) {
                    return {{}, std::current_exception()};
                }
            });
        StartingImageOutcome outcome = co_await converting;
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
        png = std::move(outcome.png);
    } catch (const CancelledError &) {
        cancelled = true;
    } catch (...) {
    }
    if (!holdsTokens())
        co_return;
    if (png) {
        VideoShot shot;
        shot.image = std::move(*png);
        shot.prompt = VideoShot::defaultMotionPrompt();
        shot.usesMotionPrompt = true;
        self->setDraft(std::move(shot));
        self->setStatus(videotext::draftReady());
    } else if (!cancelled) {
        self->setError(videotext::imageNotPrepared());
    }
    self->setPreparingImage(false);
    self->m_preparation.reset();
}

} // namespace tessary
