/*
 * Compares story facts and carries them to and from JSON. Reading turns a node into a JSONValue
 * first, then picks the known members out of it by name and keeps the rest as extensions; writing
 * puts out the known members, then those extensions. Both directions share one list of known
 * names, which has to match the fields they handle. An absent Special and a null one count as the
 * same in comparison and in the written form.
 */
#include "StoryFacts.h"

#include "StoryEquality.h"
#include "StoryRecordReader.h"
#include "StoryRecordWriter.h"

namespace tessary {

using namespace Qt::StringLiterals;

namespace {
// A null Special is no Special.
JSONValue specialOrNull(const std::optional<JSONValue> &special)
{
    // Gives both sides of a comparison a plain value: absent and null both become null and match,
    // while absent and an empty object still differ.
    return special ? *special : JSONValue();
}
} // namespace

bool operator==(const StoryFacts &a, const StoryFacts &b)
{
    using namespace storyequality;
    // Texts match by canonical equivalence, so an é stored as one code point equals an e followed
    // by a combining accent. The three lists go through sameElements instead of the list's own
    // operator, which could take a shared-storage shortcut; a NaN inside one therefore makes the
    // facts unequal even to their own copy. A new field has to be added here too, or facts that
    // differ only in it would compare equal.
    return sameText(a.title, b.title) && sameText(a.protagonist, b.protagonist)
           && sameText(a.protagonistGender, b.protagonistGender) && sameText(a.protagonistLook, b.protagonistLook)
           && sameText(a.companion, b.companion) && sameText(a.item, b.item) && sameText(a.goal, b.goal)
           && sameText(a.tone, b.tone) && sameText(a.artStyle, b.artStyle) && sameText(a.theme, b.theme)
           && sameText(a.endingMode, b.endingMode) && specialOrNull(a.special) == specialOrNull(b.special)
           && sameText(a.intimateVoice, b.intimateVoice) && sameText(a.explicitness, b.explicitness)
           && a.targetScenes == b.targetScenes && sameElements(a.arcPlan, b.arcPlan)
           && sameElements(a.plotPoints, b.plotPoints) && sameElements(a.achievements, b.achievements)
           && JSONValue::objectsEqual(a.extensions, b.extensions);
}

} // namespace tessary

namespace tessary::json {

namespace {
// The record's own member names, handed to the extension helpers by both write and read so that
// the two agree on what is not an extension. A field added to the facts needs its name here as
// well as a line in each of them.
const std::initializer_list<QLatin1StringView> factsMembers{QLatin1StringView("title"),
                                                            QLatin1StringView("protagonist"),
                                                            QLatin1StringView("goal"),
                                                            QLatin1StringView("tone"),
                                                            QLatin1StringView("protagonistGender"),
                                                            QLatin1StringView("protagonistLook"),
                                                            QLatin1StringView("companion"),
                                                            QLatin1StringView("item"),
                                                            QLatin1StringView("artStyle"),
                                                            QLatin1StringView("theme"),
                                                            QLatin1StringView("endingMode"),
                                                            QLatin1StringView("special"),
                                                            QLatin1StringView("intimateVoice"),
                                                            QLatin1StringView("explicitness"),
                                                            QLatin1StringView("targetScenes"),
                                                            QLatin1StringView("arcPlan"),
                                                            QLatin1StringView("plotPoints"),
                                                            QLatin1StringView("achievements")};
} // namespace

void JsonCoding<StoryFacts>::write(JsonWriter &w, const StoryFacts &v)
{
    w.beginObject();
    // Known members go out in alphabetical order of their names, so a new one belongs at its
    // sorted place; the extensions follow after the last of them.
    writeField(w, "achievements", v.achievements);
    writeField(w, "arcPlan", v.arcPlan);
    writeField(w, "artStyle", v.artStyle);
    writeField(w, "companion", v.companion);
    writeField(w, "endingMode", v.endingMode);
    writeField(w, "explicitness", v.explicitness);
    writeField(w, "goal", v.goal);
    writeField(w, "intimateVoice", v.intimateVoice);
    writeField(w, "item", v.item);
    writeField(w, "plotPoints", v.plotPoints);
    writeField(w, "protagonist", v.protagonist);
    writeField(w, "protagonistGender", v.protagonistGender);
    writeField(w, "protagonistLook", v.protagonistLook);
    // Key and value are written by hand so that an absent Special still leaves an explicit null in
    // the output.
    w.key("special");
    JsonCoding<JSONValue>::write(w, v.special ? *v.special : JSONValue());
    writeField(w, "targetScenes", v.targetScenes);
    writeField(w, "theme", v.theme);
    writeField(w, "title", v.title);
    writeField(w, "tone", v.tone);
    writeStoryExtensions(w, v.extensions, factsMembers);
    w.endObject();
}

StoryFacts JsonCoding<StoryFacts>::read(const JsonNode &n)
{
    // The whole node becomes a value before any member is looked up, so both overloads apply the
    // same rules to members and defaults.
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

StoryFacts JsonCoding<StoryFacts>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    StoryFacts facts;
    facts.title = record.required<QString>("title"_L1);
    facts.protagonist = record.required<QString>("protagonist"_L1);
    facts.goal = record.required<QString>("goal"_L1);
    facts.tone = record.required<QString>("tone"_L1);
    // Members read with a fallback may be missing: a file without a companion gives an empty text,
    // the same as one that stores an empty text.
    facts.protagonistGender = record.value<QString>("protagonistGender"_L1, QString());
    facts.protagonistLook = record.value<QString>("protagonistLook"_L1, QString());
    facts.companion = record.value<QString>("companion"_L1, QString());
    facts.item = record.value<QString>("item"_L1, QString());
    facts.artStyle = record.value<QString>("artStyle"_L1, QString());
    facts.theme = record.value<QString>("theme"_L1, QString());
    facts.endingMode = record.value<QString>("endingMode"_L1, QString());
    facts.special = record.optional<JSONValue>("special"_L1);
    facts.intimateVoice = record.value<QString>("intimateVoice"_L1, QString());
    facts.explicitness = record.value<QString>("explicitness"_L1, QString());
    // Required even though 0 stands for not set, so a story without a target has to say 0 rather
    // than leave the member out.
    facts.targetScenes = record.required<std::int64_t>("targetScenes"_L1);
    // Unlike the two lists after it, this one may be missing and then reads as empty.
    facts.arcPlan = record.value<JSONValue::Array>("arcPlan"_L1, {});
    facts.plotPoints = record.required<JSONValue::Array>("plotPoints"_L1);
    facts.achievements = record.required<JSONValue::Array>("achievements"_L1);
    facts.extensions = record.extensions(factsMembers);
    return facts;
}

} // namespace tessary::json
