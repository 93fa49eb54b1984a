// Reads arbitrary bytes as the Hub's model listing and keeps the runnable entries. Whatever
// the reader accepts must also be JSON to an independent parser; at most 25 models come out,
// none with a negative count or an over-long licence.
#include "HuggingFaceHubSearchClient.h"
#include "HuggingFaceHubSearchError.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<HuggingFaceHubImageModel> models;
    try {
        models = HuggingFaceHubSearchClient::runnableModels(input);
    } catch (const HuggingFaceHubSearchError &) {
        return 0;
    }
    QJsonParseError error{};
    QJsonDocument::fromJson(input.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError && error.error != QJsonParseError::IllegalNumber)
        std::abort();
    if (models.size() > HuggingFaceHubSearchClient::resultLimit)
        std::abort();
    for (const HuggingFaceHubImageModel &model : models) {
        if (model.downloads < 0 || model.likes < 0 || model.displayName().isEmpty())
            std::abort();
        if (model.license && (model.license->isEmpty() || model.license->toUtf8().size() > 80))
            std::abort();
    }
    return 0;
}
