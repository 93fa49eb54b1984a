#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// The model-list reply of a chat-completions server, as the shared engine reads it.
struct ProviderModelList {
    struct Model {
        QString id; // required
        // The memory a local server says the model needs.
        std::optional<std::uint64_t> memoryRequirementBytes;

        friend bool operator==(const Model &, const Model &) = default;
    };

    QList<Model> data; // required

    // Throws json::JsonCodingError when the body is not such a list.
    static ProviderModelList decode(QByteArrayView body);

    friend bool operator==(const ProviderModelList &, const ProviderModelList &) = default;
};

} // namespace tessary
