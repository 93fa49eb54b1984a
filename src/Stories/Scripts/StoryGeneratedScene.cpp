#include "StoryGeneratedScene.h"

#include "StoryChoiceRequirement.h"
#include "StoryContinuationCheck.h"
#include "StoryMechanicsReplay.h"
#include "StoryMechanicsRules.h"
#include "StoryNarratorEffects.h"
#include "StorySetupSeeding.h"
#include "StorySpecialChecks.h"

#include <QRegularExpression>

#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype plotPointsPerScene = 32;
constexpr qsizetype bibleChangesPerScene = 12;

[[noreturn]] void refuseScene(const QString &message)
{
    throw StoryMechanicsError::invalid(message);
}

bool isRemovedExtension(const QString &key)
{
    return key.startsWith(u"tessary.turnUndo"_s) || key.startsWith(u"tessary.canonUndo"_s)
           || key == u"narvex.characterEdits.v1"_s || key == u"transferPolicy"_s || key == u"provenance"_s;
}

const QSet<QString> &presentationKeys()
{
    static const QSet<QString> keys = {u"shot"_s,
                                       u"cameraFocus"_s,
                                       u"appearance"_s,
                                       u"protagonistWearing"_s,
                                       u"protagonistPose"_s,
                                       u"protagonistExpression"_s};
    return keys;
}

void sanitizeSocialLists(JSONValue::Object &extensions)
{
    for (const QString &list :
         {u"relationshipChanges"_s, u"meterChanges"_s, u"playerRelationshipChanges"_s, u"guardChanges"_s}) {
        const JSONValue *value = jsonMember(extensions, list);
        if (!value || !value->arrayValue())
            continue;
        JSONValue::Array entries = *value->arrayValue();
        for (JSONValue &entry : entries) {
            if (const JSONValue::Object *object = entry.objectValue()) {
                JSONValue::Object cleaned = *object;
                cleaned.remove(u"cheat"_s);
                cleaned.remove(u"userAuthored"_s);
                entry = JSONValue(cleaned);
            }
        }
        extensions.insert(list, JSONValue(entries));
    }
}

void checkPlotPoints(const JSONValue &hits, const std::optional<StoryDocument> &story)
{
    const JSONValue::Array *list = hits.arrayValue();
    bool known = list && list->size() <= plotPointsPerScene;
    QSet<QString> declared;
    if (known && story) {
        for (const JSONValue &point : story->facts.plotPoints) {
            const JSONValue *id = point.objectValue() ? jsonMember(*point.objectValue(), u"id"_s) : nullptr;
            if (id && id->stringValue())
                declared.insert(*id->stringValue());
        }
    }
    for (qsizetype i = 0; known && i < list->size(); ++i)
        known = (*list)[i].stringValue() && declared.contains(*(*list)[i].stringValue());
    if (!known)
        refuseScene(u"The narrator reported an unknown plot point."_s);
}

void checkBibleChanges(const JSONValue &changes, const std::optional<StoryDocument> &story,
                       const StoryContractScripts &scripts)
{
    static const QSet<QString> kinds = {u"rule"_s, u"promise"_s, u"event"_s, u"fact"_s, u"transformation"_s};
    static const QSet<QString> statuses = {u"active"_s, u"resolved"_s, u"superseded"_s};
    static const QRegularExpression identifier(QRegularExpression::anchoredPattern(u"canon-\\d+-(?:\\d+|legacy)"_s));
    const JSONValue::Array *list = changes.arrayValue();
    if (!list || list->size() > bibleChangesPerScene)
        refuseScene(u"Bible changes need at most 12 entries."_s);
    std::optional<QSet<QString>> knownIDs;
    if (story) {
        knownIDs.emplace();
        for (const StoryBibleEntry &entry : replay(*story, std::nullopt, scripts).bible)
            knownIDs->insert(entry.id);
    }
    for (const JSONValue &value : *list) {
        const JSONValue::Object *change = value.objectValue();
        if (!change)
            refuseScene(u"A bible change is not an object."_s);
        if (const JSONValue *id = jsonMember(*change, u"id"_s)) {
            if (!id->stringValue() || !identifier.match(*id->stringValue()).hasMatch()
                || (knownIDs && !knownIDs->contains(*id->stringValue())))
                refuseScene(u"A bible update references an unknown entry. New entries must omit id."_s);
        } else {
            const JSONValue *kind = jsonMember(*change, u"kind"_s);
            const JSONValue *text = jsonMember(*change, u"text"_s);
            if (!kind || !kind->stringValue() || !kinds.contains(*kind->stringValue()) || !text || !text->stringValue()
                || !trimmedNonEmpty(*text->stringValue()))
                refuseScene(u"A new bible entry needs a supported kind and text."_s);
        }
        if (const JSONValue *status = jsonMember(*change, u"status"_s);
            status && (!status->stringValue() || !statuses.contains(*status->stringValue())))
            refuseScene(u"A bible status is unsupported."_s);
    }
}

} // namespace

StoryScene validateGeneratedScene(const StoryScene &scene, const std::optional<StoryDocument> &story,
                                  const StoryContractScripts &scripts)
{
    StoryScene cleaned = scene;
    cleaned.image.reset();
    cleaned.requestId.reset();
    cleaned.chosen.reset();
    JSONValue::Object &extensions = cleaned.extensions;

    for (auto it = extensions.begin(); it != extensions.end();) {
        if (isRemovedExtension(it.key()))
            it = extensions.erase(it);
        else
            ++it;
    }
    sanitizeSocialLists(extensions);

    if (const JSONValue *version = jsonMember(extensions, u"mechanicsVersion"_s)) {
        const std::optional<double> number = version->numberValue();
        if (!number || !std::isfinite(*number) || *number != 2)
            refuseScene(u"New scenes require mechanics version 2."_s);
    }
    extensions.insert(u"mechanicsVersion"_s, JSONValue(2));

    for (const QString &key : unsupportedSceneKeys()) {
        const JSONValue *value = jsonMember(extensions, key);
        if (!value)
            continue;
        if (hasContent(*value))
            refuseScene(u"The generated scene contains unsupported "_s + key + u"."_s);
        extensions.remove(key);
    }

    for (auto it = extensions.cbegin(); it != extensions.cend(); ++it) {
        if (!sceneStateKeys().contains(it.key()) && !presentationKeys().contains(it.key()))
            refuseScene(u"The generated scene contains an unsupported state field: "_s + it.key() + u"."_s);
    }

    if (const JSONValue *hits = jsonMember(extensions, u"plotPointsHit"_s))
        checkPlotPoints(*hits, story);
    if (const JSONValue *changes = jsonMember(extensions, u"canonChanges"_s))
        checkBibleChanges(*changes, story, scripts);

    // A choice naming a Special the scripts refuse would block the story from continuing once
    // recorded: the reply is refused instead.
    for (const StoryChoice &choice : std::as_const(cleaned.choices)) {
        const JSONValue *specialID = jsonMember(choice.extensions, u"specialId"_s);
        if (specialID && !isSupportedChoiceSpecialID(*specialID, scripts))
            refuseScene(u"A choice Special identity is unsupported."_s);
    }

    const QMap<QString, StoryMechanicsAxis> axes = story ? meterKit(*story) : defaultMechanicsAxes();
    parseNarratorEffects(cleaned, axes, true, scripts);
    return cleaned;
}

} // namespace tessary
