#include "MemoryVideoMedia.h"

#include <QCoro/QCoroFuture>

#include "BackgroundWorkPool.h"
#include "DetachedTask.h"
#include "EventLoop.h"
#include "MetadataFreePNG.h"
#include "VideoError.h"
#include "VideoMedia.h"
#include "VideoThumbnailSlots.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>

namespace tessary {

void useFFmpegMediaBackend()
{
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

namespace {

struct PosterGrabState {
    bool finished = false;
    QImage frame;
    std::coroutine_handle<> handle;
};

// Ends the wait; the first outcome counts. A null frame is a failure. The waiter is resumed
// from the event loop, never inside the decoder's own call.
void finishGrab(const std::shared_ptr<PosterGrabState> &state, QImage frame)
{
    if (state->finished)
        return;
    state->finished = true;
    state->frame = std::move(frame);
    postToEventLoop([state] {
        if (state->handle)
            std::exchange(state->handle, {}).resume();
    });
}

class PosterGrabAwaiter {
public:
    explicit PosterGrabAwaiter(std::shared_ptr<PosterGrabState> state)
        : m_state(std::move(state))
    {}
    bool await_ready() const noexcept { return m_state->finished; }
    void await_suspend(std::coroutine_handle<> handle) { m_state->handle = handle; }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<PosterGrabState> m_state;
};

// The frame fitted within the poster box as a metadata-free PNG; empty when it cannot be made.
QByteArray posterPNG(QImage image)
{
    if (image.isNull())
        return {};
    if (image.width() > posterMaximumWidth || image.height() > posterMaximumHeight)
        image = image.scaled(posterMaximumWidth, posterMaximumHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, "png");
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
        return {};
    try {
        return stripPNGMetadataChunks(encoded.data());
    } catch (const std::exception &) {
        return {};
    }
}

QCoro::Task<> guardExtraction(std::shared_ptr<PosterGrabState> state, AsyncClock &clock, CancellationToken token)
{
    try {
        co_await clock.sleep(posterGuardTimeout, token);
    } catch (const CancelledError &) {
        co_return;
    }
    finishGrab(state, QImage());
}

} // namespace

QCoro::Task<QByteArray> videoPosterFrame(QByteArray clip, CancellationToken cancellation, VideoThumbnailSlots &slots,
                                         AsyncClock &clock)
{
    co_await slots.acquire(cancellation);
    std::exception_ptr failure;
    QByteArray png;
    try {
        cancellation.throwIfCancelled();
        VideoMedia *media = VideoMedia::shared();
        if (!media)
            throw VideoError(VideoError::Case::invalidResponse);
        auto state = std::make_shared<PosterGrabState>();
        {
            // Gone at the end of the block: the decoding stops with it.
            const std::unique_ptr<VideoMedia::FrameGrab> grab =
                media->grabMiddleFrame(clip, [state](QImage frame) { finishGrab(state, std::move(frame)); });
            CancellationSource guard;
            startDetached(guardExtraction(state, clock, guard.token()));
            CancellationRegistration stop = cancellation.onCancel([state] { finishGrab(state, QImage()); });
            PosterGrabAwaiter awaiter(state);
            co_await awaiter;
            guard.cancel();
        }
        cancellation.throwIfCancelled();
        if (state->frame.isNull())
            throw VideoError(VideoError::Case::invalidResponse);
        auto encoding = QtConcurrent::run(backgroundWorkPool(), posterPNG, std::exchange(state->frame, QImage()));
        png = co_await encoding;
        cancellation.throwIfCancelled();
        if (png.isEmpty())
            throw VideoError(VideoError::Case::invalidResponse);
    } catch (...) {
        failure = std::current_exception();
    }
    slots.release();
    if (failure)
        std::rethrow_exception(failure);
    co_return png;
}

QCoro::Task<QByteArray> videoPosterFrame(QByteArray clip, CancellationToken cancellation)
{
    return videoPosterFrame(std::move(clip), std::move(cancellation), VideoThumbnailSlots::shared(),
                            SystemClock::shared());
}

} // namespace tessary
