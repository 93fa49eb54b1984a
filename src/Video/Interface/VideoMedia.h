#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace tessary {

// Decoding and playing clips held in memory, through Qt Multimedia in a module loaded when the
// first clip is played or its poster made: with FFmpeg, the sound server and the codecs it
// brings, linking it slowed every start of the app. Its objects live on the main thread; their
// callbacks run there, never after the object is destroyed.
class VideoMedia {
public:
    // One decoding of a clip for the frame at half its duration.
    class FrameGrab {
    public:
        virtual ~FrameGrab() = default;
    };
    // Starts decoding `clip`. `done` runs once: with the frame (converted off the main
    // thread), or with a null image when the bytes give none (no movie, no positive duration, a
    // decoding error). Destroying the grab stops the decoding; `done` then never runs.
    virtual std::unique_ptr<FrameGrab> grabMiddleFrame(QByteArray clip, std::function<void(QImage)> done) = 0;

    struct PlaybackHandlers {
        // Each frame as it is shown, with its start time in microseconds.
        std::function<void(const QImage &frame, qint64 startMicroseconds)> frame;
        std::function<void(bool playing)> playingChanged;
        std::function<void(qint64 milliseconds)> positionChanged;
        std::function<void(qint64 milliseconds)> durationChanged;
        // The bytes cannot be played (no movie in them, a decoding error); runs once, with
        // the decoder's reason when it gives one.
        std::function<void(const QString &reason)> failed;
    };
    // A player over a clip's bytes, not started; it plays silently without a sound device.
    class Playback {
    public:
        virtual ~Playback() = default;
        virtual void play() = 0;
        virtual void pause() = 0;
        virtual bool isPlaying() const = 0;
        virtual qint64 positionMilliseconds() const = 0;
        // 0 until the clip's length is known.
        virtual qint64 durationMilliseconds() const = 0;
        // To a place within the clip, playing or not; the end plays to the last frame.
        virtual void seek(qint64 milliseconds) = 0;
        // Whether the clip's sound reaches a sound device; the volume changes nothing without one.
        virtual bool hasSoundOutput() const = 0;
        // 0 to 1, on the scale a listener hears (not the linear one).
        virtual double volume() const = 0;
        virtual void setVolume(double volume) = 0;
        // Pauses and takes the source away, so nothing holds the clip's bytes any longer.
        virtual void release() = 0;
    };
    virtual std::unique_ptr<Playback> openPlayback(QByteArray clip, PlaybackHandlers handlers) = 0;

    // The module, loaded at the first call; null (and the reason logged) when it cannot be.
    static VideoMedia *shared();
    // Where the module is loaded from: beside the app module (installed, the library folder),
    // else beside the executable, else where the build put it.
    static QString modulePath();

protected:
    ~VideoMedia() = default;
};

// The module's one exported function.
using VideoMediaEntry = VideoMedia *();

} // namespace tessary
