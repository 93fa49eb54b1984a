// Reads arbitrary bytes as the Hugging Face router's model list. Whatever the reader accepts
// must also be JSON to an independent parser; no more than 400 chat models come out, each
// once.
#include "HuggingFaceRouterCatalog.h"
#include "ProviderError.h"

#include <QJsonDocument>
#include <QSet>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<ModelDescriptor> models;
    try {
        models = HuggingFaceRouterCatalog::descriptors(input);
    } catch (const ProviderError &) {
        return 0;
    }
    QJsonParseError error{};
    QJsonDocument::fromJson(input.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError && error.error != QJsonParseError::IllegalNumber)
        std::abort();
    if (models.size() > HuggingFaceRouterCatalog::maximumModels)
        std::abort();
    QSet<QString> ids;
    for (const ModelDescriptor &model : models) {
        if (!model.capabilities.contains(ModelCapability::chat) || ids.contains(model.id.rawValue()))
            std::abort();
        if (model.contextWindow && *model.contextWindow <= 0)
            std::abort();
        ids.insert(model.id.rawValue());
    }
    return 0;
}
