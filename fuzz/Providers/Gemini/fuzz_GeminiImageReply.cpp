// Reads arbitrary bytes as Gemini's generateContent reply for its one-image model.
#include "CuratedModelCatalog.h"
#include "GeminiImageAdapter.h"
#include "ImageReplyFuzzCheck.h"

#include <cstdint>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString key = QStringLiteral("AIza-fuzz-key");
    static const ModelDescriptor model = [] {
        for (const ModelDescriptor &entry : curatedModels(ProviderID::gemini)) {
            if (entry.capabilities.contains(ModelCapability::images))
                return entry;
        }
        return ModelDescriptor();
    }();
    const QByteArrayView bytes(data, qsizetype(size));
    fuzz::checkImageReply([&] { return GeminiImageAdapter::parseResponse(bytes, model, key); }, 1, key);
    return 0;
}
