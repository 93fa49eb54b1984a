// Feeds arbitrary bytes to the WAV reader that dictation input files and the speech player go
// through, and what it accepts to the converter to 16 kHz mono. The sample range it reports
// must lie inside the file, and the converter must give whole 16-bit samples.
#include "DictationAudio.h"
#include "SinkAudioPlayer.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<SinkAudioPlayer::Samples> samples = SinkAudioPlayer::readSamples(bytes);
    if (!samples)
        return 0;
    if (samples->offset < 0 || samples->size <= 0 || samples->offset + samples->size > bytes.size())
        std::abort();
    // Large rates and channel counts are legal; keep each run short.
    if (samples->format.channelCount() > 64 || samples->format.sampleRate() > 1'000'000)
        return 0;
    DictationPCMConverter converter(samples->format);
    const QByteArray body = bytes.mid(samples->offset, samples->size);
    const qsizetype half = body.size() / 2;
    const QByteArray converted = converter.convert(body.left(half)) + converter.convert(body.mid(half));
    if (converted.size() % 2 != 0)
        std::abort();
    return 0;
}
