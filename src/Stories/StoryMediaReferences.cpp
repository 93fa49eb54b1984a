/*
 * Walks the JSON form of a story along fixed paths and passes each string found under a reference
 * key to a caller's transform. Small helpers descend into objects and lists, change a copy and put
 * it back, and the story-level walk chains them. Replacing references and listing them are the
 * same walk with different transforms, so a new place for references has to be added to the walk
 * alone. Two helpers for whole-number versions and digests stand beside it.
 */
#include "StoryMediaReferences.h"

#include "BoundedStoryJSONReader.h"
#include "StoryDocument.h"

#include <QCryptographicHash>

#include <cmath>
#include <set>

namespace tessary {

// An empty list passes. A single element of another kind, such as null, fails the whole list, and
// the walk then leaves its other elements unvisited too.
bool isListOfObjects(const JSONValue &value)
{
    const JSONValue::Array *list = value.arrayValue();
    if (!list)
        return false;
    for (const JSONValue &element : *list) {
        if (!element.objectValue())
            return false;
    }
    return true;
}

namespace {

// The object under `key`, walked by `walk` and put back; anything else is left alone.
template <class Walk>
void mapObjectMember(JSONValue::Object &parent, const QString &key, Walk walk)
{
    const auto it = parent.constFind(key);
    if (it == parent.cend() || !it->objectValue())
        return;
    // The walk changes a copy that is stored only once it has finished, so a transform that throws
    // leaves the parent with its old child. The iterator is not used again after the insert.
    JSONValue::Object child = *it->objectValue();
    walk(child);
    parent.insert(key, JSONValue(std::move(child)));
}

// Each object of the list under `key` walked and put back, when it is a list of objects.
template <class Walk>
void mapObjectList(JSONValue::Object &parent, const QString &key, Walk walk)
{
    const auto it = parent.constFind(key);
    if (it == parent.cend() || !isListOfObjects(*it))
        return;
    // The list goes back in one piece after its last element: if the third of five elements
    // throws, the parent keeps all five as they were.
    JSONValue::Array list = *it->arrayValue();
    for (JSONValue &element : list) {
        JSONValue::Object object = *element.objectValue();
        walk(object);
        element = JSONValue(std::move(object));
    }
    parent.insert(key, JSONValue(std::move(list)));
}

// A value that is no list of objects comes back from mapCharacterList as it was, so the insert
// then stores an equal value.
void mapCharacterListMember(JSONValue::Object &parent, const QString &key, const MediaReferenceTransform &transform)
{
    const auto it = parent.constFind(key);
    if (it == parent.cend())
        return;
    parent.insert(key, mapCharacterList(*it, transform));
}

// A story's "facts" object, or an object walked as one.
void mapFactsReferences(JSONValue::Object &facts, const MediaReferenceTransform &transform)
{
    // The order is part of the walk: the flat protagonist keys, then the "protagonist" object,
    // then "cast". Changing it changes the order in which a transform sees the references.
    mapReferenceKeys(facts, protagonistReferenceKeys, transform);
    mapObjectMember(facts, QStringLiteral("protagonist"), [&](JSONValue::Object &protagonist) {
        mapReferenceKeys(protagonist, protagonistObjectKeys, transform);
    });
    mapCharacterListMember(facts, QStringLiteral("cast"), transform);
}

// The "set" objects of a list of character edits under "edits".
void mapCharacterEdits(JSONValue::Object &holder, const MediaReferenceTransform &transform)
{
    mapObjectList(holder, QStringLiteral("edits"), [&](JSONValue::Object &edit) {
        mapObjectMember(edit, QStringLiteral("set"),
                        [&](JSONValue::Object &set) { mapReferenceKeys(set, characterReferenceKeys, transform); });
    });
}

// The patch is walked before the effects. Within the patch "authorCast" comes before "facts", the
// reverse of the order in mapSetupReferences.
void mapEditHistoryEvent(JSONValue::Object &event, const MediaReferenceTransform &transform)
{
    mapObjectMember(event, QStringLiteral("patch"), [&](JSONValue::Object &patch) {
        mapCharacterListMember(patch, QStringLiteral("authorCast"), transform);
        mapObjectMember(patch, QStringLiteral("facts"), [&](JSONValue::Object &facts) {
            mapObjectMember(facts, QStringLiteral("set"), [&](JSONValue::Object &set) {
                // Walked as the facts of a setup, which is what it replaces.
                mapFactsReferences(set, transform);
            });
        });
    });
    mapObjectMember(event, QStringLiteral("effects"), [&](JSONValue::Object &effects) {
        mapCharacterListMember(effects, QStringLiteral("addedCast"), transform);
        mapObjectMember(effects, QStringLiteral("profiles"),
                        [&](JSONValue::Object &profiles) { mapCharacterEdits(profiles, transform); });
    });
}

} // namespace

// References are visited in the order of `keys`, not in the order of the object's members. An
// empty string is still a string and reaches the transform; null and other kinds are skipped. If
// the transform throws midway, the keys before it are already replaced in `object`, so a caller
// that needs all or nothing must pass a copy.
void mapReferenceKeys(JSONValue::Object &object, std::span<const QLatin1StringView> keys,
                      const MediaReferenceTransform &transform)
{
    for (QLatin1StringView name : keys) {
        const QString key(name);
        const auto it = object.constFind(key);
        if (it == object.cend())
            continue;
        const QString *reference = it->stringValue();
        if (!reference)
            continue;
        // `reference` points into the object, so the transform has to return before the insert
        // overwrites that string.
        object.insert(key, JSONValue(transform(*reference)));
    }
}

// Works on a copy of the list, so `value` keeps its references even when the walk succeeds; the
// caller has to store the result.
JSONValue mapCharacterList(const JSONValue &value, const MediaReferenceTransform &transform)
{
    if (!isListOfObjects(value))
        return value;
    JSONValue::Array list = *value.arrayValue();
    for (JSONValue &element : list) {
        JSONValue::Object member = *element.objectValue();
        mapReferenceKeys(member, characterReferenceKeys, transform);
        element = JSONValue(std::move(member));
    }
    return JSONValue(std::move(list));
}

// The two members are stored one after the other, so a throw in "authorCast" leaves "facts"
// already replaced in the object passed in.
void mapSetupReferences(JSONValue::Object &setup, const MediaReferenceTransform &transform)
{
    mapObjectMember(setup, QStringLiteral("facts"),
                    [&](JSONValue::Object &facts) { mapFactsReferences(facts, transform); });
    mapCharacterListMember(setup, QStringLiteral("authorCast"), transform);
}

// Visits the facts, the story's own protagonist and cast, the scenes in list order, and last the
// edit history with its baseline before its events. A reference that stands in several places is
// passed to the transform once for each place, so a transform with side effects must expect
// repeats.
JSONValue::Object mapMediaReferences(const JSONValue::Object &story, const MediaReferenceTransform &transform)
{
    // The steps below store their results one by one, so they work on this copy; a throw discards
    // it together with what was already replaced.
    JSONValue::Object walked = story;
    mapObjectMember(walked, QStringLiteral("facts"),
                    [&](JSONValue::Object &facts) { mapFactsReferences(facts, transform); });
    // The protagonist keys are looked for at the top level as well as in "facts", because a story
    // can hold them in either place or in both.
    mapReferenceKeys(walked, protagonistReferenceKeys, transform);
    mapObjectMember(walked, QStringLiteral("protagonist"), [&](JSONValue::Object &protagonist) {
        mapReferenceKeys(protagonist, protagonistObjectKeys, transform);
    });
    mapCharacterListMember(walked, QStringLiteral("authorCast"), transform);
    mapObjectList(walked, QStringLiteral("scenes"), [&](JSONValue::Object &scene) {
        static constexpr std::array<QLatin1StringView, 1> sceneImageKey{QLatin1StringView("image")};
        mapReferenceKeys(scene, sceneImageKey, transform);
        mapCharacterListMember(scene, QStringLiteral("characters"), transform);
        // The record has the same "edits" list as the "profiles" of a history event, so both go
        // through mapCharacterEdits.
        mapObjectMember(scene, QStringLiteral("narvex.characterEdits.v1"),
                        [&](JSONValue::Object &record) { mapCharacterEdits(record, transform); });
    });
    mapObjectMember(walked, QStringLiteral("narvex.editHistory.v1"), [&](JSONValue::Object &history) {
        mapObjectMember(history, QStringLiteral("baseline"), [&](JSONValue::Object &baseline) {
            mapObjectMember(baseline, QStringLiteral("setup"),
                            [&](JSONValue::Object &setup) { mapSetupReferences(setup, transform); });
        });
        mapObjectList(history, QStringLiteral("events"),
                      [&](JSONValue::Object &event) { mapEditHistoryEvent(event, transform); });
    });
    return walked;
}

JSONValue::Object replaceMediaReferences(const JSONValue::Object &story, const QHash<QString, QString> &replacements)
{
    // Without replacements the walk could change nothing, so the story is returned without it.
    if (replacements.isEmpty())
        return story;
    return mapMediaReferences(story, [&](const QString &reference) {
        // One lookup for each reference and no second look at the result: with a to b and b to c
        // in the table, a becomes b, not c.
        const auto it = replacements.constFind(reference);
        return it == replacements.cend() ? reference : *it;
    });
}

// Uses the walk for its visits alone: the transform notes each reference and returns it unchanged,
// and the walked copy is dropped. Going through the encoded JSON also finds references inside
// members that the document has no field for.
QStringList StoryDocument::mediaReferences() const
{
    const JSONValue::Object story = parseStoryJSONObject(encodedJSON());
    // The set drops repeats and sorts, so visits to b, a, b give the list a, b; the walk order is
    // lost.
    std::set<QString> references;
    mapMediaReferences(story, [&](const QString &reference) {
        if (!reference.isEmpty())
            references.insert(reference);
        return reference;
    });
    return QStringList(references.begin(), references.end());
}

std::optional<std::int64_t> jsonWholeNumber(const std::optional<JSONValue> &value)
{
    // The kind is checked first so that true and false are turned away before integerValue is
    // asked.
    if (!value || value->kind() != JSONValue::Kind::number)
        return std::nullopt;
    const std::optional<std::int64_t> whole = value->integerValue();
    // -2^63 fits the type but is not below 2^63 in magnitude.
    if (!whole || *whole == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    // The result lies between -(2^63 - 1) and 2^63 - 1, so a caller can negate it without
    // overflow.
    return whole;
}

QString sha256HexDigest(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace tessary
