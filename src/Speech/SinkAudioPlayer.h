#pragma once

#include "AudioPlaying.h"

#include <QAudioFormat>

#include <memory>
#include <optional>

namespace tessary {

// Plays PCM WAV audio through the default output device. The samples are fed straight from
// memory, so no media backend has to recognise the file.
class SinkAudioPlayer final {
public:
    // Null when there is no output device, the file is not PCM WAV, or the device refuses
    // its format.
    static std::unique_ptr<AudioPlaying> make(const QByteArray &wav);

    // The sample format and the byte range of the samples of a WAV file, when it is PCM.
    struct Samples {
        QAudioFormat format;
        qsizetype offset = 0;
        qsizetype size = 0;
    };
    static std::optional<Samples> readSamples(const QByteArray &wav);

    SinkAudioPlayer() = delete;
};

} // namespace tessary
