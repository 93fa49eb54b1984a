// Strips the metadata chunks of arbitrary bytes. Whatever passes must be a well-formed PNG:
// the signature, whole chunks up to and including one "IEND" and nothing after it, none of
// the dropped chunk types, and every kept chunk copied byte for byte in its order.
#include "ImageExportError.h"
#include "MetadataFreePNG.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

constexpr QByteArrayView signature("\x89PNG\r\n\x1a\n", 8);

// The chunks of a PNG as (offset, length of the whole chunk), or nothing when it is not
// well formed.
std::optional<QList<std::pair<qsizetype, qsizetype>>> chunksOf(QByteArrayView png)
{
    if (!png.startsWith(signature))
        return std::nullopt;
    QList<std::pair<qsizetype, qsizetype>> chunks;
    std::int64_t position = 8;
    while (position < png.size()) {
        if (png.size() - position < 12)
            return std::nullopt;
        const std::int64_t whole = 12 + std::int64_t(qFromBigEndian<quint32>(png.data() + position));
        if (position + whole > png.size())
            return std::nullopt;
        chunks.append({qsizetype(position), qsizetype(whole)});
        const bool end = png.sliced(position + 4, 4) == "IEND";
        position += whole;
        if (end)
            return position == png.size() ? std::optional(chunks) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    QByteArray output;
    try {
        output = stripPNGMetadataChunks(input);
    } catch (const ImageExportError &error) {
        if (error.errorCase() != ImageExportError::Case::unreadableImage)
            std::abort();
        return 0;
    }
    const auto kept = chunksOf(output);
    if (!kept || output.size() > input.size())
        std::abort();
    // Each kept chunk is the next chunk of the input that is not dropped, unchanged.
    qsizetype from = 8;
    for (const auto &[offset, length] : *kept) {
        const QByteArrayView chunk = QByteArrayView(output).sliced(offset, length);
        if (droppedPNGChunkTypes().contains(chunk.sliced(4, 4).toByteArray()))
            std::abort();
        for (;;) {
            const qsizetype whole = 12 + qsizetype(qFromBigEndian<quint32>(input.data() + from));
            const QByteArrayView candidate = input.sliced(from, whole);
            from += whole;
            if (!droppedPNGChunkTypes().contains(candidate.sliced(4, 4).toByteArray())) {
                if (candidate != chunk)
                    std::abort();
                break;
            }
        }
    }
    return 0;
}
