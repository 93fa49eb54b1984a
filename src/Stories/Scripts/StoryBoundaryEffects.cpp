#include "StoryBoundaryEffects.h"

#include "StoryEditHistory.h"
#include "StoryJSONBridge.h"
#include "StoryMechanicsRules.h"
#include "StoryMechanicsSeeding.h"
#include "StoryRecordReader.h"
#include "StorySceneApplication.h"

#include <algorithm>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

const JSONValue::Object emptyObject;
const JSONValue::Array emptyArray;

const JSONValue::Object &objectOr(const JSONValue::Object &owner, const QString &key)
{
    const JSONValue::Object *object = owner.value(key).objectValue();
    return object ? *object : emptyObject;
}

const JSONValue::Array &arrayOr(const JSONValue::Object &owner, const QString &key)
{
    const JSONValue::Array *array = owner.value(key).arrayValue();
    return array ? *array : emptyArray;
}

void applyRenames(const JSONValue::Object &effects, StoryMechanicsState &state)
{
    for (const JSONValue &element : arrayOr(effects, u"renames"_s)) {
        const JSONValue::Object *rename = element.objectValue();
        if (!rename)
            continue;
        const QString *from = rename->value(u"from"_s).stringValue();
        const QString *to = rename->value(u"to"_s).stringValue();
        if (from && to)
            renameCharacter(*from, *to, state);
    }
}

void applyAddedCast(const JSONValue::Object &effects, const StoryDocument &working, StoryMechanicsState &state,
                    const StoryContractScripts &scripts)
{
    const JSONValue::Array *added = effects.value(u"addedCast"_s).arrayValue();
    if (!added || added->isEmpty())
        return;
    StoryDocument newcomers = working;
    newcomers.authorCast = decodeCastMembers(JSONValue(*added));
    newcomers.authorVars.clear();
    newcomers.facts.extensions.remove(u"startingRelationships"_s);
    const StoryMechanicsState seeded = seedFromSetup(newcomers, scripts);
    for (auto it = seeded.characters.cbegin(); it != seeded.characters.cend(); ++it) {
        const QString &key = it.key();
        if (state.characters.contains(key))
            continue;
        state.characters.insert(key, it.value());
        if (const auto relationship = seeded.relationships.constFind(key); relationship != seeded.relationships.cend())
            state.relationships.insert(key, *relationship);
        else
            state.relationships.remove(key);
        if (const auto meters = seeded.meters.constFind(key); meters != seeded.meters.cend())
            state.meters.insert(key, *meters);
        else
            state.meters.remove(key);
    }
}

// An axis change object: its "set" entries, then each "clear" name as null.
JSONValue axisValues(const JSONValue::Object &change)
{
    JSONValue::Object values = objectOr(change, u"set"_s);
    for (const JSONValue &name : arrayOr(change, u"clear"_s)) {
        if (const QString *text = name.stringValue())
            values.insert(*text, JSONValue());
    }
    return JSONValue(std::move(values));
}

void applyRelationships(const JSONValue::Object &effects, StoryMechanicsState &state)
{
    for (const JSONValue &element : arrayOr(effects, u"relationships"_s)) {
        const JSONValue::Object *change = element.objectValue();
        if (!change)
            continue;
        const QString *character = change->value(u"character"_s).stringValue();
        if (!character)
            continue;
        const QString owner = resolveMeterOwner(*character, state);

        if (const JSONValue::Object *bond = change->value(u"bond"_s).objectValue()) {
            const QString *op = bond->value(u"op"_s).stringValue();
            const JSONValue value = op && *op == u"clear"_s ? JSONValue() : bond->value(u"value"_s);
            JSONValue::Object values;
            values.insert(u"bond"_s, value);
            applyStartingRelationship(JSONValue(std::move(values)), owner, StartingRelationshipSide::towardPlayer,
                                      state);
        }
        applyStartingRelationship(axisValues(objectOr(*change, u"axes"_s)), owner,
                                  StartingRelationshipSide::towardPlayer, state);
        applyStartingRelationship(axisValues(objectOr(*change, u"fromPlayer"_s)), owner,
                                  StartingRelationshipSide::fromPlayer, state);

        const JSONValue::Object &scopes = objectOr(*change, u"guardScopes"_s);
        JSONValue::Array changes;
        const JSONValue::Object &set = objectOr(scopes, u"set"_s);
        for (auto it = set.cbegin(); it != set.cend(); ++it) {
            JSONValue::Object one;
            one.insert(u"character"_s, JSONValue(owner));
            one.insert(u"scope"_s, JSONValue(it.key()));
            one.insert(u"op"_s, JSONValue(u"set"_s));
            one.insert(u"value"_s, it.value());
            changes.append(JSONValue(std::move(one)));
        }
        for (const JSONValue &topic : arrayOr(scopes, u"clear"_s)) {
            if (!topic.stringValue())
                continue;
            JSONValue::Object one;
            one.insert(u"character"_s, JSONValue(owner));
            one.insert(u"scope"_s, topic);
            one.insert(u"op"_s, JSONValue(u"clear"_s));
            changes.append(JSONValue(std::move(one)));
        }
        applyStandingChanges(changes, StandingTarget::guardScopes, state);
    }
}

void applyVariables(const JSONValue::Object &effects, StoryMechanicsState &state)
{
    const JSONValue::Object &variables = objectOr(effects, u"variables"_s);
    const JSONValue::Object &values = objectOr(variables, u"values"_s);
    for (const JSONValue &name : arrayOr(variables, u"remove"_s)) {
        const QString *text = name.stringValue();
        if (text && state.authoredVariableNames.contains(*text)) {
            state.vars.remove(*text);
            state.authoredVariableNames.remove(*text);
        }
    }
    const JSONValue::Object &definitions = objectOr(variables, u"definitions"_s);
    const StoryCodingPath root;
    for (auto it = definitions.cbegin(); it != definitions.cend(); ++it) {
        StoryAuthorVariable variable = readStoryValue<StoryAuthorVariable>(it.value(), StoryCodingPath(root, it.key()));
        if (const auto given = values.constFind(it.key()); given != values.cend())
            variable.value = normalizedVariableValue(*given, variable.type);
        else if (const auto current = state.vars.constFind(it.key()); current != state.vars.cend())
            variable.value = current->value;
        state.vars.insert(it.key(), variable);
        state.authoredVariableNames.insert(it.key());
    }
}

void applyInventoryChanges(const JSONValue::Object &effects, StoryMechanicsState &state)
{
    for (const JSONValue &element : arrayOr(effects, u"inventoryChanges"_s)) {
        const JSONValue::Object *change = element.objectValue();
        if (!change)
            continue;
        const QString *item = change->value(u"item"_s).stringValue();
        if (!item)
            continue;
        const QString *op = change->value(u"op"_s).stringValue();
        if (op && *op == u"remove"_s) {
            removeInventoryItems(*item, state);
        } else {
            const QString *desc = change->value(u"desc"_s).stringValue();
            addInventoryItem(*item, desc ? *desc : QString(), state);
        }
    }
}

// Whether a (well-formed) edit patch holds a change of the facts.
bool patchTouchesFacts(const JSONValue::Object &event)
{
    const JSONValue::Object *patch = event.value(u"patch"_s).objectValue();
    const JSONValue::Array *changes = patch ? patch->value(u"changes"_s).arrayValue() : nullptr;
    if (!changes)
        return true;
    return std::any_of(changes->cbegin(), changes->cend(), [](const JSONValue &change) {
        const JSONValue::Object *members = change.objectValue();
        const JSONValue::Array *path = members ? members->value(u"path"_s).arrayValue() : nullptr;
        return !path || path->isEmpty() || path->first() == JSONValue(u"facts"_s);
    });
}

} // namespace

void applySetupEffects(const StoryDocument &story, qsizetype boundary, StoryDocument &working,
                       StoryMechanicsState &state, const StoryCharacterFields &fields,
                       const StoryContractScripts &scripts)
{
    applySetupEvents(editHistoryEvents(story, boundary), working, state, fields, scripts);
}

void applySetupEvents(const JSONValue::Array &events, StoryDocument &working, StoryMechanicsState &state,
                      const StoryCharacterFields &fields, const StoryContractScripts &scripts)
{
    const StoryContractsScope scope(scripts);
    for (const JSONValue &event : events) {
        const JSONValue::Object *members = event.objectValue();
        const JSONValue::Object *effects = members ? members->value(u"effects"_s).objectValue() : nullptr;
        if (!effects)
            throw contractsUnavailable();

        const bool tracksPlots = state.plotLifecycle.has_value();
        if (tracksPlots)
            working.facts.plotPoints = *state.plotLifecycle;
        // The replay validated the history first, so every patch is well formed: one that
        // changes nothing of the facts gives them back as they are.
        if (patchTouchesFacts(*members))
            working.facts = applyBoundaryFacts(working.facts, event, scripts);
        state.authoredFacts = working.facts;
        state.axes = meterKit(working);
        state.protagonistName = working.facts.protagonist;
        if (tracksPlots)
            state.plotLifecycle = working.facts.plotPoints;

        applyRenames(*effects, state);
        applyAddedCast(*effects, working, state, scripts);
        applyRelationships(*effects, state);
        const auto profiles = effects->constFind(u"profiles"_s);
        applyCharacterEdits(profiles != effects->cend() ? std::optional<JSONValue>(*profiles) : std::nullopt, fields,
                            state);
        applyVariables(*effects, state);
        applyInventoryChanges(*effects, state);
        if (effects->value(u"specialChanged"_s).boolValue() == std::optional<bool>(true))
            state.special = working.facts.special;
        const QString *id = members->value(u"id"_s).stringValue();
        state.historyRevision = id ? std::optional<QString>(*id) : std::nullopt;
    }
}

} // namespace tessary
