#include "StoryNarratorEffects.h"

#include "StoryAutomationChanges.h"
#include "StoryCastChanges.h"
#include "StoryChoiceContracts.h"
#include "StoryChoiceRequirement.h"
#include "StoryMechanicsRules.h"
#include "StoryMechanicsSeeding.h"
#include "StoryNumericChanges.h"
#include "StorySceneApplication.h"
#include "StorySetupSeeding.h"
#include "StorySpecialChecks.h"

#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype socialNameLimit = 120;
constexpr qsizetype inventoryItemLimit = 200;
constexpr qsizetype sceneCharacterLimit = 120;
constexpr qsizetype editSourceLimit = 120;
constexpr qsizetype recordedEditLimit = 32;

[[noreturn]] void refuse(const QString &message)
{
    throw StoryMechanicsError::invalid(message);
}

bool isFiniteNumber(const JSONValue *value)
{
    const std::optional<double> number = value ? value->numberValue() : std::nullopt;
    return number && std::isfinite(*number);
}

bool isSafeText(const JSONValue *value, qsizetype limit)
{
    return value && value->stringValue() && isSafeKey(*value->stringValue(), limit);
}

const QStringList &effectLists()
{
    static const QStringList lists = {u"relationshipChanges"_s, u"meterChanges"_s,     u"playerRelationshipChanges"_s,
                                      u"guardChanges"_s,        u"inventoryChanges"_s, u"specialChanges"_s,
                                      u"characters"_s,          u"canonChanges"_s};
    return lists;
}

// The keys an entry of the narrator's new scene may use, per list.
const QMap<QString, QSet<QString>> &newSceneEntryKeys()
{
    static const QMap<QString, QSet<QString>> keys = [] {
        QSet<QString> character;
        static const QSet<QString> references = {u"ref"_s,     u"uploadRef"_s,   u"portraitRef"_s,
                                                 u"refHash"_s, u"characterId"_s, u"tessary.characterID"_s};
        for (const QString &key : characterIdentityKeys()) {
            if (!references.contains(key))
                character.insert(key);
        }
        character.unite({u"wearing"_s, u"pose"_s, u"expression"_s, u"present"_s, u"inFrame"_s});
        return QMap<QString, QSet<QString>>{
            {u"relationshipChanges"_s, {u"character"_s, u"op"_s, u"value"_s, u"major"_s}},
            {u"meterChanges"_s, {u"character"_s, u"axis"_s, u"axisRaw"_s, u"op"_s, u"value"_s, u"label"_s}},
            {u"playerRelationshipChanges"_s, {u"character"_s, u"axis"_s, u"op"_s, u"value"_s}},
            {u"guardChanges"_s, {u"character"_s, u"scope"_s, u"op"_s, u"value"_s}},
            {u"inventoryChanges"_s, {u"item"_s, u"op"_s, u"desc"_s}},
            {u"specialChanges"_s, {u"op"_s, u"label"_s, u"desc"_s}},
            {u"characters"_s, character},
            {u"canonChanges"_s, {u"kind"_s, u"text"_s, u"id"_s, u"status"_s, u"subjects"_s}},
        };
    }();
    return keys;
}

const QMap<QString, QSet<QString>> &socialOperations()
{
    static const QMap<QString, QSet<QString>> operations = {
        {u"relationshipChanges"_s, {u"set"_s, u"add"_s}},
        {u"meterChanges"_s, {u"set"_s, u"add"_s, u"clear"_s, u"remove"_s}},
        {u"playerRelationshipChanges"_s, {u"set"_s, u"add"_s, u"clear"_s}},
        {u"guardChanges"_s, {u"set"_s, u"add"_s, u"clear"_s}},
    };
    return operations;
}

// The entry's "op" when it is a text, else `fallback`.
QString operationOf(const JSONValue::Object &entry, const QString &fallback)
{
    const JSONValue *op = jsonMember(entry, u"op"_s);
    return op && op->stringValue() ? *op->stringValue() : fallback;
}

void checkSocialEntry(const QString &list, const JSONValue::Object &entry,
                      const QMap<QString, StoryMechanicsAxis> &axes)
{
    static const QSet<QString> reverseAxes = {u"bond"_s, u"trust"_s, u"attraction"_s};
    if (!isSafeText(jsonMember(entry, u"character"_s), socialNameLimit))
        refuse(u"A social effect has no usable character."_s);
    const QString op = operationOf(entry, u"set"_s);
    if (!socialOperations().value(list).contains(op))
        refuse(u"A social effect uses an unsupported operation."_s);
    if (op != u"clear"_s && op != u"remove"_s && !isFiniteNumber(jsonMember(entry, u"value"_s)))
        refuse(u"A social effect needs a finite numeric value."_s);
    if (list == u"meterChanges"_s && !resolveAxisKey(entry, axes))
        refuse(u"An effect uses an unknown character meter."_s);
    if (list == u"playerRelationshipChanges"_s) {
        const JSONValue *axis = jsonMember(entry, u"axis"_s);
        if (!axis || !axis->stringValue() || !reverseAxes.contains(axis->stringValue()->toLower()))
            refuse(u"A reverse relationship axis is unsupported."_s);
    }
    if (list == u"guardChanges"_s && !isSafeText(jsonMember(entry, u"scope"_s), guardTopicLimit))
        refuse(u"A Guard topic is invalid."_s);
}

void checkEffectEntry(const QString &list, const JSONValue::Object &entry,
                      const QMap<QString, StoryMechanicsAxis> &axes, const StoryContractScripts &scripts)
{
    if (socialOperations().contains(list)) {
        checkSocialEntry(list, entry, axes);
    } else if (list == u"inventoryChanges"_s) {
        const QString op = operationOf(entry, u"add"_s);
        if (!isSafeText(jsonMember(entry, u"item"_s), inventoryItemLimit) || (op != u"add"_s && op != u"remove"_s))
            refuse(u"An inventory effect is invalid."_s);
    } else if (list == u"specialChanges"_s) {
        const JSONValue *op = jsonMember(entry, u"op"_s);
        if (!op || !op->stringValue() || (*op->stringValue() != u"set"_s && *op->stringValue() != u"remove"_s))
            refuse(u"A signature effect is invalid."_s);
        if (*op->stringValue() == u"set"_s) {
            const JSONValue *label = jsonMember(entry, u"label"_s);
            if (!label || !label->stringValue() || !trimmedNonEmpty(*label->stringValue()))
                refuse(u"A signature effect is invalid."_s);
            JSONValue::Object configuration = entry;
            configuration.remove(u"op"_s);
            validateSpecialConfiguration(JSONValue(configuration), scripts);
        }
    } else if (list == u"characters"_s) {
        if (!isSafeText(jsonMember(entry, u"name"_s), sceneCharacterLimit))
            refuse(u"A scene character is invalid."_s);
    }
}

void checkEffectLists(const StoryScene &scene, const QMap<QString, StoryMechanicsAxis> &axes, bool isNewScene,
                      const StoryContractScripts &scripts)
{
    for (const QString &list : effectLists()) {
        const JSONValue *value = jsonMember(scene.extensions, list);
        if (!value)
            continue;
        if (!value->arrayValue())
            refuse(list + u" must be an array."_s);
        for (const JSONValue &element : *value->arrayValue()) {
            const JSONValue::Object *entry = element.objectValue();
            if (!entry)
                refuse(u"A "_s + list + u" entry is invalid."_s);
            if (isNewScene) {
                const QSet<QString> &allowed = newSceneEntryKeys()[list];
                for (auto it = entry->cbegin(); it != entry->cend(); ++it) {
                    if (!allowed.contains(it.key()))
                        refuse(u"A generated "_s + list + u" entry contains unsupported fields."_s);
                }
            }
            checkEffectEntry(list, *entry, axes, scripts);
        }
    }
}

void checkCharacterEdits(const JSONValue &record, const StoryContractScripts &scripts)
{
    const JSONValue::Object *object = record.objectValue();
    const JSONValue *version = object ? jsonMember(*object, u"version"_s) : nullptr;
    const JSONValue::Array *edits = object ? jsonArrayMember(*object, u"edits"_s) : nullptr;
    if (!isFiniteNumber(version) || *version->numberValue() != 1 || !edits || edits->size() > recordedEditLimit)
        refuse(u"The character-edit version or edits are unsupported."_s);
    for (const JSONValue &edit : *edits) {
        if (!edit.objectValue())
            refuse(u"The character-edit version or edits are unsupported."_s);
    }
    if (edits->isEmpty())
        return;
    const StoryCharacterFields fields = characterPolicyFields(scripts);
    const QSet<QString> profileFields(fields.profileFields.cbegin(), fields.profileFields.cend());
    const auto invalid = [] { refuse(u"A recorded character edit is invalid."_s); };
    for (const JSONValue &value : *edits) {
        const JSONValue::Object &edit = *value.objectValue();
        if (!isSafeText(jsonMember(edit, u"sourceName"_s), editSourceLimit))
            invalid();
        if (const JSONValue *id = jsonMember(edit, u"characterID"_s); !id || !id->stringValue())
            invalid();
        if (const JSONValue *set = jsonMember(edit, u"set"_s)) {
            if (!set->objectValue())
                invalid();
            for (auto it = set->objectValue()->cbegin(); it != set->objectValue()->cend(); ++it) {
                if (!profileFields.contains(it.key())
                    || !(it->stringValue() || it->isNull() || isFiniteNumber(&it.value())))
                    invalid();
            }
        }
        if (const JSONValue *clear = jsonMember(edit, u"clear"_s)) {
            if (!clear->arrayValue())
                invalid();
            for (const JSONValue &field : *clear->arrayValue()) {
                if (!field.stringValue() || !profileFields.contains(*field.stringValue()))
                    invalid();
            }
        }
    }
}

void checkPlayerOverlay(const JSONValue &overlay, bool isNewScene)
{
    const JSONValue::Object *object = overlay.objectValue();
    if (!object)
        refuse(u"The player overlay is invalid."_s);
    if (!isNewScene)
        return;
    for (auto it = object->cbegin(); it != object->cend(); ++it) {
        const bool known = it.key() == u"wearing"_s || it.key() == u"pose"_s || it.key() == u"expression"_s;
        const bool text = it->stringValue() || (it.key() == u"wearing"_s && it->isNull());
        if (!known || !text)
            refuse(u"A generated player overlay contains unsupported fields."_s);
    }
}

} // namespace

void parseNarratorEffects(const StoryScene &scene, const QMap<QString, StoryMechanicsAxis> &axes, bool isNewScene,
                          const StoryContractScripts &scripts)
{
    if (const JSONValue *changes = jsonMember(scene.extensions, u"canonicalChanges"_s))
        validateCanonicalChanges(*changes);

    QSet<QString> axisKeys;
    for (auto it = axes.cbegin(); it != axes.cend(); ++it)
        axisKeys.insert(it.key());
    validateAutomationChanges(scene, axisKeys, isNewScene);

    for (const StoryStateChange &change : scene.stateChanges) {
        if (isNewScene && isEngineOwnedFlag(change.name))
            refuse(u"The narrator cannot write engine-owned achievement or ending flags."_s);
        if (!isSafeKey(change.name, variableNameLimit) || (change.op != u"set"_s && change.op != u"add"_s)
            || !allNumbersFinite(change.value))
            refuse(u"A variable effect is invalid."_s);
    }

    checkEffectLists(scene, axes, isNewScene, scripts);

    if (const JSONValue *edits = jsonMember(scene.extensions, u"narvex.characterEdits.v1"_s))
        checkCharacterEdits(*edits, scripts);

    for (const QString &key :
         {u"locationName"_s, u"setting"_s, u"timeOfDay"_s, u"continuitySummary"_s, u"storylineSummary"_s}) {
        if (const JSONValue *value = jsonMember(scene.extensions, key);
            value && !value->stringValue() && !value->isNull())
            refuse(u"The "_s + key + u" field must be text."_s);
    }

    if (const JSONValue *overlay = jsonMember(scene.extensions, u"you"_s))
        checkPlayerOverlay(*overlay, isNewScene);

    for (const StoryChoice &choice : scene.choices) {
        if (const std::optional<QString> problem = parseChoiceRequirement(choice.requires_, axes))
            refuse(*problem);
        validateChoiceContract(choice.extensions, axisKeys);
    }
}

} // namespace tessary
