#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// One page of Gemini's model list: {"models":[{"name":…,"supportedGenerationMethods":[…]}],
// "nextPageToken":…}, every other key ignored.
struct GeminiModelsResponse {
    // The names of the page's models that can generate content, in page order, each without
    // one leading "models/".
    QStringList generatingModelNames;
    // Absent when missing or null.
    std::optional<QString> nextPageToken;

    // Throws json::JsonCodingError when the page is not such an object: "models" missing or
    // not an array, a model without a text "name", fields of the wrong type.
    static GeminiModelsResponse decode(QByteArrayView body);
};

} // namespace tessary
