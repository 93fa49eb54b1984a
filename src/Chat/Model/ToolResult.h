#pragma once

#include "JsonCoding.h"

#include <QUuid>

#include <optional>

namespace tessary {

// The outcome of one tool call, fed back to the model and kept in the transcript.
// A new result gets a fresh id.
struct ToolResult {
    QUuid id = QUuid::createUuid();
    QString toolCallID;
    QString name;
    QString content;
    std::optional<QString> error;

    friend bool operator==(const ToolResult &, const ToolResult &) = default;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ToolResult> {
    static void write(JsonWriter &w, const ToolResult &v);
    static ToolResult read(const JsonNode &n);
};
} // namespace tessary::json
