// The thumbnail decode of a gallery image's bytes: whatever the bytes, a thumbnail is null or
// fits the box asked for, and no header makes it decode more pixels than allowed. The first
// byte picks the box's width, the second its height.
#include "GalleryBrowserModel.h"
#include "GalleryThumbnailCache.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const QSize box(16 + data[0] * 4, 16 + data[1] * 4);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const QImage thumbnail = GalleryThumbnailCache::decode(bytes, box);
    if (!thumbnail.isNull() && (thumbnail.width() > box.width() || thumbnail.height() > box.height()))
        std::abort();
    // The size texts of the filter menus come from stored recipes.
    const QString text = QString::fromUtf8(bytes.left(64));
    (void)sizePixelArea(text);
    const QString excerpt = promptExcerpt(text, 1 + data[0] % 160);
    if (!text.simplified().isEmpty() && excerpt.isEmpty())
        std::abort();
    return 0;
}
