#pragma once

#include "JSONValue.h"
#include "StoryCodingPath.h"

#include <cstdint>
#include <optional>

namespace tessary {

struct StoryDocument;

// The extension members a turn reads and writes (exact, case-sensitive names).
namespace storyextensionkeys {
// Document: the canon ledger's JSON object; absent is the empty ledger.
inline QString canonLedger()
{
    return QStringLiteral("tessary.canon.v1");
}
// Document: the story's throughline so far, a JSON string.
inline QString storyline()
{
    return QStringLiteral("tessaryStoryline");
}
// Scene: the change set the narrator returned with it, kept as received.
inline QString canonDelta()
{
    return QStringLiteral("tessary.canonDelta.v1");
}
// Scene: the document's ledger from before the scene's change set, JSON null when it had none.
inline QString canonUndo()
{
    return QStringLiteral("tessary.canonUndo.v1");
}
// Scene: the StoryTurnUndo of the turn that made it.
inline QString turnUndo()
{
    return QStringLiteral("tessary.turnUndo.v1");
}
} // namespace storyextensionkeys

// What a turn changes in a document beyond its new scene, as it stood before the turn, so
// that undoing the turn gives all of it back.
struct StoryTurnUndo {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    std::optional<JSONValue> canon;     // "tessary.canon.v1"; absent when the document had none
    std::optional<JSONValue> storyline; // "tessaryStoryline"; absent when the document had none
    std::optional<QString> chosen;      // the last scene's action; absent without scenes or action
    bool draft = false;

    // The document as it stands before anything of the turn is applied.
    static StoryTurnUndo capture(const StoryDocument &document);

    friend bool operator==(const StoryTurnUndo &a, const StoryTurnUndo &b);
};

// A record (a ledger, a turn record) as the extension maps hold it: its stored JSON text read
// back as a value, 64-bit integers exactly (a revision of 2^63 - 2 must not become 2^63).
// Throws the writer's error for a number that is not finite.
template <class T>
JSONValue storyExtensionValue(const T &record)
{
    const QByteArray text = json::encode(record);
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text)), json::IntegerLiterals::exact);
}

} // namespace tessary

namespace tessary::json {
// "version" and "draft" are required; the others are left out while absent and read as
// absent when missing or null; other members are ignored.
template <>
struct JsonCoding<StoryTurnUndo> {
    static void write(JsonWriter &w, const StoryTurnUndo &v);
    static StoryTurnUndo read(const JsonNode &n);
    static StoryTurnUndo read(const JSONValue &value, const StoryCodingPath &path);
};
} // namespace tessary::json
