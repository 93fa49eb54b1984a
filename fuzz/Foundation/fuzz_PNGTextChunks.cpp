// Leaves the text chunks out of arbitrary bytes. What comes out is the input with some of its
// whole chunks removed, each a text chunk whose CRC is right and never the first; and nothing is
// left to remove from it.
#include "PNGTextChunks.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

quint32 crcOf(QByteArrayView bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool isRemovable(QByteArrayView chunk)
{
    const QByteArrayView type = chunk.sliced(4, 4);
    return (type == "tEXt" || type == "zTXt" || type == "iTXt")
           && crcOf(chunk.sliced(4, chunk.size() - 8)) == qFromBigEndian<quint32>(chunk.data() + chunk.size() - 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QByteArray> kept = pngWithoutTextChunks(input);
    if (!kept)
        return 0;
    const QByteArrayView output(*kept);
    if (output.size() >= input.size() || !output.startsWith(input.first(8)) || pngWithoutTextChunks(output))
        std::abort();
    // The input's chunks in order: each is the output's next one, or one that may be removed.
    qsizetype in = 8;
    qsizetype out = 8;
    bool first = true;
    while (input.size() - in >= 12) {
        const std::int64_t length = qFromBigEndian<quint32>(input.data() + in);
        if (length > input.size() - in - 12)
            break;
        const QByteArrayView chunk = input.sliced(in, 12 + length);
        if (output.sliced(out).startsWith(chunk))
            out += chunk.size();
        else if (first || !isRemovable(chunk))
            std::abort();
        first = false;
        in += chunk.size();
    }
    if (output.sliced(out) != input.sliced(in))
        std::abort();
    return 0;
}
