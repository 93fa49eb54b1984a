#pragma once

#include <QByteArray>
#include <QList>

namespace tessary {

// The most bytes one clip may have, and the most sample bytes all clips together.
constexpr qsizetype maximumSpeechClipBytes = 16'777'216;
constexpr qsizetype maximumSpeechSampleBytes = 67'107'840;

// Checks each WAV clip (RIFF/WAVE, a size field that matches, chunks that fit, a format of at
// least 16 bytes, samples that are not empty and a whole number of blocks, the same format as
// the clip before) and joins them into one WAV file. Throws SpeechError::invalidAudio.
QByteArray validateSpeechWAV(const QList<QByteArray> &clips);

} // namespace tessary
