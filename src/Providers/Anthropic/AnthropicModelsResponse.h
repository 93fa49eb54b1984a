#pragma once

#include <QByteArrayView>
#include <QStringList>

namespace tessary {

// The body of Anthropic's model list: {"data":[{"id":…},…]}, every other key ignored.
struct AnthropicModelsResponse {
    // The model identifiers in the order listed. Throws json::JsonCodingError when the body
    // is not such an object: "data" missing or not an array, an element without a text "id".
    static QStringList modelIDs(QByteArrayView body);
};

} // namespace tessary
