#pragma once

#include "JsonCoding.h"
#include "ToolCallProviderMetadata.h"

#include <optional>

namespace tessary {

// One function call a model asked for. `arguments` is JSON text as the provider sent it,
// neither parsed nor checked here.
struct ToolCall {
    QString id;
    QString name;
    QString arguments = QStringLiteral("{}");
    std::optional<ToolCallProviderMetadata> providerMetadata;

    friend bool operator==(const ToolCall &, const ToolCall &) = default;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ToolCall> {
    static void write(JsonWriter &w, const ToolCall &v);
    static ToolCall read(const JsonNode &n);
};
} // namespace tessary::json
