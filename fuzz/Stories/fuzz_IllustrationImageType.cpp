// Checks arbitrary bytes against a declared type, as a download or a local file gives them:
// the answer is an extension whose type the bytes begin with, or unsupportedImage.
#include "GuardedImageLoader.h"
#include "StoryMediaError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the declared type; the rest are the picture's bytes.
    static const std::optional<QString> declared[] = {std::nullopt,
                                                      QStringLiteral("image/png"),
                                                      QStringLiteral("IMAGE/JPEG"),
                                                      QStringLiteral("image/webp"),
                                                      QStringLiteral("image/jpg"),
                                                      QStringLiteral("application/octet-stream")};
    const std::optional<QString> &type = declared[data[0] % std::size(declared)];
    const QByteArrayView bytes(data + 1, qsizetype(size - 1));
    try {
        const QString extension = illustrationImageType(bytes, type);
        const std::optional<QString> recognised = GuardedImageLoader::imageMIMEType(bytes);
        if (!recognised || mimeTypeForImageExtension(extension) != recognised)
            std::abort();
        if (type && type->toLower() != *recognised)
            std::abort();
    } catch (const StoryMediaError &error) {
        if (error.errorCase() != StoryMediaError::Case::unsupportedImage)
            std::abort();
    }
    return 0;
}
