// Streams a fuzzer-made reply through the live narration, cut into pieces whose sizes the first
// byte picks: after every piece the narration shown must equal the whole-text reading of the
// reply so far, and neither may fail.

#include "StoryLiveNarration.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype pieceSize = 1 + data[0] % 9;
    const QString reply =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1));
    StoryNarrationStream stream;
    for (qsizetype end = 0; end < reply.size();) {
        const qsizetype next = std::min(reply.size(), end + pieceSize);
        const QString shown = stream.append(QStringView(reply).sliced(end, next - end));
        end = next;
        if (shown != partialNarration(QStringView(reply).first(end)))
            std::abort();
    }
    return 0;
}
