// Reads arbitrary bytes as OpenAI's reply to a request of two images, and as the body of a
// 400 it classifies.
#include "CuratedModelCatalog.h"
#include "ImageReplyFuzzCheck.h"
#include "OpenAIImageAdapter.h"

#include <cstdint>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString key = QStringLiteral("sk-fuzz-key");
    static const ModelDescriptor model = curatedModels(ProviderID::openAI).last();
    const QByteArrayView bytes(data, qsizetype(size));
    fuzz::checkImageReply([&] { return OpenAIImageAdapter::parseResponse(bytes, 2, model, key); }, 2, key);
    if (const std::optional<ProviderError> error = OpenAIImageAdapter::classifyRejection(QString::fromUtf8(bytes))) {
        if (error->errorCase() != ProviderError::Case::quota
            && error->errorCase() != ProviderError::Case::contentPolicy)
            std::abort();
    }
    return 0;
}
