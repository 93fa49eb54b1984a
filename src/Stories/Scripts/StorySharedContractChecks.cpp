#include "StorySharedContractChecks.h"

#include "StoryEditHistory.h"
#include "StoryJSONBridge.h"
#include "StorySpecialChecks.h"

#include <QSet>

#include <cmath>
#include <limits>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

const QString capabilitiesKey = u"narvex.capabilities.v1"_s;
const QString receiptKey = u"narvex.special.v1"_s;

const QSet<QString> &supportedStoryCapabilities()
{
    static const QSet<QString> names = {u"edit-history-v1"_s, u"special-turns-v1"_s, u"relative-plot-timing-v1"_s,
                                        u"starting-relationships-v1"_s};
    return names;
}

StoryCompatibilityIssue capability(const QString &path, const QString &message, std::optional<int> scene = std::nullopt)
{
    return {u"capability"_s, path, scene, message};
}

void checkCapabilities(const StoryDocument &story, QList<StoryCompatibilityIssue> &issues)
{
    const JSONValue *stored = jsonMember(story.extensions, capabilitiesKey);
    if (!stored)
        return;
    const JSONValue::Object *declaration = stored->objectValue();
    const JSONValue *version = declaration ? jsonMember(*declaration, u"version"_s) : nullptr;
    const JSONValue::Array *requires_ = declaration ? jsonArrayMember(*declaration, u"requires"_s) : nullptr;
    bool valid = declaration && !declaration->isEmpty() && version && version->numberValue() == 1.0 && requires_;
    for (qsizetype i = 0; valid && i < requires_->size(); ++i) {
        const QString *name = requires_->at(i).stringValue();
        valid = name && !name->isEmpty();
    }
    if (!valid) {
        issues.append(capability(u'/' + capabilitiesKey, u"The required-capability declaration is unsupported."_s));
        return;
    }
    for (const JSONValue &entry : *requires_) {
        if (!supportedStoryCapabilities().contains(*entry.stringValue()))
            issues.append(capability(u'/' + capabilitiesKey + u"/requires"_s,
                                     u"This version does not yet support "_s + *entry.stringValue() + u"."_s));
    }
}

void checkSpecial(const StoryDocument &story, const StoryContractScripts &scripts,
                  QList<StoryCompatibilityIssue> &issues)
{
    try {
        validateSpecialConfiguration(story.facts.special.value_or(JSONValue()), scripts);
        if (const JSONValue *base = jsonMember(story.extensions, u"baseSpecial"_s))
            validateSpecialConfiguration(*base, scripts);
    } catch (...) {
        issues.append(capability(u"/facts/special"_s, errorMessage(std::current_exception())));
    }
}

void checkPlotTimings(const StoryDocument &story, const StoryContractScripts &scripts,
                      QList<StoryCompatibilityIssue> &issues)
{
    for (qsizetype j = 0; j < story.facts.plotPoints.size(); ++j) {
        const JSONValue::Object *point = story.facts.plotPoints[j].objectValue();
        const JSONValue *timing = point && !point->isEmpty() ? jsonMember(*point, u"timing"_s) : nullptr;
        if (!timing || timing->isNull())
            continue;
        const QString path = u"/facts/plotPoints/"_s + QString::number(j) + u"/timing"_s;
        try {
            if (evaluateContract(u"NarvexMechanics.normalizePlotTiming(input)"_s, *timing, scripts).isNull())
                issues.append(capability(path, u"This plot timing is unsupported."_s));
        } catch (...) {
            issues.append(capability(path, errorMessage(std::current_exception())));
        }
    }
}

void checkChoiceSpecials(const StoryScene &scene, qsizetype index, const StoryContractScripts &scripts,
                         QList<StoryCompatibilityIssue> &issues)
{
    for (qsizetype k = 0; k < scene.choices.size(); ++k) {
        const JSONValue *specialID = jsonMember(scene.choices[k].extensions, u"specialId"_s);
        if (!specialID || isSupportedChoiceSpecialID(*specialID, scripts))
            continue;
        issues.append(
            capability(u"/scenes/"_s + QString::number(index) + u"/choices/"_s + QString::number(k) + u"/specialId"_s,
                       u"A choice Special identity is unsupported."_s, int(index) + 1));
    }
}

void checkReceipts(const StoryDocument &story, const StoryContractScripts &scripts,
                   QList<StoryCompatibilityIssue> &issues)
{
    QSet<QString> seenTurns;
    for (qsizetype i = 0; i < story.scenes.size(); ++i) {
        const StoryScene &scene = story.scenes[i];
        const int number = int(i) + 1;
        if (const JSONValue *receipt = jsonMember(scene.extensions, receiptKey)) {
            const QString path = u"/scenes/"_s + QString::number(i) + u'/' + receiptKey;
            try {
                const JSONValue normalized =
                    evaluateContract(u"NarvexSpecial.normalizeTurnEvent(input)"_s, *receipt, scripts);
                const JSONValue::Object *event = normalized.objectValue();
                const JSONValue *turnID = event ? jsonMember(*event, u"turnId"_s) : nullptr;
                if (!turnID || !turnID->stringValue() || seenTurns.contains(*turnID->stringValue())) {
                    // A repeated receipt makes the scene's choices meaningless to check.
                    issues.append(capability(path, u"This Special turn receipt is invalid or repeated."_s, number));
                    continue;
                }
                seenTurns.insert(*turnID->stringValue());
            } catch (...) {
                issues.append(capability(path, errorMessage(std::current_exception()), number));
            }
        }
        checkChoiceSpecials(scene, i, scripts, issues);
    }
}

void checkEditProfiles(const StoryDocument &story, const StoryContractScripts &scripts,
                       QList<StoryCompatibilityIssue> &issues)
{
    const JSONValue::Object *history = jsonObjectMember(story.extensions, editHistoryKey());
    const JSONValue::Array *events = history ? jsonArrayMember(*history, u"events"_s) : nullptr;
    if (!events)
        return;
    const QStringList fieldList = scripts.characterProfileFields();
    const QSet<QString> fields(fieldList.cbegin(), fieldList.cend());
    for (qsizetype n = 0; n < events->size(); ++n) {
        const JSONValue::Object *event = events->at(n).objectValue();
        const JSONValue::Object *effects = event ? jsonObjectMember(*event, u"effects"_s) : nullptr;
        const JSONValue::Object *profiles = effects ? jsonObjectMember(*effects, u"profiles"_s) : nullptr;
        const JSONValue::Array *edits = profiles ? jsonArrayMember(*profiles, u"edits"_s) : nullptr;
        if (!edits)
            continue;
        const QString path = u'/' + editHistoryKey() + u"/events/"_s + QString::number(n) + u"/effects/profiles"_s;
        for (const JSONValue &entry : *edits) {
            const JSONValue::Object *edit = entry.objectValue();
            if (!edit)
                continue;
            const JSONValue *sourceName = jsonMember(*edit, u"sourceName"_s);
            bool accepted = sourceName && sourceName->stringValue() && !sourceName->stringValue()->isEmpty();
            if (const JSONValue::Object *set = jsonObjectMember(*edit, u"set"_s)) {
                for (auto it = set->cbegin(); accepted && it != set->cend(); ++it)
                    accepted = fields.contains(it.key());
            }
            if (const JSONValue::Array *clear = jsonArrayMember(*edit, u"clear"_s)) {
                for (const JSONValue &field : *clear) {
                    if (field.stringValue() && !fields.contains(*field.stringValue()))
                        accepted = false;
                }
            }
            if (!accepted)
                issues.append(capability(path, u"An edit profile contains unsupported fields."_s));
        }
    }
}

} // namespace

QString setupHistoryExpression()
{
    // The setup after the baseline, then the projection at each event's own boundary and
    // sequence. Projecting each event anew replays the history once per event, which a long
    // story's history cannot do within one script step; this folds the patches once instead and
    // picks for each event the prefix its projection applies (events are ordered by boundary).
    return u"(function(){const H=NarvexEditHistory,first=input.baseline.setup,events=input.events;"
           "if(!Array.isArray(events))throw TypeError('The edit history has no event list.');"
           "if(events.length===0)return[first];H.validate(input);"
           "const folds=[first];events.forEach((event,i)=>folds.push(H.applyPatch(folds[i],event.patch)));"
           "const at=(event,i)=>Object.prototype.hasOwnProperty.call(event,'sequence')?event.sequence:i+1;"
           "let start=0;return[first,...events.map(event=>{const count=event.afterScene,"
           "bySequence=typeof event.sequence==='number';while(start<events.length&&events[start].afterScene<count)"
           "++start;let end=start;while(end<events.length&&events[end].afterScene===count&&(!bySequence||"
           "at(events[end],end)<=event.sequence))++end;return folds[end];})];})()"_s;
}

QList<StoryCompatibilityIssue> sharedContractIssues(const StoryDocument &story, const StoryContractScripts &scripts)
{
    // One context serves every check, the receipt and the choice of each scene included.
    const StoryContractsScope scope(scripts);
    QList<StoryCompatibilityIssue> issues;
    checkCapabilities(story, issues);
    try {
        validateEditHistory(story, scripts);
    } catch (...) {
        issues.append(capability(u'/' + editHistoryKey(), errorMessage(std::current_exception())));
    }
    try {
        (void)normalizeStartingRelationships(story.facts, scripts);
    } catch (...) {
        issues.append(capability(u"/facts/startingRelationships"_s, errorMessage(std::current_exception())));
    }
    checkSpecial(story, scripts, issues);
    checkPlotTimings(story, scripts, issues);
    checkReceipts(story, scripts, issues);
    checkEditProfiles(story, scripts, issues);
    return issues;
}

QList<StoryDocument> setupHistorySnapshots(const StoryDocument &story, const StoryContractScripts &scripts)
{
    const auto history = story.extensions.constFind(editHistoryKey());
    if (history == story.extensions.cend())
        return {};
    const JSONValue setups = evaluateContract(setupHistoryExpression(), *history, scripts);
    const JSONValue::Array *list = setups.arrayValue();
    if (!list)
        return {};
    QList<StoryDocument> snapshots;
    for (const JSONValue &setup : *list) {
        StoryDocument snapshot = applyingSetup(story, setup);
        snapshot.draft = true;
        snapshot.scenes.clear();
        snapshot.extensions.remove(editHistoryKey());
        snapshot.extensions.remove(capabilitiesKey);
        snapshot.extensions.remove(u"transferPolicy"_s);
        snapshots.append(snapshot);
    }
    return snapshots;
}

QList<StoryKitChange> kitChanges(const StoryDocument &story, const StoryContractScripts &scripts)
{
    const auto history = story.extensions.constFind(editHistoryKey());
    if (history == story.extensions.cend())
        return {};
    const JSONValue result = evaluateContract(
        u"(function(){const H=NarvexEditHistory;let setup=input.baseline.setup,previous=JSON.stringify("
        "setup.facts.kit||null);const changes=[{afterScene:0,kit:setup.facts.kit||null}];input.events.forEach("
        "event=>{setup=H.applyPatch(setup,event.patch);const next=JSON.stringify(setup.facts.kit||null);if(next!=="
        "previous){changes.push({afterScene:event.afterScene,kit:setup.facts.kit||null});previous=next;}});"
        "return changes;})()"_s,
        *history, scripts);
    QList<StoryKitChange> changes;
    const JSONValue::Array *list = result.arrayValue();
    if (!list)
        return changes;
    for (const JSONValue &entry : *list) {
        const JSONValue::Object *change = entry.objectValue();
        const JSONValue *after = change ? jsonMember(*change, u"afterScene"_s) : nullptr;
        const std::optional<double> number = after ? after->numberValue() : std::nullopt;
        const JSONValue *kit = change ? jsonMember(*change, u"kit"_s) : nullptr;
        if (!number || !std::isfinite(*number) || !kit)
            continue;
        // Beyond 64 bits the scene can only be before the first or after the last.
        constexpr double limit = 9223372036854775807.0;
        const double truncated = std::trunc(*number);
        const std::int64_t scene = truncated >= limit    ? std::numeric_limits<std::int64_t>::max()
                                   : truncated <= -limit ? std::numeric_limits<std::int64_t>::min()
                                                         : std::int64_t(truncated);
        changes.append({scene, *kit});
    }
    return changes;
}

} // namespace tessary
