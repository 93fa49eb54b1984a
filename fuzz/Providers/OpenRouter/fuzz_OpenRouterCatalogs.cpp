// Reads arbitrary bytes as both of OpenRouter's catalogues and turns what reads into
// descriptors. Whatever a reader accepts must also be JSON to an independent parser, and the
// rules must hold for every descriptor made.
#include "OpenRouterCatalogClient.h"
#include "ProviderError.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

void mustBeJSON(QByteArrayView input)
{
    QJsonParseError error{};
    QJsonDocument::fromJson(input.toByteArray(), &error);
    // Qt also refuses numbers beyond the range of a double, which JSON itself allows.
    if (error.error != QJsonParseError::NoError && error.error != QJsonParseError::IllegalNumber)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        for (const ModelDescriptor &model : OpenRouterCatalogClient::textModelDescriptors(input)) {
            if (!model.capabilities.contains(ModelCapability::chat) || model.capabilityStatuses.size() != 7
                || model.displayName.isEmpty())
                std::abort();
        }
        mustBeJSON(input);
    } catch (const ProviderError &) {
    }
    try {
        for (const OpenRouterImageCatalogModel &model : OpenRouterCatalogClient::usableImageModels(input)) {
            const ModelDescriptor descriptor = model.descriptor();
            const ImageModelOptions &options = *descriptor.imageOptions;
            if (options.supportedSizes.isEmpty() || options.maximumImageCount < 1 || options.maximumImageCount > 10)
                std::abort();
            for (const QString &size : options.supportedSizes) {
                if (size != QLatin1StringView("1024x1024") && !model.aspectRatio(size))
                    std::abort();
            }
        }
        mustBeJSON(input);
    } catch (const ProviderError &) {
    }
    return 0;
}
