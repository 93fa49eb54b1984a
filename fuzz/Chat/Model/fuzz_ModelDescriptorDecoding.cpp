// Stored model descriptors (media job queues, caches) are read back from disk: any bytes must
// either decode or fail with JsonCodingError, and whatever decodes must store again stably.

#include "JsonCoding.h"
#include "ModelDescriptor.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<ModelDescriptor> models;
    try {
        models = json::decode<QList<ModelDescriptor>>(input);
    } catch (const json::JsonCodingError &) {
        return 0;
    }

    // Decoded values hold only finite numbers, so writing them cannot fail, and what was
    // written reads back to a value that writes the same bytes.
    const QByteArray encoded = json::encode(models);
    const QList<ModelDescriptor> again = json::decode<QList<ModelDescriptor>>(encoded);
    if (json::encode(again) != encoded)
        std::abort();
    for (const ModelDescriptor &model : again) {
        // Lookups never fail, present or not.
        for (const ModelCapability capability : allCases<ModelCapability>())
            (void)model.capabilityStatus(capability);
        (void)model.runsOnThisComputer();
    }
    return 0;
}
