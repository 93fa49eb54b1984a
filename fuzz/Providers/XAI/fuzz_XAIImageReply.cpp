// Reads arbitrary bytes as xAI's reply to a request of two images.
#include "CuratedModelCatalog.h"
#include "ImageReplyFuzzCheck.h"
#include "XAIImageAdapter.h"

#include <cstdint>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString key = QStringLiteral("xai-fuzz-key");
    static const ModelDescriptor model = curatedModels(ProviderID::xAI).last();
    const QByteArrayView bytes(data, qsizetype(size));
    fuzz::checkImageReply([&] { return XAIImageAdapter::parseResponse(bytes, 2, model, key); }, 2, key);
    return 0;
}
