#include "MemoryVideoMedia.h"

#include <QCoro/QCoroFuture>

#include "DetachedTask.h"
#include "MetadataFreePNG.h"
#include "VideoError.h"
#include "VideoThumbnailSlots.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QBuffer>
#include <QImageWriter>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>

namespace tessary {

void useFFmpegMediaBackend()
{
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

namespace {

// A private address for a clip that exists only in memory; a new one per source.
QUrl memoryVideoURL()
{
    return QUrl(QStringLiteral("tessary-video://") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                + QStringLiteral("/clip.mp4"));
}

struct PosterGrabState {
    bool finished = false;
    bool cancelled = false;
    bool seeked = false;
    qint64 targetMicroseconds = 0;
    QVideoFrame frame;
    std::coroutine_handle<> handle;
};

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

// One extraction's player over the clip in memory. Lives on the main thread; the sink's
// frames come from a decoding thread and are queued here.
class PosterGrab final {
public:
    PosterGrab(const QByteArray &clip, std::shared_ptr<PosterGrabState> state)
        : m_state(std::move(state))
    {
        m_buffer.setData(clip);
        m_buffer.open(QIODevice::ReadOnly);
        m_player.setVideoSink(&m_sink);
        QObject::connect(&m_player, &QMediaPlayer::mediaStatusChanged, &m_sink,
                         [this](QMediaPlayer::MediaStatus status) { statusChanged(status); });
        QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &m_sink, [this] { finish(QVideoFrame()); });
        QObject::connect(
            &m_sink, &QVideoSink::videoFrameChanged, &m_sink, [this](const QVideoFrame &frame) { frameArrived(frame); },
            Qt::QueuedConnection);
        m_player.setSourceDevice(&m_buffer, memoryVideoURL());
    }

    ~PosterGrab()
    {
        QObject::disconnect(&m_player, nullptr, &m_sink, nullptr);
        QObject::disconnect(&m_sink, nullptr, &m_sink, nullptr);
        m_player.stop();
        m_player.setVideoSink(nullptr);
    }

    // Ends the wait; the first outcome counts. An invalid frame is a failure.
    void finish(const QVideoFrame &frame)
    {
        if (m_state->finished)
            return;
        m_state->finished = true;
        m_state->frame = frame;
        // The waiter is resumed from the event loop, never inside Qt Multimedia's own call.
        QTimer::singleShot(0, &m_sink, [state = m_state] {
            if (state->handle)
                std::exchange(state->handle, {}).resume();
        });
    }

private:
    void statusChanged(QMediaPlayer::MediaStatus status)
    {
        if (status == QMediaPlayer::InvalidMedia || status == QMediaPlayer::EndOfMedia) {
            finish(QVideoFrame());
        } else if (status == QMediaPlayer::LoadedMedia && !m_state->seeked) {
            const qint64 duration = m_player.duration();
            if (duration <= 0 || m_player.error() != QMediaPlayer::NoError) {
                finish(QVideoFrame());
                return;
            }
            m_state->seeked = true;
            m_state->targetMicroseconds = duration * 1000 / 2;
            m_player.setPosition(duration / 2);
            m_player.play();
        }
    }

    void frameArrived(const QVideoFrame &frame)
    {
        if (!m_state->seeked || !frame.isValid())
            return;
        const qint64 target = m_state->targetMicroseconds;
        if (frame.endTime() > target || frame.startTime() >= target)
            finish(frame);
    }

    std::shared_ptr<PosterGrabState> m_state;
    QBuffer m_buffer;
    QVideoSink m_sink;
    QMediaPlayer m_player;
};

// The frame fitted within the poster box as a metadata-free PNG; empty when it cannot be made.
QByteArray posterPNG(const QVideoFrame &frame)
{
    QImage image = frame.toImage();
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

QCoro::Task<> guardExtraction(std::shared_ptr<PosterGrabState> state, PosterGrab *grab, AsyncClock &clock,
                              CancellationToken token)
{
    try {
        co_await clock.sleep(posterGuardTimeout, token);
    } catch (const CancelledError &) {
        co_return;
    }
    if (!state->finished)
        grab->finish(QVideoFrame());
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
        auto state = std::make_shared<PosterGrabState>();
        {
            PosterGrab grab(clip, state);
            CancellationSource guard;
            startDetached(guardExtraction(state, &grab, clock, guard.token()));
            CancellationRegistration stop = cancellation.onCancel([&grab, state] {
                state->cancelled = true;
                grab.finish(QVideoFrame());
            });
            PosterGrabAwaiter awaiter(state);
            co_await awaiter;
            guard.cancel();
        }
        cancellation.throwIfCancelled();
        if (!state->frame.isValid())
            throw VideoError(VideoError::Case::invalidResponse);
        const QVideoFrame frame = state->frame;
        state->frame = QVideoFrame();
        auto encoding = QtConcurrent::run(posterPNG, frame);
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

MemoryVideoPlayback::MemoryVideoPlayback(QByteArray clip)
    : m_buffer(std::make_unique<QBuffer>())
    , m_player(std::make_unique<QMediaPlayer>())
{
    m_buffer->setData(clip);
    m_buffer->open(QIODevice::ReadOnly);
    // Without a sound device the clip plays silently.
    if (!QMediaDevices::audioOutputs().isEmpty())
        m_player->setAudioOutput(new QAudioOutput(m_player.get()));
    m_player->setSourceDevice(m_buffer.get(), memoryVideoURL());
}

MemoryVideoPlayback::~MemoryVideoPlayback()
{
    release();
}

void MemoryVideoPlayback::release()
{
    if (!m_player)
        return;
    m_player->pause();
    m_player->setSource(QUrl());
    m_buffer->close();
    m_buffer->setData(QByteArray());
}

} // namespace tessary
