#include "StoryEditHistory.h"

#include "StoryJSONBridge.h"

#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

const JSONValue::Object *historyObject(const StoryDocument &story)
{
    const auto found = story.extensions.constFind(editHistoryKey());
    return found == story.extensions.cend() ? nullptr : found->objectValue();
}

std::optional<double> finiteNumber(const JSONValue &value)
{
    if (value.kind() != JSONValue::Kind::number)
        return std::nullopt;
    const std::optional<double> number = value.numberValue();
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return number;
}

StoryDocument createdHistory(const StoryDocument &story, const QString &id, const QString &afterScene,
                             const StoryContractScripts &scripts)
{
    JSONValue::Object input;
    input.insert(u"record"_s, jsonValue(story));
    input.insert(u"id"_s, JSONValue(id));
    const QString expression = u"NarvexEditHistory.attach(input.record,NarvexEditHistory.create(input.record,{id:"
                               "input.id,afterScene:"_s
                               + afterScene + u"}))"_s;
    return decodeStoryDocument(evaluateContract(expression, JSONValue(std::move(input)), scripts));
}

} // namespace

QString editHistoryKey()
{
    return u"narvex.editHistory.v1"_s;
}

StoryDocument createEditHistoryAtStart(const StoryDocument &story, const QString &id,
                                       const StoryContractScripts &scripts)
{
    return createdHistory(story, id, u"0"_s, scripts);
}

StoryDocument createEditHistoryAtFrontier(const StoryDocument &story, const QString &id,
                                          const StoryContractScripts &scripts)
{
    return createdHistory(story, id, u"input.record.scenes.length"_s, scripts);
}

StoryDocument appendEditHistoryEvent(const StoryDocument &story, const JSONValue &effects, const QString &id,
                                     const StoryContractScripts &scripts)
{
    JSONValue::Object input;
    input.insert(u"record"_s, jsonValue(story));
    input.insert(u"effects"_s, effects);
    input.insert(u"id"_s, JSONValue(id));
    static const QString expression =
        u"(function(){const H=NarvexEditHistory,history=input.record[H.KEY],current=H.project(history,Number.MAX_SAFE_"
        "INTEGER);const next=H.append(history,{id:input.id,expectedRevision:current.revision,afterScene:input.record."
        "scenes.length,setup:current.setup,effects:input.effects});return H.attach(input.record,next);})()"_s;
    return decodeStoryDocument(evaluateContract(expression, JSONValue(std::move(input)), scripts));
}

StoryDocument applyStartingSetupEdit(const StoryDocument &previous, const StoryDocument &candidate, const QString &id,
                                     const StoryContractScripts &scripts)
{
    if (!previous.extensions.contains(editHistoryKey()))
        return candidate;
    JSONValue::Object input;
    input.insert(u"previous"_s, jsonValue(previous));
    input.insert(u"candidate"_s, jsonValue(candidate));
    input.insert(u"id"_s, JSONValue(id));
    static const QString expression =
        u"(function(){const H=NarvexEditHistory,history=input.previous[H.KEY],authored=H.project(history,Number.MAX_"
        "SAFE_INTEGER),before=H.setupOf(input.previous),requested=H.setupOf(input.candidate);const plan="
        "NarvexCharacterPolicy.plan(input.previous,{scope:'starting-setup',candidate:input.candidate,active:true,"
        "origins:input.previous.authorCast.map(row=>row.name)});if(!plan.ok)throw Error('The setup edit was "
        "refused.');const setup=H.applyPatch(authored.setup,H.patchSetup(before,requested));if(JSON.stringify(setup)"
        "===JSON.stringify(authored.setup))return input.candidate;const effects=H.effectsForSetup(before,requested,"
        "plan);return H.attach(input.candidate,H.append(history,{id:input.id,expectedRevision:authored.revision,"
        "afterScene:input.previous.scenes.length,setup,effects}));})()"_s;
    return decodeStoryDocument(evaluateContract(expression, JSONValue(std::move(input)), scripts));
}

StoryDocument trimEditHistory(const StoryDocument &story, qsizetype count, bool preserveMedia,
                              const StoryContractScripts &scripts)
{
    const auto history = story.extensions.constFind(editHistoryKey());
    if (history == story.extensions.cend())
        return story;
    JSONValue::Object input;
    input.insert(u"history"_s, *history);
    input.insert(u"count"_s, JSONValue(std::int64_t(count)));
    input.insert(u"preserveMedia"_s, JSONValue(preserveMedia));
    input.insert(u"mediaCast"_s, encodeCastMembers(story.authorCast));
    static const QString expression =
        u"(function(){let kept=NarvexEditHistory.trim(input.history,input.count);if(!kept){const baseline=JSON.parse("
        "JSON.stringify(input.history.baseline));baseline.observedSourceScene=baseline.observedSourceScene||baseline."
        "afterScene;baseline.afterScene=0;baseline.historicalSetup='legacy-observed';kept={version:1,baseline,events:"
        "[]};}const setup=NarvexEditHistory.project(kept,input.count).setup;if(input.preserveMedia){const media=new "
        "Map(input.mediaCast.map(member=>[member.name,member]));setup.authorCast.forEach(member=>{const previous="
        "media.get(member.name);if(previous&&NarvexCharacterPolicy.portraitHash(previous)===NarvexCharacterPolicy."
        "portraitHash(member)){['ref','uploadRef','portraitRef','refHash'].forEach(key=>{if(Object.prototype."
        "hasOwnProperty.call(previous,key))member[key]=previous[key];});}});}return kept.events.length===input.history."
        "events.length&&kept.baseline.afterScene===input.history.baseline.afterScene?{whole:true,setup}:{history:kept,"
        "setup};})()"_s;
    const JSONValue result = evaluateContract(expression, JSONValue(std::move(input)), scripts);
    const JSONValue::Object *members = result.objectValue();
    const JSONValue::Object empty;
    if (!members)
        members = &empty;

    StoryDocument trimmed = story;
    // A history kept whole comes back as a mark only: a long history would cross twice.
    if (members->value(u"whole"_s).boolValue() != std::optional<bool>(true)) {
        const auto kept = members->constFind(u"history"_s);
        if (kept != members->cend())
            trimmed.extensions.insert(editHistoryKey(), *kept);
        else
            trimmed.extensions.remove(editHistoryKey());
    }
    return applyingSetup(trimmed, members->value(u"setup"_s));
}

void validateEditHistory(const StoryDocument &story, const StoryContractScripts &scripts)
{
    const auto history = story.extensions.constFind(editHistoryKey());
    if (history == story.extensions.cend())
        return;
    evaluateContract(u"NarvexEditHistory.validate(input)"_s, *history, scripts);

    const double sceneCount = double(story.scenes.size());
    const auto withinStory = [sceneCount](const JSONValue &entry) {
        const JSONValue::Object *object = entry.objectValue();
        if (!object)
            return false;
        const std::optional<double> afterScene = finiteNumber(object->value(u"afterScene"_s));
        return afterScene && *afterScene <= sceneCount;
    };
    const JSONValue::Object *object = history->objectValue();
    bool valid = object && withinStory(object->value(u"baseline"_s));
    if (valid) {
        if (const JSONValue::Array *events = object->value(u"events"_s).arrayValue())
            valid = std::all_of(events->cbegin(), events->cend(), withinStory);
    }
    if (!valid)
        throw StoryMechanicsError::invalid(u"An edit boundary is outside its recorded story."_s);
}

StoryDocument editHistoryBaseline(const StoryDocument &story, const StoryContractScripts &scripts)
{
    const JSONValue::Object *history = historyObject(story);
    const JSONValue::Object *baseline = history ? history->value(u"baseline"_s).objectValue() : nullptr;
    if (!baseline || !baseline->contains(u"setup"_s))
        return story;
    validateEditHistory(story, scripts);
    StoryDocument result = applyingSetup(story, baseline->value(u"setup"_s));
    const auto special = baseline->constFind(u"baseSpecial"_s);
    if (special != baseline->cend())
        result.facts.special = special->isNull() ? std::nullopt : std::optional<JSONValue>(*special);
    return result;
}

JSONValue::Array editHistoryEvents(const StoryDocument &story, qsizetype count)
{
    if (count < 0)
        return {};
    return editHistoryEventsByBoundary(story, count).at(count);
}

QList<JSONValue::Array> editHistoryEventsByBoundary(const StoryDocument &story, qsizetype boundaries)
{
    QList<JSONValue::Array> found(std::max<qsizetype>(boundaries + 1, 0));
    const JSONValue::Object *history = historyObject(story);
    const JSONValue::Array *events = history ? history->value(u"events"_s).arrayValue() : nullptr;
    if (!events)
        return found;
    for (const JSONValue &event : *events) {
        const JSONValue::Object *object = event.objectValue();
        if (!object)
            continue;
        const std::optional<double> afterScene = finiteNumber(object->value(u"afterScene"_s));
        if (!afterScene || *afterScene < 0 || *afterScene > double(boundaries))
            continue;
        const auto boundary = qsizetype(*afterScene);
        if (double(boundary) == *afterScene)
            found[boundary].append(event);
    }
    return found;
}

namespace {

JSONValue boundaryFactsInput(const StoryFacts &facts, const JSONValue &event)
{
    JSONValue::Object input;
    input.insert(u"facts"_s, jsonValue(facts));
    input.insert(u"event"_s, event);
    return JSONValue(std::move(input));
}

QString boundaryFactsExpression()
{
    return u"NarvexEditHistory.applyBoundaryFacts(input.facts,input.event,NarvexMechanics.effectivePlotDeadline)"_s;
}

} // namespace

StoryFacts applyBoundaryFacts(const StoryFacts &facts, const JSONValue &event, const StoryContractScripts &scripts)
{
    return decodeStoryFacts(evaluateContract(boundaryFactsExpression(), boundaryFactsInput(facts, event), scripts));
}

} // namespace tessary
