#pragma once

#include "ModelDescriptor.h"
#include "OpenRouterArchitecture.h"

#include <QByteArrayView>
#include <QList>
#include <QStringList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// OpenRouter's text catalogue ("api/v1/models"): {"data": [model]}. Strict about the members
// it names (a required one missing or null, or any of them of another type, fails the whole
// reply); an optional member that is null counts as absent; other members are skipped.
struct OpenRouterTextModelsResponse {
    struct Model {
        using Architecture = OpenRouterArchitecture;

        QString id;                                // required
        QString name;                              // required
        std::optional<std::int64_t> contextLength; // "context_length"
        Architecture architecture;                 // required
        QStringList supportedParameters;           // "supported_parameters", required; read as a set

        // The chat model this entry describes, or none when it has no id, no name or no text
        // output.
        std::optional<ModelDescriptor> descriptor() const;

        friend bool operator==(const Model &, const Model &) = default;
    };

    QList<Model> data; // required

    // Throws json::JsonCodingError when the body is not such a catalogue.
    static OpenRouterTextModelsResponse decode(QByteArrayView body);

    friend bool operator==(const OpenRouterTextModelsResponse &, const OpenRouterTextModelsResponse &) = default;
};

} // namespace tessary
