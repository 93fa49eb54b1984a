#include "StoryTurnUndo.h"

#include "StoryCanonLedger.h"
#include "StoryDocument.h"
#include "StoryEquality.h"
#include "StoryRecordReader.h"

#include <algorithm>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

bool hasOnlyMembers(const JSONValue::Object &object, std::initializer_list<QLatin1StringView> allowed)
{
    for (auto it = object.cbegin(); it != object.cend(); ++it) {
        if (std::none_of(allowed.begin(), allowed.end(), [&](QLatin1StringView name) { return it.key() == name; }))
            return false;
    }
    return true;
}

// The change set as a scene holds it must keep the form the ledger view reads: an object of
// "version" and "operations", the operations an array of objects of the five step members.
void screenCanonDelta(const JSONValue &value)
{
    using Error = StoryCanonLedger::ValidationError;
    const JSONValue::Object *object = value.objectValue();
    if (!object || !hasOnlyMembers(*object, {"version"_L1, "operations"_L1}))
        throw Error::invalidDelta();
    const auto operations = object->constFind(u"operations"_s);
    if (operations == object->cend() || !operations->arrayValue())
        throw Error::invalidDelta();
    for (const JSONValue &operation : *operations->arrayValue()) {
        const JSONValue::Object *step = operation.objectValue();
        if (!step || !hasOnlyMembers(*step, {"kind"_L1, "id"_L1, "value"_L1, "relationship"_L1, "cast"_L1}))
            throw Error::invalidDelta();
    }
    if (json::encode(value).size() > StoryCanonLedger::maximumDeltaBytes)
        throw Error::invalidDelta();
}

} // namespace

StoryTurnUndo StoryTurnUndo::capture(const StoryDocument &document)
{
    StoryTurnUndo record;
    const auto canon = document.extensions.constFind(storyextensionkeys::canonLedger());
    if (canon != document.extensions.cend())
        record.canon = *canon;
    const auto storyline = document.extensions.constFind(storyextensionkeys::storyline());
    if (storyline != document.extensions.cend())
        record.storyline = *storyline;
    if (!document.scenes.isEmpty())
        record.chosen = document.scenes.constLast().chosen;
    record.draft = document.draft;
    return record;
}

bool operator==(const StoryTurnUndo &a, const StoryTurnUndo &b)
{
    using namespace storyequality;
    return a.version == b.version && sameValue(a.canon, b.canon) && sameValue(a.storyline, b.storyline)
           && sameText(a.chosen, b.chosen) && a.draft == b.draft;
}

StoryCanonLedger StoryDocument::canonLedger() const
{
    const auto stored = extensions.constFind(storyextensionkeys::canonLedger());
    if (stored == extensions.cend())
        return {};
    const StoryCodingPath root;
    const StoryCodingPath at(root, "tessary.canon.v1"_L1);
    StoryCanonLedger ledger = readStoryValue<StoryCanonLedger>(*stored, at);
    ledger.validate();
    return ledger;
}

StoryScene StoryDocument::applyCanonDelta(const StoryScene &scene)
{
    StoryScene stored = scene;
    stored.extensions.remove(storyextensionkeys::canonUndo());
    const auto deltaValue = stored.extensions.constFind(storyextensionkeys::canonDelta());
    if (deltaValue == stored.extensions.cend())
        return stored;
    screenCanonDelta(*deltaValue);
    const StoryCodingPath root;
    const StoryCodingPath at(root, "tessary.canonDelta.v1"_L1);
    const auto delta = readStoryValue<StoryCanonLedger::Delta>(*deltaValue, at);
    const StoryCanonLedger next = canonLedger().applying(delta);
    const JSONValue nextValue = storyExtensionValue(next);

    // Nothing can fail from here on.
    stored.extensions.insert(storyextensionkeys::canonUndo(),
                             extensions.value(storyextensionkeys::canonLedger(), JSONValue()));
    extensions.insert(storyextensionkeys::canonLedger(), nextValue);
    return stored;
}

bool StoryDocument::applyTurnUndo(const StoryScene &removedScene)
{
    const auto stored = removedScene.extensions.constFind(storyextensionkeys::turnUndo());
    if (stored == removedScene.extensions.cend())
        return false;
    const StoryCodingPath root;
    const StoryCodingPath at(root, "tessary.turnUndo.v1"_L1);
    const auto record = readStoryValue<StoryTurnUndo>(*stored, at);
    if (record.version != StoryTurnUndo::currentVersion)
        throw StoryCanonLedger::ValidationError::invalidCanon();

    const auto restore = [this](const QString &key, const std::optional<JSONValue> &value) {
        if (value)
            extensions.insert(key, *value);
        else
            extensions.remove(key);
    };
    restore(storyextensionkeys::canonLedger(), record.canon);
    restore(storyextensionkeys::storyline(), record.storyline);
    if (!scenes.isEmpty())
        scenes.last().chosen = record.chosen;
    draft = record.draft;
    return true;
}

void StoryDocument::restoreCanonUndo(const StoryScene &removedScene)
{
    const auto stored = removedScene.extensions.constFind(storyextensionkeys::canonUndo());
    if (stored == removedScene.extensions.cend())
        return;
    if (stored->isNull())
        extensions.remove(storyextensionkeys::canonLedger());
    else
        extensions.insert(storyextensionkeys::canonLedger(), *stored);
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<StoryTurnUndo>::write(JsonWriter &w, const StoryTurnUndo &v)
{
    w.beginObject();
    writeField(w, "version", v.version);
    writeField(w, "canon", v.canon);
    writeField(w, "storyline", v.storyline);
    writeField(w, "chosen", v.chosen);
    writeField(w, "draft", v.draft);
    w.endObject();
}

StoryTurnUndo JsonCoding<StoryTurnUndo>::read(const JsonNode &n)
{
    return read(JsonCoding<JSONValue>::read(n, IntegerLiterals::exact), StoryCodingPath(n));
}

StoryTurnUndo JsonCoding<StoryTurnUndo>::read(const JSONValue &value, const StoryCodingPath &path)
{
    const StoryRecordReader record(value, path);
    StoryTurnUndo undo;
    undo.version = record.required<std::int64_t>("version"_L1);
    undo.canon = record.optional<JSONValue>("canon"_L1);
    undo.storyline = record.optional<JSONValue>("storyline"_L1);
    undo.chosen = record.optional<QString>("chosen"_L1);
    undo.draft = record.required<bool>("draft"_L1);
    return undo;
}

} // namespace tessary::json
