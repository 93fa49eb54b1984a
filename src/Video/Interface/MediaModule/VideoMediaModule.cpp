// Qt Multimedia behind the VideoMedia interface; the app loads this module when it first plays
// a clip or makes a poster.
#include "VideoMedia.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QtMultimedia/qaudio.h>
#include <QBuffer>
#include <QFutureWatcher>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace tessary {

namespace {

// A frame's conversion holds no thread of the global pool, which Qt's drawing waits for. The
// module links nothing of the app's, so it keeps a thread of its own.
QThreadPool *conversionPool()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(1);
        return made;
    }();
    return pool;
}

// A private address for a clip that exists only in memory; a new one per source.
QUrl memoryVideoURL()
{
    return QUrl(QStringLiteral("tessary-video://") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                + QStringLiteral("/clip.mp4"));
}

// One extraction's player over the clip in memory. The sink's frames come from a decoding
// thread and are queued to the main thread.
class MiddleFrameGrab final : public VideoMedia::FrameGrab {
public:
    MiddleFrameGrab(const QByteArray &clip, std::function<void(QImage)> done)
        : m_done(std::move(done))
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
        QObject::connect(&m_converted, &QFutureWatcher<QImage>::finished, &m_sink, [this] {
            if (auto done = std::exchange(m_done, nullptr))
                done(m_converted.result());
        });
        m_player.setSourceDevice(&m_buffer, memoryVideoURL());
    }

    ~MiddleFrameGrab() override
    {
        QObject::disconnect(&m_player, nullptr, &m_sink, nullptr);
        QObject::disconnect(&m_sink, nullptr, &m_sink, nullptr);
        m_converted.disconnect();
        m_player.stop();
        m_player.setVideoSink(nullptr);
        m_converted.waitForFinished();
    }

private:
    // The first outcome counts; an invalid frame is a failure. The frame is converted on the
    // thread pool and reported once converted.
    void finish(const QVideoFrame &frame)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_player.pause();
        m_converted.setFuture(
            QtConcurrent::run(conversionPool(), [frame] { return frame.isValid() ? frame.toImage() : QImage(); }));
    }

    void statusChanged(QMediaPlayer::MediaStatus status)
    {
        if (status == QMediaPlayer::InvalidMedia || status == QMediaPlayer::EndOfMedia) {
            finish(QVideoFrame());
        } else if (status == QMediaPlayer::LoadedMedia && !m_seeked) {
            const qint64 duration = m_player.duration();
            if (duration <= 0 || m_player.error() != QMediaPlayer::NoError) {
                finish(QVideoFrame());
                return;
            }
            m_seeked = true;
            m_targetMicroseconds = duration * 1000 / 2;
            m_player.setPosition(duration / 2);
            m_player.play();
        }
    }

    void frameArrived(const QVideoFrame &frame)
    {
        if (!m_seeked || !frame.isValid())
            return;
        if (frame.endTime() > m_targetMicroseconds || frame.startTime() >= m_targetMicroseconds)
            finish(frame);
    }

    std::function<void(QImage)> m_done;
    bool m_finished = false;
    bool m_seeked = false;
    qint64 m_targetMicroseconds = 0;
    QBuffer m_buffer;
    QVideoSink m_sink;
    QMediaPlayer m_player;
    QFutureWatcher<QImage> m_converted;
};

class MemoryPlayback final : public VideoMedia::Playback {
public:
    MemoryPlayback(const QByteArray &clip, VideoMedia::PlaybackHandlers handlers)
        : m_handlers(std::move(handlers))
    {
        m_buffer.setData(clip);
        m_buffer.open(QIODevice::ReadOnly);
        // Without a sound device the clip plays silently.
        if (!QMediaDevices::audioOutputs().isEmpty()) {
            m_audio = new QAudioOutput(&m_player);
            m_player.setAudioOutput(m_audio);
        }
        m_player.setVideoSink(&m_sink);
        // Frames come from the decoding thread; they are converted and shown on this one. Frames
        // that queue up behind a busy thread are skipped: only the newest is converted.
        QObject::connect(
            &m_sink, &QVideoSink::videoFrameChanged, &m_context,
            [this](const QVideoFrame &frame) {
                m_latest = frame;
                if (std::exchange(m_showPending, true))
                    return;
                QMetaObject::invokeMethod(
                    &m_context, [this] { showLatest(); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        QObject::connect(&m_player, &QMediaPlayer::playbackStateChanged, &m_context,
                         [this](QMediaPlayer::PlaybackState state) {
                             if (m_handlers.playingChanged)
                                 m_handlers.playingChanged(state == QMediaPlayer::PlayingState);
                         });
        QObject::connect(&m_player, &QMediaPlayer::positionChanged, &m_context, [this](qint64 position) {
            if (m_handlers.positionChanged && !m_released)
                m_handlers.positionChanged(position);
        });
        QObject::connect(&m_player, &QMediaPlayer::durationChanged, &m_context, [this](qint64 duration) {
            if (m_handlers.durationChanged && !m_released)
                m_handlers.durationChanged(duration);
        });
        QObject::connect(
            &m_player, &QMediaPlayer::mediaStatusChanged, &m_context, [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::InvalidMedia)
                    fail(m_player.errorString());
                // A file the decoder opens that holds no movie at all.
                if (status == QMediaPlayer::LoadedMedia && (m_player.duration() <= 0 || !m_player.hasVideo()))
                    fail(QStringLiteral("It holds no video that can be decoded."));
                // A clip that ends shows its last frame and plays again from the start.
                if (status == QMediaPlayer::EndOfMedia)
                    m_atEnd = true;
            });
        QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &m_context,
                         [this](QMediaPlayer::Error, const QString &reason) { fail(reason); });
        m_player.setSourceDevice(&m_buffer, memoryVideoURL());
    }

    ~MemoryPlayback() override
    {
        release();
        QObject::disconnect(&m_sink, nullptr, &m_context, nullptr);
        m_player.setVideoSink(nullptr);
    }

    void play() override
    {
        if (m_released || m_failed)
            return;
        if (std::exchange(m_atEnd, false))
            m_player.setPosition(0);
        m_player.play();
    }
    void pause() override { m_player.pause(); }
    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }
    qint64 positionMilliseconds() const override { return m_player.position(); }
    qint64 durationMilliseconds() const override { return std::max<qint64>(m_player.duration(), 0); }
    void seek(qint64 milliseconds) override
    {
        if (m_released || m_failed)
            return;
        m_atEnd = false;
        m_player.setPosition(std::clamp<qint64>(milliseconds, 0, durationMilliseconds()));
    }
    bool hasSoundOutput() const override { return m_audio != nullptr; }
    double volume() const override
    {
        return m_audio
                   ? QAudio::convertVolume(m_audio->volume(), QAudio::LinearVolumeScale, QAudio::LogarithmicVolumeScale)
                   : m_volume;
    }
    void setVolume(double volume) override
    {
        m_volume = std::clamp(volume, 0.0, 1.0);
        if (m_audio)
            m_audio->setVolume(
                float(QAudio::convertVolume(m_volume, QAudio::LogarithmicVolumeScale, QAudio::LinearVolumeScale)));
    }

    void release() override
    {
        if (m_released)
            return;
        m_released = true;
        m_player.pause();
        m_player.setSource(QUrl());
        m_buffer.close();
        m_buffer.setData(QByteArray());
    }

private:
    void fail(const QString &reason)
    {
        if (m_released || std::exchange(m_failed, true))
            return;
        m_player.pause();
        if (m_handlers.failed)
            m_handlers.failed(reason);
    }

    void showLatest()
    {
        m_showPending = false;
        const QVideoFrame frame = std::exchange(m_latest, QVideoFrame());
        if (frame.isValid() && m_handlers.frame)
            m_handlers.frame(frame.toImage(), frame.startTime());
    }

    VideoMedia::PlaybackHandlers m_handlers;
    bool m_released = false;
    bool m_failed = false;
    bool m_atEnd = false;
    double m_volume = 1.0;
    QAudioOutput *m_audio = nullptr;
    QVideoFrame m_latest;
    bool m_showPending = false;
    QObject m_context;
    QBuffer m_buffer;
    QVideoSink m_sink;
    QMediaPlayer m_player;
};

class QtVideoMedia final : public VideoMedia {
public:
    std::unique_ptr<FrameGrab> grabMiddleFrame(QByteArray clip, std::function<void(QImage)> done) override
    {
        return std::make_unique<MiddleFrameGrab>(clip, std::move(done));
    }

    std::unique_ptr<Playback> openPlayback(QByteArray clip, PlaybackHandlers handlers) override
    {
        return std::make_unique<MemoryPlayback>(clip, std::move(handlers));
    }
};

} // namespace

} // namespace tessary

extern "C" Q_DECL_EXPORT tessary::VideoMedia *tessaryVideoMedia()
{
    static tessary::QtVideoMedia media;
    return &media;
}
