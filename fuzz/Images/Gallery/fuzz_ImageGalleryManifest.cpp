// Reads arbitrary bytes as a gallery manifest with every rule of a load, checks that a
// manifest that passes writes back to bytes that read as the same manifest, and that the
// scan of set-aside manifests finds the same names however the bytes are cut. The manifest's
// own reader is checked against the coder's tree decoder: never looser, and the same result.
#include "ImageGalleryManifest.h"
#include "TessaryError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));

    QSet<QString> whole;
    QByteArray carry;
    collectImageGalleryContentNames(bytes, carry, whole);
    QSet<QString> pieces;
    carry.clear();
    const qsizetype step = qsizetype(size % 71) + 1;
    for (qsizetype at = 0; at < bytes.size(); at += step)
        collectImageGalleryContentNames(bytes.sliced(at, std::min(step, bytes.size() - at)), carry, pieces);
    if (whole != pieces)
        std::abort();

    ImageGalleryManifest manifest;
    try {
        manifest = ImageGalleryManifest::read(bytes);
    } catch (const TessaryError &) {
        return 0;
    }
    try {
        const auto reference = json::decode<ImageGalleryManifest>(bytes);
        if (reference.version != manifest.version || !(reference.entries == manifest.entries))
            std::abort();
    } catch (const TessaryError &) {
        std::abort();
    }
    // Text that is not valid UTF-16 (a lone surrogate escape) is written as U+FFFD, so the
    // first write may change it; from then on it must write and read back unchanged.
    const ImageGalleryManifest once = ImageGalleryManifest::read(manifest.encoded());
    if (!(once.entries == manifest.entries) && !(ImageGalleryManifest::read(once.encoded()).entries == once.entries))
        std::abort();
    return 0;
}
