#pragma once

#include "JSONValue.h"
#include "StoryCodingPath.h"

#include <optional>

namespace tessary {

// One choice offered after a scene.
struct StoryChoice {
    QString text;
    // The requirement the mechanics evaluate to lock the choice; absent when always open. A
    // JSON null is a present requirement. (`requires` is a keyword.)
    std::optional<JSONValue> requires_;
    JSONValue::Object extensions;

    friend bool operator==(const StoryChoice &a, const StoryChoice &b);
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<StoryChoice> {
    static void write(JsonWriter &w, const StoryChoice &v);
    static StoryChoice read(const JsonNode &n);
    static StoryChoice read(const JSONValue &value, const StoryCodingPath &path);
};
} // namespace tessary::json
