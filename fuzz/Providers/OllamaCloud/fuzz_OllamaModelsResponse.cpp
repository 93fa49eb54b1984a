// Decodes arbitrary bytes as Ollama's model list and as a model's details. What the readers
// accept must be JSON to an independent parser, and the list must keep its limits.
#include "JsonCodingError.h"
#include "OllamaModelsResponse.h"
#include "OllamaShowResponse.h"
#include "ProviderTransportError.h"

#include <QJsonDocument>
#include <QSet>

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
        const QStringList names = OllamaModelsResponse::decode(input).names;
        mustBeJSON(input);
        if (names.size() > OllamaModelsResponse::maximumNames)
            std::abort();
        QSet<QString> composed;
        for (const QString &name : names) {
            if (name.isEmpty() || name.toUtf8().size() > OllamaModelsResponse::maximumNameBytes)
                std::abort();
            composed.insert(name.normalized(QString::NormalizationForm_C));
        }
        if (composed.size() != names.size())
            std::abort();
    } catch (const json::JsonCodingError &) {
    } catch (const ProviderTransportError &error) {
        if (error.errorCase() != ProviderTransportError::Case::malformedFrame)
            std::abort();
    }
    try {
        OllamaShowResponse::decode(input);
        mustBeJSON(input);
    } catch (const json::JsonCodingError &) {
    }
    return 0;
}
