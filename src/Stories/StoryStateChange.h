#pragma once

#include "StoryAuthorVariable.h"

#include <optional>

namespace tessary {

// One variable change a scene makes.
struct StoryStateChange {
    QString name;
    // The variable's kind when the scene states it.
    std::optional<StoryAuthorVariable::Kind> type;
    // "add" adds to a stat; anything else replaces the value.
    QString op = QStringLiteral("set");
    JSONValue value;
    JSONValue::Object extensions;

    friend bool operator==(const StoryStateChange &a, const StoryStateChange &b);
};

} // namespace tessary

namespace tessary::json {
// Read like an author variable: "extensions" first, then the other unknown members into it.
template <>
struct JsonCoding<StoryStateChange> {
    static void write(JsonWriter &w, const StoryStateChange &v);
    static StoryStateChange read(const JsonNode &n);
    static StoryStateChange read(const JSONValue &value, const StoryCodingPath &path);
};
} // namespace tessary::json
