#pragma once

#include "JSONValue.h"

#include <QMap>

#include <functional>

namespace tessary {

// What a canonical story needs from outside: the time (milliseconds since 1970) and a new
// story id, both asked for only when the story lacks them.
struct CanonicalStoryDefaults {
    std::function<double()> nowMilliseconds;
    std::function<QString()> newStoryID;

    // The clock and a random upper-case UUID.
    static CanonicalStoryDefaults system();
};

// Every story that comes in, whatever its file, reaches the document through this mapping: it
// supplies what has an obvious default, moves older key names ("premise", "cast", a "vars" list)
// to their current ones, writes the scene characters stored as changes ("_d" 1) out in full
// and replaces "story-portrait:" markers by the inline pictures of the "portraitAssets" table.
// Present values pass as they stand, for the document decoder to judge. Refusals are
// StoryTransferError::invalid with their sentence, or the marker's own refusal.
JSONValue::Object documentFromCanonicalJSON(const JSONValue::Object &story,
                                            const CanonicalStoryDefaults &defaults = CanonicalStoryDefaults::system());

// The story walked with every "story-portrait:" marker replaced by its inline picture.
JSONValue::Object resolvePortraitMarkers(const JSONValue::Object &story, const QMap<QString, QString> &portraits);

} // namespace tessary
