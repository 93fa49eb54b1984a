#pragma once

// A played story whose every scene carries a Special turn receipt and is followed by an
// edit-history event: what makes the replay and the continuation check costly.
#include "JsonCoding.h"
#include "StoryDocument.h"
#include "StoryEditHistory.h"
#include "StorySpecialChecks.h"

namespace tessary::bench {

inline JSONValue parsedJSON(const char *text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(QByteArray(text))));
}

// `story` gives the identity and whatever else the caller wants; the facts' title, protagonist,
// goal, Special and cast, the history and the scenes are added here. Built in time linear in
// `scenes`: the scripts make the first receipt and the first history event, and later ones are
// copies that differ in their numbering only (the Special has uses to spare, the setup never
// changes), as the scripts would have made them. With `specialChoices`, each scene's first
// choice offers the Special, as a narrator's choice may.
inline StoryDocument withSpecialTurns(StoryDocument story, int scenes, bool specialChoices = false)
{
    using namespace Qt::StringLiterals;
    story.facts.title = story.title;
    story.facts.protagonist = u"Ada"_s;
    story.facts.goal = u"Find the keeper"_s;
    story.facts.special = parsedJSON(R"({"id":"gust","label":"Gust","maxUses":5000})");
    story.authorCast.append(StoryCastMember{u"Mara"_s, {}, {}, {}});
    story = createEditHistoryAtStart(story, u"base"_s);
    const JSONValue effects = parsedJSON(R"({"inventoryChanges":[{"item":"Rope"}]})");
    const JSONValue::Object firstReceipt =
        *makeSpecialTurnEvent(story, story.facts.special, u"gust"_s, u"turn-1"_s)->objectValue();
    JSONValue::Array events;
    for (int n = 1; n <= scenes; ++n) {
        StoryScene scene;
        scene.narration = u"The tide turns again, scene %1."_s.arg(n);
        scene.choices = {StoryChoice{u"Press on"_s, std::nullopt, {}}, StoryChoice{u"Rest"_s, std::nullopt, {}}};
        if (specialChoices)
            scene.choices.first().extensions.insert(u"specialId"_s, JSONValue(u"gust"_s));
        scene.chosen = u"Press on"_s;
        scene.extensions.insert(u"mechanicsVersion"_s, JSONValue(2));
        JSONValue::Object receipt = firstReceipt;
        receipt.insert(u"turnId"_s, JSONValue(u"turn-%1"_s.arg(n)));
        scene.extensions.insert(u"narvex.special.v1"_s, JSONValue(std::move(receipt)));
        story.scenes.append(scene);
        if (n == 1) {
            story = appendEditHistoryEvent(story, effects, u"event-1"_s);
            events = *jsonArrayMember(*jsonObjectMember(story.extensions, editHistoryKey()), u"events"_s);
            continue;
        }
        JSONValue::Object event = *events.constFirst().objectValue();
        event.insert(u"id"_s, JSONValue(u"event-%1"_s.arg(n)));
        event.insert(u"sequence"_s, JSONValue(n));
        event.insert(u"afterScene"_s, JSONValue(n));
        events.append(JSONValue(std::move(event)));
    }
    if (scenes > 1) {
        JSONValue::Object history = *jsonObjectMember(story.extensions, editHistoryKey());
        history.insert(u"events"_s, JSONValue(std::move(events)));
        story.extensions.insert(editHistoryKey(), JSONValue(std::move(history)));
    }
    return story;
}

} // namespace tessary::bench
