#pragma once

#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// One of xAI's model lists ("v1/language-models", "v1/image-generation-models"):
// {"models": [{"id", "context_length"?, "input_modalities"?, "output_modalities"?}]}.
// Strict about types; null counts as absent; other keys are skipped.
struct XAIModelsResponse {
    struct Model {
        QString id; // required
        std::optional<std::int64_t> contextLength;
        QSet<QString> inputModalities;  // empty when absent
        QSet<QString> outputModalities; // empty when absent

        friend bool operator==(const Model &, const Model &) = default;
    };

    QList<Model> models; // required

    // Throws json::JsonCodingError when the body is not such a list.
    static XAIModelsResponse decode(QByteArrayView body);

    friend bool operator==(const XAIModelsResponse &, const XAIModelsResponse &) = default;
};

} // namespace tessary
