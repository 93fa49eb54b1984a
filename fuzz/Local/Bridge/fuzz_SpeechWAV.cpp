// Feeds arbitrary bytes to the speech audio check as one to three clips (the first byte picks
// how many; the rest is cut into equal parts). It must refuse with SpeechError only, and what
// it accepts must be a WAV file that the check accepts again unchanged.
#include "SpeechError.h"
#include "validateSpeechWAV.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype count = 1 + data[0] % 3;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype part = rest.size() / count;
    QList<QByteArray> clips;
    for (qsizetype index = 0; index < count; ++index)
        clips.append(index + 1 == count ? rest.mid(index * part) : rest.mid(index * part, part));

    QByteArray joined;
    try {
        joined = validateSpeechWAV(clips);
    } catch (const SpeechError &error) {
        if (error.errorCase() != SpeechError::Case::invalidAudio)
            std::abort();
        return 0;
    }
    if (joined.size() > rest.size() + 44)
        std::abort();
    try {
        if (validateSpeechWAV({joined}) != joined)
            std::abort();
    } catch (const SpeechError &) {
        std::abort();
    }
    return 0;
}
