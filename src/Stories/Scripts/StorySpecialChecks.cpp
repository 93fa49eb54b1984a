#include "StorySpecialChecks.h"

#include "StoryEditHistory.h"
#include "StoryJSONBridge.h"

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// What the Special's module reads of a story: each scene's receipt (a scene without one as an
// empty object), the choice its player chose when that names a Special ("chosen" and that one
// choice), the facts' Special and the edit history. The whole story would cross into the script
// and back as text, which for the largest story took seconds and a gigabyte.
JSONValue specialRecord(const StoryDocument &story)
{
    static const QString receiptKey = u"narvex.special.v1"_s;
    static const QString specialIDKey = u"specialId"_s;
    JSONValue::Array scenes;
    scenes.reserve(story.scenes.size());
    for (const StoryScene &scene : story.scenes) {
        JSONValue::Object kept;
        if (const auto receipt = scene.extensions.constFind(receiptKey); receipt != scene.extensions.cend())
            kept.insert(receiptKey, *receipt);
        for (const StoryChoice &choice : scene.choices) {
            if (!scene.chosen || choice.text != *scene.chosen)
                continue;
            if (const auto special = choice.extensions.constFind(specialIDKey);
                special != choice.extensions.cend() && special->stringValue()) {
                kept.insert(u"chosen"_s, JSONValue(*scene.chosen));
                kept.insert(u"choices"_s, JSONValue(JSONValue::Array{JSONValue(JSONValue::Object{
                                              {u"text"_s, JSONValue(choice.text)}, {specialIDKey, *special}})}));
            }
            break;
        }
        scenes.append(JSONValue(std::move(kept)));
    }
    JSONValue::Object facts;
    if (story.facts.special)
        facts.insert(u"special"_s, *story.facts.special);
    JSONValue::Object record;
    record.insert(u"scenes"_s, JSONValue(std::move(scenes)));
    record.insert(u"facts"_s, JSONValue(std::move(facts)));
    if (const auto history = story.extensions.constFind(editHistoryKey()); history != story.extensions.cend())
        record.insert(editHistoryKey(), *history);
    return JSONValue(std::move(record));
}

JSONValue specialInput(const StoryDocument &story, const std::optional<JSONValue> &configured)
{
    JSONValue::Object input;
    input.insert(u"record"_s, specialRecord(story));
    input.insert(u"configured"_s, configured.value_or(JSONValue()));
    return JSONValue(std::move(input));
}

StorySpecialStatus derivedStatus(const JSONValue &input, const StoryContractScripts &scripts)
{
    return decodeSpecialStatus(
        evaluateContract(u"NarvexSpecial.deriveSpecialState(input.record,input.configured)"_s, input, scripts));
}

} // namespace

StorySpecialStatus deriveSpecialStatus(const StoryDocument &story, const std::optional<JSONValue> &configured,
                                       const StoryContractScripts &scripts)
{
    return derivedStatus(specialInput(story, configured), scripts);
}

void validateSpecialConfiguration(const std::optional<JSONValue> &configuration, const StoryContractScripts &scripts)
{
    const JSONValue result =
        evaluateContract(u"NarvexSpecial.validateSpecial(input)"_s, configuration.value_or(JSONValue()), scripts);
    const JSONValue::Object *object = result.objectValue();
    if (object && object->value(u"ok"_s).boolValue() == std::optional<bool>(true))
        return;
    const QString *error = object ? object->value(u"error"_s).stringValue() : nullptr;
    throw StoryMechanicsError::invalid(error ? *error : u"This Special configuration is unsupported."_s);
}

void checkSpecialTurn(const StorySpecialStatus &status, const std::optional<QString> &abilityId)
{
    if (status.pending)
        throw StoryMechanicsError::invalid(u"This imported frontier lacks an acknowledged turn receipt. Undo it before "
                                           "continuing, or export the recorded copy."_s);
    if (!status.ok)
        throw StoryMechanicsError::invalid(status.reason);
    if (abilityId && (!status.available || *abilityId != status.abilityId)) {
        QString message = status.remaining == std::optional<std::int64_t>(0)
                              ? u"No Special uses remain. Open Story Actions → Special settings to refill."_s
                              : status.reason;
        if (message.isEmpty())
            message = u"This Special changed. Choose its current action again."_s;
        throw StoryMechanicsError::invalid(message);
    }
}

std::optional<JSONValue> makeSpecialTurnEvent(const StoryDocument &story, const std::optional<JSONValue> &configured,
                                              const std::optional<QString> &abilityId, const QString &turnId,
                                              const StoryContractScripts &scripts)
{
    const JSONValue input = specialInput(story, configured);
    // The three steps share one context: each context is a script engine of its own.
    const StoryContractsScope scope(scripts);
    return makeSpecialTurnEvent(derivedStatus(input, scripts), configured, abilityId, turnId, scripts);
}

std::optional<JSONValue> makeSpecialTurnEvent(const StorySpecialStatus &status,
                                              const std::optional<JSONValue> &configured,
                                              const std::optional<QString> &abilityId, const QString &turnId,
                                              const StoryContractScripts &scripts)
{
    checkSpecialTurn(status, abilityId);
    // requiresTracking reads the configuration alone: the record it is handed holds no scenes.
    JSONValue::Object input;
    input.insert(u"record"_s, JSONValue(JSONValue::Object{{u"scenes"_s, JSONValue(JSONValue::Array())}}));
    input.insert(u"configured"_s, configured.value_or(JSONValue()));
    const JSONValue tracking =
        evaluateContract(u"NarvexSpecial.requiresTracking(input.record,input.configured)"_s, input, scripts);
    if (tracking.boolValue() != std::optional<bool>(true))
        return std::nullopt;

    JSONValue::Object eventInput;
    eventInput.insert(u"turnId"_s, JSONValue(turnId));
    eventInput.insert(u"abilityId"_s, abilityId ? JSONValue(*abilityId) : JSONValue());
    // A Special without an id is used as the ability "": its receipt must keep that id, so that
    // the use counts.
    const JSONValue created = evaluateContract(u"NarvexSpecial.createTurnEvent(input.turnId,input.abilityId === "
                                               "null ? undefined : input.abilityId)"_s,
                                               JSONValue(std::move(eventInput)), scripts);
    JSONValue::Object event;
    if (const JSONValue::Object *members = created.objectValue())
        event = *members;
    event.insert(u"acknowledged"_s, JSONValue(true));
    return JSONValue(std::move(event));
}

bool isSupportedChoiceSpecialID(const JSONValue &specialID, const StoryContractScripts &scripts)
{
    try {
        validateSpecialConfiguration(JSONValue(JSONValue::Object{{QStringLiteral("id"), specialID},
                                                                 {QStringLiteral("label"), QStringLiteral("Special")}}),
                                     scripts);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tessary
