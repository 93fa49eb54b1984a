// Checks arbitrary bytes as a story picture. A refusal is one of the checks' own errors; a
// picture that passes decodes, so it can be made into the metadata-free PNG an export carries.
#include "MetadataFreePNG.h"
#include "PortableStoryImages.h"
#include "StoryMediaError.h"
#include "StoryTransferError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    try {
        validateStoryImage(input, std::nullopt, maximumStoryFileImageBytes);
    } catch (const StoryTransferError &) {
        return 0;
    } catch (const StoryMediaError &) {
        return 0;
    }
    const QByteArray png = metadataFreePNGData(input);
    validateStoryImage(png, QStringLiteral("image/png"), maximumSourceImageBytes);
    return 0;
}
