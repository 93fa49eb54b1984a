/*
 * Builds the document's story object from an incoming one, working on a copy so that the caller's
 * object stays as it was. After the version and facts checks the defaults go in, and their order
 * matters: the title feeds the facts, the facts' tone feeds the top-level tone, and createdAt
 * feeds updatedAt. Scenes are then expanded from character changes to full records, and portrait
 * markers are resolved when the story has a portrait table. The older keys go last, because the
 * opening, authorCast and authorVars are derived from them.
 */
#include "StoryCanonicalMapping.h"

#include "PortableStoryImages.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"

#include <QDateTime>
#include <QUuid>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// Tests for the key, not its value, so an explicit null or a value of the wrong kind stays. The
// fallback is computed before the call even when it isn't needed, which is why the id and the
// creation time are guarded by their own `contains` check instead.
void insertIfAbsent(JSONValue::Object &object, const QString &key, const JSONValue &value)
{
    if (!object.contains(key))
        object.insert(key, value);
}

// Rekeys the list by name: [{"name": "trust", "min": 0}] becomes {"trust": {"min": 0}}. An entry
// without a text name is left out, the last of two equal names wins, and a missing or unsuitable
// list gives an empty object.
JSONValue::Object authorVarsFrom(const JSONValue::Object &story)
{
    JSONValue::Object vars;
    const JSONValue *list = jsonMember(story, u"vars"_s);
    if (!list || !isListOfObjects(*list))
        return vars;
    for (const JSONValue &element : *list->arrayValue()) {
        JSONValue::Object variable = *element.objectValue();
        const JSONValue *name = jsonMember(variable, u"name"_s);
        if (!name || !name->stringValue())
            continue;
        // Copied before the removal, since `name` points into `variable`.
        const QString key = *name->stringValue();
        variable.remove(u"name"_s);
        vars.insert(key, JSONValue(std::move(variable)));
    }
    return vars;
}

// Characters stored as changes against the last record of the same name, anywhere earlier in
// the story, written out in full.
JSONValue::Array expandedScenes(const JSONValue &scenesValue)
{
    if (!isListOfObjects(scenesValue))
        throw StoryTransferError::invalid(
            u"Story scenes must be an array of scene objects. No history was imported."_s);
    JSONValue::Array scenes = *scenesValue.arrayValue();
    // Holds each character's last record already expanded, so a change on top of a change needs
    // only one lookup. It outlives the scene loop: a scene without characters leaves it untouched.
    QHash<QString, JSONValue::Object> latest;
    for (qsizetype n = 0; n < scenes.size(); ++n) {
        JSONValue::Object scene = *scenes.at(n).objectValue();
        const auto characters = scene.constFind(u"characters"_s);
        if (scene.isEmpty() || characters == scene.cend())
            continue;
        if (!isListOfObjects(*characters))
            throw StoryTransferError::invalid(
                u"Scene %1 characters must be an array of character objects."_s.arg(n + 1));
        JSONValue::Array list = *characters->arrayValue();
        for (JSONValue &element : list) {
            JSONValue::Object character = *element.objectValue();
            // A character that can't be matched by name stays in the scene as it is and isn't
            // remembered.
            const JSONValue *name = jsonMember(character, u"name"_s);
            if (character.isEmpty() || !name || !name->stringValue())
                continue;
            const QString key = *name->stringValue();
            // With {"name": "Ann", "hat": "red", "mood": "calm"} remembered, the change {"name":
            // "Ann", "_d": 1, "_x": ["hat"], "mood": "angry"} gives {"name": "Ann", "mood":
            // "angry"}. A name not seen before starts from an empty record, so the change becomes
            // the whole record. Without "_d" 1 the character replaces the remembered one entirely.
            if (jsonWholeNumber(jsonOptionalMember(character, u"_d"_s)) == 1) {
                JSONValue::Object record = latest.value(key);
                if (const JSONValue::Array *dropped = jsonArrayMember(character, u"_x"_s)) {
                    // One entry that isn't text voids the whole drop list, and the record then
                    // keeps all its keys.
                    const bool allTexts = std::all_of(dropped->cbegin(), dropped->cend(),
                                                      [](const JSONValue &v) { return v.stringValue() != nullptr; });
                    if (allTexts) {
                        for (const JSONValue &droppedKey : *dropped)
                            record.remove(*droppedKey.stringValue());
                    }
                }
                // The bookkeeping keys must go before the overlay, or they would end up in the
                // full record. Drops have already run, so a key both dropped and given anew keeps
                // its new value.
                character.remove(u"_d"_s);
                character.remove(u"_x"_s);
                character.remove(u"_o"_s);
                for (auto it = character.cbegin(); it != character.cend(); ++it)
                    record.insert(it.key(), it.value());
                character = std::move(record);
            }
            // Remembered before the move below empties `character`.
            latest.insert(key, character);
            element = JSONValue(std::move(character));
        }
        scene.insert(u"characters"_s, JSONValue(std::move(list)));
        scenes[n] = JSONValue(std::move(scene));
    }
    return scenes;
}

} // namespace

CanonicalStoryDefaults CanonicalStoryDefaults::system()
{
    // The clock is read in whole seconds, so the milliseconds always end in 000.
    return CanonicalStoryDefaults{
        [] { return double(QDateTime::currentSecsSinceEpoch()) * 1000.0; },
        [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); },
    };
}

JSONValue::Object resolvePortraitMarkers(const JSONValue::Object &story, const QMap<QString, QString> &portraits)
{
    return mapMediaReferences(
        story, [&portraits](const QString &reference) { return resolvePortraitMarker(reference, portraits); });
}

JSONValue::Object documentFromCanonicalJSON(const JSONValue::Object &story, const CanonicalStoryDefaults &defaults)
{
    JSONValue::Object r = story;
    if (r.isEmpty())
        throw StoryTransferError::invalid(u"The story has no authored facts."_s);
    // A story without a version is taken as version 1; a present version must read as the whole
    // number 1.
    if (r.contains(u"schemaVersion"_s) && jsonWholeNumber(jsonOptionalMember(r, u"schemaVersion"_s)) != 1)
        throw StoryTransferError::invalid(u"This canonical story version is unsupported."_s);
    const JSONValue::Object *factsObject = jsonObjectMember(r, u"facts"_s);
    if (!factsObject)
        throw StoryTransferError::invalid(u"The story has no authored facts."_s);
    // A copy, because the inserts into `r` below can invalidate `factsObject`.
    JSONValue::Object facts = *factsObject;

    r.insert(u"schemaVersion"_s, JSONValue(1));
    if (!r.contains(u"id"_s))
        r.insert(u"id"_s, JSONValue(defaults.newStoryID()));

    // A top-level text wins over the one in the facts, and a title of another kind is passed over.
    // An empty top-level text still wins, so "" beside a facts title "Fog" ends as "Imported
    // story".
    QString title = u"Imported story"_s;
    if (const JSONValue *top = jsonMember(r, u"title"_s); top && top->stringValue())
        title = *top->stringValue();
    else if (const JSONValue *inFacts = jsonMember(facts, u"title"_s); inFacts && inFacts->stringValue())
        title = *inFacts->stringValue();
    if (title.isEmpty())
        title = u"Imported story"_s;
    r.insert(u"title"_s, JSONValue(title));

    insertIfAbsent(facts, u"title"_s, JSONValue(title));
    for (const QString &key : {u"protagonist"_s, u"goal"_s, u"tone"_s})
        insertIfAbsent(facts, key, JSONValue(QString()));
    insertIfAbsent(facts, u"targetScenes"_s, JSONValue(0));
    insertIfAbsent(facts, u"plotPoints"_s, JSONValue(JSONValue::Array()));
    insertIfAbsent(facts, u"achievements"_s, JSONValue(JSONValue::Array()));
    // Read before `facts` is moved away on the next line.
    const JSONValue factsTone = facts.value(u"tone"_s);
    r.insert(u"facts"_s, JSONValue(std::move(facts)));

    insertIfAbsent(r, u"tone"_s, factsTone);
    insertIfAbsent(r, u"opening"_s, r.value(u"premise"_s, JSONValue(QString())));
    insertIfAbsent(r, u"seed"_s, JSONValue(QString()));
    insertIfAbsent(r, u"scenes"_s, JSONValue(JSONValue::Array()));
    // A story with no scenes is a draft, one with a single scene is not. A scenes value that isn't
    // an array also counts as none here, but expandedScenes refuses it further down.
    if (!r.contains(u"draft"_s)) {
        const JSONValue::Array *scenes = jsonArrayMember(r, u"scenes"_s);
        r.insert(u"draft"_s, JSONValue(!scenes || scenes->isEmpty()));
    }
    if (!r.contains(u"createdAt"_s))
        r.insert(u"createdAt"_s, JSONValue(defaults.nowMilliseconds()));
    insertIfAbsent(r, u"updatedAt"_s, r.value(u"createdAt"_s));
    if (!r.contains(u"authorVars"_s))
        r.insert(u"authorVars"_s, JSONValue(authorVarsFrom(r)));
    insertIfAbsent(r, u"authorCast"_s, r.value(u"cast"_s, JSONValue(JSONValue::Array())));

    // Relies on the scenes default above, since a missing value would be refused. The encoding
    // marker is dropped because the characters are now written in full.
    r.insert(u"scenes"_s, JSONValue(expandedScenes(r.value(u"scenes"_s))));
    r.remove(u"sceneCharacterEncoding"_s);

    if (const JSONValue::Object *table = jsonObjectMember(r, u"portraitAssets"_s)) {
        const JSONValue::Object *items = jsonObjectMember(*table, u"items"_s);
        if (jsonWholeNumber(jsonOptionalMember(*table, u"version"_s)) != 1 || !items)
            throw StoryTransferError::invalid(u"The portrait table version is unsupported."_s);
        // Copied out because `items` points into `r`, which is replaced below. One entry that
        // isn't text refuses the whole story.
        QMap<QString, QString> portraits;
        for (auto it = items->cbegin(); it != items->cend(); ++it) {
            if (!it->stringValue())
                throw StoryTransferError::invalid(u"The portrait table version is unsupported."_s);
            portraits.insert(it.key(), *it->stringValue());
        }
        r = resolvePortraitMarkers(r, portraits);
        r.remove(u"portraitAssets"_s);
    }
    for (const QString &key : {u"vars"_s, u"cast"_s, u"premise"_s, u"_draft"_s, u"_storyId"_s})
        r.remove(key);
    return r;
}

} // namespace tessary
