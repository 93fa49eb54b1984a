// Feeds arbitrary replies of an image server to the upscale worker's readers: the upscaler
// list and the single-image upscale. The first byte picks the reader; for the upscale, the
// next two pick the size asked for. Each either fails with the worker's own failure or gives
// what the worker relies on: a name from the list, an image of exactly the size asked for.
#include "ImageServerUpscale.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_ImageServerUpscale";
    static char *argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    if (size < 3)
        return 0;
    const QByteArrayView reply(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));
    try {
        if (data[0] % 2 == 0) {
            const std::optional<QString> upscaler = ImageServerUpscale::chooseUpscaler(reply);
            if (upscaler && (upscaler->trimmed().isEmpty() || upscaler->size() > 256))
                std::abort();
        } else {
            const QSize expected(1 + data[1] % 64, 1 + data[2] % 64);
            const QImage image = ImageServerUpscale::upscaledImage(reply, expected);
            if (image.size() != expected || ImageServerUpscale::cleanPNG(image).isEmpty())
                std::abort();
        }
    } catch (const ImageServerUpscale::Failure &failure) {
        if (failure.code != QStringLiteral("image_server_failed"))
            std::abort();
    }
    return 0;
}
