#pragma once

#include "JSONValue.h"
#include "StoryCodingPath.h"

#include <optional>

namespace tessary {

// The authored set-up facts of a story.
struct StoryFacts {
    QString title;
    // Must not be blank unless the story is a draft.
    QString protagonist;
    QString protagonistGender;
    QString protagonistLook;
    QString companion; // empty: none
    QString item;      // empty: nothing notable
    // The starting goal; must not be blank unless the story is a draft.
    QString goal;
    QString tone;
    QString artStyle;
    QString theme;
    // How the story may end, as a mode name the script engine interprets; empty when not set.
    QString endingMode;
    // The Special ability's configuration, whose inner form belongs to the mechanics and
    // scripts. Absent when the story has none; a null is no Special either (equal to absent).
    std::optional<JSONValue> special;
    QString intimateVoice;
    QString explicitness;
    std::int64_t targetScenes = 0; // 0: not set
    JSONValue::Array arcPlan;
    JSONValue::Array plotPoints;
    JSONValue::Array achievements;
    JSONValue::Object extensions;

    friend bool operator==(const StoryFacts &a, const StoryFacts &b);
};

} // namespace tessary

namespace tessary::json {
// "special" is always written, as null when there is none.
template <>
struct JsonCoding<StoryFacts> {
    static void write(JsonWriter &w, const StoryFacts &v);
    static StoryFacts read(const JsonNode &n);
    static StoryFacts read(const JSONValue &value, const StoryCodingPath &path);
};
} // namespace tessary::json
