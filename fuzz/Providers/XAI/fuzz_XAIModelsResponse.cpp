// Decodes arbitrary bytes as one of xAI's model lists and turns what decodes into
// descriptors. Whatever the reader accepts must also be JSON to an independent parser.
#include "JsonCodingError.h"
#include "XAIAdapter.h"
#include "XAIModelsResponse.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    XAIModelsResponse response;
    try {
        response = XAIModelsResponse::decode(input);
    } catch (const json::JsonCodingError &) {
        return 0;
    }
    QJsonParseError error{};
    QJsonDocument::fromJson(input.toByteArray(), &error);
    // Qt also refuses numbers beyond the range of a double, which JSON itself allows.
    if (error.error != QJsonParseError::NoError && error.error != QJsonParseError::IllegalNumber)
        std::abort();

    const QList<ModelDescriptor> language = XAIAdapter::languageModelDescriptors(response);
    const QList<ModelDescriptor> images = XAIAdapter::imageModelDescriptors(response);
    if (language.size() + images.size() > 2 * response.models.size())
        std::abort();
    return 0;
}
