#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace tessary {

// The reply of OpenAI's model list.
struct OpenAIModelsResponse {
    struct Model {
        QString id; // required

        friend bool operator==(const Model &, const Model &) = default;
    };

    QList<Model> data; // required

    // Throws json::JsonCodingError when the body is not such a list.
    static OpenAIModelsResponse decode(QByteArrayView body);

    friend bool operator==(const OpenAIModelsResponse &, const OpenAIModelsResponse &) = default;
};

} // namespace tessary
