#pragma once

#include "JSONValue.h"
#include "JsonCoding.h"

namespace tessary {

// A function tool offered to a model, in the form OpenAI-style requests carry it.
struct ToolDefinition {
    struct Function {
        QString name;
        QString description;
        JSONValue parameters; // the JSON schema of the arguments

        friend bool operator==(const Function &, const Function &) = default;
    };

    QString type = QStringLiteral("function");
    Function function;

    friend bool operator==(const ToolDefinition &, const ToolDefinition &) = default;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ToolDefinition> {
    static void write(JsonWriter &w, const ToolDefinition &v);
    static ToolDefinition read(const JsonNode &n);
};
} // namespace tessary::json
