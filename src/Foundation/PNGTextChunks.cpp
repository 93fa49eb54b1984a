#include "PNGTextChunks.h"

#include "BytesLeftOut.h"

#include <QtEndian>

#include <cstdint>

#include <zlib.h>

namespace tessary {

namespace {

constexpr QByteArrayView pngSignature("\x89PNG\r\n\x1a\n", 8);
// The largest chunk length a PNG may state.
constexpr std::int64_t maximumChunkLength = 0x7fffffff;

bool isTextChunk(QByteArrayView type)
{
    return type == "tEXt" || type == "zTXt" || type == "iTXt";
}

// The CRC stored after a chunk is that of its type and data.
bool hasValidCRC(QByteArrayView chunk)
{
    const QByteArrayView covered = chunk.sliced(4, chunk.size() - 8);
    const auto computed = crc32_z(0, reinterpret_cast<const Bytef *>(covered.data()), size_t(covered.size()));
    return quint32(computed) == qFromBigEndian<quint32>(chunk.data() + chunk.size() - 4);
}

} // namespace

std::optional<QByteArray> pngWithoutTextChunks(QByteArrayView png)
{
    if (!png.startsWith(pngSignature))
        return std::nullopt;
    BytesLeftOut dropped;
    const std::int64_t end = png.size();
    std::int64_t position = pngSignature.size();
    bool first = true;
    // The drops made before the latest image data chunk: a text chunk between two of them is
    // kept, since without it image data the decoder refuses as split would read as whole.
    std::optional<qsizetype> dropsBeforeImageData;
    // Each chunk moves on by at least its 12 bytes of frame.
    while (end - position >= 12) {
        const std::int64_t length = qFromBigEndian<quint32>(png.data() + position);
        if (length > maximumChunkLength || length > end - position - 12)
            break;
        const QByteArrayView chunk = png.sliced(position, 12 + length);
        const QByteArrayView type = chunk.sliced(4, 4);
        if (type == "IEND")
            break;
        if (type == "IDAT") {
            if (dropsBeforeImageData)
                dropped.keepFirst(*dropsBeforeImageData);
            dropsBeforeImageData = dropped.count();
        }
        // The header comes first; a text chunk before it is the decoder's to refuse.
        if (!first && isTextChunk(type) && hasValidCRC(chunk))
            dropped.add(qsizetype(position), chunk.size());
        first = false;
        position += chunk.size();
    }
    return dropped.from(png);
}

} // namespace tessary
