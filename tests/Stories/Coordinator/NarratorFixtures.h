#pragma once

#include "JsonCoding.h"
#include "SingleQuotedJSON.h"
#include "StoryDocument.h"

namespace tessary::test {

inline JSONValue parsedValue(const QByteArray &json)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(json)), json::IntegerLiterals::exact);
}

// A story set up and not begun: no companion, no item, no Special, no plot points (so it plays
// as a sandbox).
inline StoryDocument narratorStory()
{
    StoryDocument story;
    story.id = QStringLiteral("story-1");
    story.title = QStringLiteral("The Lighthouse");
    story.tone = QStringLiteral("Eerie");
    story.facts.title = story.title;
    story.facts.protagonist = QStringLiteral("Ada");
    story.facts.companion = QStringLiteral("  \n");
    story.facts.item = QStringLiteral("\t");
    story.facts.goal = QStringLiteral("Find the keeper");
    story.opening = QStringLiteral("  A storm closes the harbour.  ");
    story.draft = true;
    return story;
}

// A narrated scene with two plain choices.
inline StoryScene narratorScene(const QString &narration, const std::optional<QString> &summary,
                                const std::optional<QString> &chosen)
{
    StoryScene scene;
    scene.narration = narration;
    scene.summary = summary;
    scene.chosen = chosen;
    scene.choices = {StoryChoice{QStringLiteral("Climb the stair"), std::nullopt, {}},
                     StoryChoice{QStringLiteral("Wait below"), std::nullopt, {}}};
    return scene;
}

// A ledger of two entities, a fact and a relationship, as a story keeps it.
inline JSONValue narratorCanon()
{
    return parsedValue(j("{'version':1,'revision':3,'entities':{'ada':'Ada, the new keeper','mara':'Mara, "
                         "the harbour pilot'},'facts':{'storm':'The storm has lasted three days'},"
                         "'relationships':{'ada-mara':{'source':'ada','target':'mara','kind':'trusts'}},'cast':{}}"));
}

} // namespace tessary::test
