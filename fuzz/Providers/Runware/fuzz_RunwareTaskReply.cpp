// Reads arbitrary bytes as Runware's reply about an image task of three images, and checks
// that what it accepts keeps the reply rules: nothing while running, else exactly three https
// images; and that the key never reaches an error's text.
#include "MediaRemoteTaskError.h"
#include "ProviderError.h"
#include "RunwareImageAdapter.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    static const QUuid task(QStringLiteral("7c1f3e2a-9b4d-4e8f-a6b1-0d2c3e4f5a6b"));
    static const QString key = QStringLiteral("rw-fuzz-key");
    std::optional<QList<GeneratedImage>> images;
    try {
        images = RunwareImageAdapter::parseTaskResponse(bytes, task, 3, key);
    } catch (const ProviderError &error) {
        if (error.message().contains(key)
            || (error.providerText() && error.providerText()->description().contains(key)))
            std::abort();
        return 0;
    } catch (const MediaRemoteTaskError &) {
        return 0;
    }
    if (!images)
        return 0;
    if (images->size() != 3)
        std::abort();
    for (const GeneratedImage &image : *images) {
        if (!image.url || image.url->scheme() != QStringLiteral("https") || image.data)
            std::abort();
    }
    return 0;
}
