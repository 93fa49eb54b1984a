#pragma once

#include "StoryChoice.h"
#include "StoryStateChange.h"

#include <optional>

namespace tessary {

// One recorded scene of a story. Its JSON form is also what the narrator is asked to return.
struct StoryScene {
    QString narration;
    QString imagePrompt;
    // The stored illustration: the file URL of the image in the story's media folder, or a
    // "private-story-media:" reference while private mode keeps the story.
    std::optional<QString> image;
    QList<StoryChoice> choices;
    bool isEnding = false;
    std::optional<QString> requestId;
    // The action the player took after this scene; absent on the newest scene.
    std::optional<QString> chosen;
    std::optional<QString> summary;
    QList<StoryStateChange> stateChanges;
    // Every other member: the narrator's mechanics effects, the turn's undo and canon records.
    JSONValue::Object extensions;

    friend bool operator==(const StoryScene &a, const StoryScene &b);
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<StoryScene> {
    static void write(JsonWriter &w, const StoryScene &v);
    static StoryScene read(const JsonNode &n);
    static StoryScene read(const JSONValue &value, const StoryCodingPath &path);
};
} // namespace tessary::json
