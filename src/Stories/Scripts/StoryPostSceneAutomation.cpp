#include "StoryPostSceneAutomation.h"

#include "StoryAutomationSession.h"
#include "StoryJSONBridge.h"
#include "StoryMechanicsReplay.h"
#include "StoryMechanicsSeeding.h"
#include "StorySceneApplication.h"

namespace tessary {

using namespace Qt::StringLiterals;

JSONValue runChoiceContractAudit(const StoryChoice &choice, const StoryScene &scene, const StoryMechanicsState &state,
                                 const StoryContractScripts &scripts)
{
    const JSONValue input(JSONValue::Object{
        {u"choice"_s, jsonValue(choice)},
        {u"scene"_s, jsonValue(scene)},
        {u"world"_s, JSONValue(JSONValue::Object{{u"locationName"_s, JSONValue(state.locationName)},
                                                 {u"timeOfDay"_s, JSONValue(state.timeOfDay)}})},
    });
    return evaluateContract(u"auditChoiceContract(input.choice,input.scene,{world:input.world})"_s, input, scripts);
}

StoryScene applyAutomation(const StoryScene &scene, const StoryDocument &story, const StoryContractScripts &scripts,
                           const std::function<double()> &random)
{
    return applyAutomation(scene, story, replay(story, std::nullopt, scripts), scripts, random);
}

StoryScene applyAutomation(const StoryScene &scene, const StoryDocument &story, const StoryMechanicsState &replayed,
                           const StoryContractScripts &scripts, const std::function<double()> &random)
{
    StoryScene working = scene;
    if (const JSONValue::Array *threads = jsonArrayMember(working.extensions, u"threadChanges"_s)) {
        JSONValue::Array assigned;
        assigned.reserve(threads->size());
        for (const JSONValue &change : *threads)
            assigned.append(assignThreadIDs(change));
        working.extensions.insert(u"threadChanges"_s, JSONValue(assigned));
    }

    StoryMechanicsState state = replayed;

    if (!story.scenes.isEmpty() && story.scenes.last().chosen) {
        const StoryScene &previous = story.scenes.last();
        for (const StoryChoice &choice : previous.choices) {
            if (choice.text != *previous.chosen)
                continue;
            const JSONValue audit = runChoiceContractAudit(choice, working, state, scripts);
            if (!audit.isNull())
                working.extensions.insert(u"choiceContractAudit"_s, audit);
            break;
        }
    }

    applyScene(scene, std::int64_t(story.scenes.size()) + 1, state, characterPolicyFields(scripts));
    StoryAutomationSession session(scripts);
    runAutomation(working, story, state, false, session, random ? random : std::function<double()>(systemRandomUnit));
    settleSceneEnding(working);
    return working;
}

} // namespace tessary
