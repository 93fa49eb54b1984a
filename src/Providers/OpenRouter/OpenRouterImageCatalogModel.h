#pragma once

#include "ModelDescriptor.h"
#include "OpenRouterArchitecture.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace tessary {

// One entry of OpenRouter's image catalogue ("api/v1/images/models"), as read and as kept in
// the catalogue cache for image generation. Read as strictly as the text catalogue.
struct OpenRouterImageCatalogModel {
    using Architecture = OpenRouterArchitecture;

    // One parameter the model takes; the ones read are "n", "aspect_ratio", "size", "quality",
    // "seed" and "input_references".
    struct Parameter {
        QString type; // required; read, not used
        std::optional<QStringList> values;
        std::optional<std::int64_t> min; // read, not used
        std::optional<std::int64_t> max;

        friend bool operator==(const Parameter &, const Parameter &) = default;
    };

    QString id;                                    // required
    QString name;                                  // required
    Architecture architecture;                     // required
    QHash<QString, Parameter> supportedParameters; // "supported_parameters", required

    // The image model with the options its parameters allow.
    ModelDescriptor descriptor() const;
    // The parameter's "values" as a set; empty when the parameter or its values are absent.
    QSet<QString> allowedValues(const QString &parameter) const;
    // The aspect ratio to send for one of the sizes the descriptor offers, or none when the
    // size is not in the table or its ratio is not allowed.
    std::optional<QString> aspectRatio(const QString &size) const;

    friend bool operator==(const OpenRouterImageCatalogModel &, const OpenRouterImageCatalogModel &) = default;
};

// The image catalogue's reply: {"data": [model]}.
struct OpenRouterImageModelsResponse {
    QList<OpenRouterImageCatalogModel> data; // required

    // Throws json::JsonCodingError when the body is not such a catalogue.
    static OpenRouterImageModelsResponse decode(QByteArrayView body);
};

// The size offered for each aspect ratio OpenRouter takes, in the order sizes are offered.
struct OpenRouterAspectRatioSize {
    const char *aspectRatio;
    const char *size;
};
inline constexpr std::array<OpenRouterAspectRatioSize, 14> openRouterAspectRatioSizes{{
    {"1:1", "1024x1024"},
    {"3:2", "1216x832"},
    {"2:3", "832x1216"},
    {"4:3", "1152x864"},
    {"3:4", "864x1152"},
    {"16:9", "1344x768"},
    {"9:16", "768x1344"},
    {"4:5", "896x1120"},
    {"5:4", "1120x896"},
    {"21:9", "1536x640"},
    {"1:4", "512x2048"},
    {"4:1", "2048x512"},
    {"1:8", "384x3072"},
    {"8:1", "3072x384"},
}};

} // namespace tessary
