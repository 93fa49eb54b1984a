#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

namespace tessary {

// A player of one in-memory WAV file, as the speech workspace drives it.
class AudioPlaying {
public:
    virtual ~AudioPlaying() = default;

    // Starts, or resumes from where it paused; false when the audio cannot be played.
    virtual bool play() = 0;
    virtual void pause() = 0;
    // Stops and rewinds.
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;

protected:
    AudioPlaying() = default;
};

// Makes a player for a WAV file; null when the audio cannot be played here (a format the
// device cannot take, a file that is not PCM WAV), or throws AudioPlaybackError with the
// reason (no output device).
using AudioPlayerFactory = std::function<std::unique_ptr<AudioPlaying>(const QByteArray &wav)>;

} // namespace tessary
