// Feeds arbitrary bytes to the owned worker's frame reader in pieces, as the worker's pipe
// delivers them, and checks what a reader of its output relies on: every frame it hands on
// has a known type and a payload within that type's limit, it never asks for more than the
// rest of the current header or payload, a refusal leaves it between frames, and what it
// hands on encodes back to the bytes that were read. The first byte picks the piece size.
// Pieces never exceed what the reader wants, as the application reads.
#include "InferenceError.h"
#include "OwnedMLXFrames.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype piece = 1 + data[0] % 32;
    const QByteArrayView input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    OwnedMLXFrameReader reader;
    QByteArray current; // the bytes of the frame being read
    for (qsizetype offset = 0; offset < input.size();) {
        const qsizetype wanted = reader.bytesWanted();
        if (wanted < 1 || wanted > OwnedMLXFrames::largestBinaryPayload)
            std::abort();
        // As the application reads: never more than the reader wants.
        const QByteArrayView slice = input.sliced(offset, std::min({piece, wanted, input.size() - offset}));
        qsizetype taken = 0;
        try {
            taken = reader.feed(slice);
        } catch (const InferenceError &error) {
            // The refused header or frame was consumed; the next byte starts a new header.
            if (error.errorCase() != InferenceError::Case::invalidResponse || !reader.isBetweenFrames()
                || reader.bytesWanted() != OwnedMLXFrames::headerBytes)
                std::abort();
            current.clear();
            offset += slice.size();
            continue;
        }
        if (taken != slice.size())
            std::abort();
        current.append(slice.first(taken));
        offset += taken;
        if (const std::optional<OwnedMLXFrame> frame = reader.takeFrame()) {
            const std::optional<qint64> largest = OwnedMLXFrames::largestPayload(frame->type);
            if (!largest || frame->payload.size() > *largest)
                std::abort();
            if (OwnedMLXFrames::encodeFrame(frame->type, frame->payload) != current)
                std::abort();
            current.clear();
        }
    }
    return 0;
}
