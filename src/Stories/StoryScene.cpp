/*
 * Compares scenes and converts them to and from JSON. Reading turns the node into a JSON value
 * first and then takes the fields by name, with everything unnamed kept as extensions; writing
 * puts the fields first and the extensions beside them. A new field has to be added to the
 * comparison, the name list, the writer and the reader together, or it is lost or treated as an
 * extension.
 */
#include "StoryScene.h"

#include "StoryEquality.h"
#include "StoryRecordReader.h"
#include "StoryRecordWriter.h"

namespace tessary {

using namespace Qt::StringLiterals;

// Every field takes part, the extensions included, so two scenes that differ in an unnamed member
// alone are unequal.
bool operator==(const StoryScene &a, const StoryScene &b)
{
    using namespace storyequality;
    return sameText(a.narration, b.narration) && sameText(a.imagePrompt, b.imagePrompt) && sameText(a.image, b.image)
           && sameElements(a.choices, b.choices) && a.isEnding == b.isEnding && sameText(a.requestId, b.requestId)
           && sameText(a.chosen, b.chosen) && sameText(a.summary, b.summary)
           && sameElements(a.stateChanges, b.stateChanges) && JSONValue::objectsEqual(a.extensions, b.extensions);
}

} // namespace tessary

namespace tessary::json {

namespace {
// The names owned by fields, shared by the reader and the writer. A field missing here would be
// read into the extensions as well and then written twice under one name.
const std::initializer_list<QLatin1StringView> sceneMembers{
    QLatin1StringView("narration"), QLatin1StringView("imagePrompt"), QLatin1StringView("image"),
    QLatin1StringView("choices"),   QLatin1StringView("isEnding"),    QLatin1StringView("requestId"),
    QLatin1StringView("chosen"),    QLatin1StringView("summary"),     QLatin1StringView("stateChanges")};
} // namespace

void JsonCoding<StoryScene>::write(JsonWriter &w, const StoryScene &v)
{
    w.beginObject();
    writeField(w, "choices", v.choices);
    writeField(w, "chosen", v.chosen);
    writeField(w, "image", v.image);
    writeField(w, "imagePrompt", v.imagePrompt);
    writeField(w, "isEnding", v.isEnding);
    writeField(w, "narration", v.narration);
    writeField(w, "requestId", v.requestId);
    writeField(w, "stateChanges", v.stateChanges);
    writeField(w, "summary", v.summary);
    // Comes after the fields and inside the still open object. An extension set in code under a
    // name such as "image" is dropped here, so it cannot double the field.
    writeStoryExtensions(w, v.extensions, sceneMembers);
    w.endObject();
}

StoryScene JsonCoding<StoryScene>::read(const JsonNode &n)
{
    // Integers are read with exact literals before any field is converted. The temporary path
    // lives until the full expression ends, which covers the reader that refers to it.
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

StoryScene JsonCoding<StoryScene>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    StoryScene scene;
    // The only member a scene must have: {"narration":"x"} reads as a scene with an empty prompt,
    // no choices, no state changes and isEnding false.
    scene.narration = record.required<QString>("narration"_L1);
    scene.imagePrompt = record.value<QString>("imagePrompt"_L1, QString());
    // Null and absent both give nothing, but a value of another kind, such as 5, fails the whole
    // scene.
    scene.image = record.optional<QString>("image"_L1);
    scene.choices = record.value<QList<StoryChoice>>("choices"_L1, {});
    scene.isEnding = record.value<bool>("isEnding"_L1, false);
    scene.requestId = record.optional<QString>("requestId"_L1);
    scene.chosen = record.optional<QString>("chosen"_L1);
    scene.summary = record.optional<QString>("summary"_L1);
    scene.stateChanges = record.value<QList<StoryStateChange>>("stateChanges"_L1, {});
    scene.extensions = record.extensions(sceneMembers);
    return scene;
}

} // namespace tessary::json
