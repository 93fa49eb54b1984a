#pragma once

#include "../StoryFixtures.h"
#include "StoryAutomationSession.h"
#include "StoryDocument.h"
#include "StoryJSONBridge.h"
#include "StoryMechanicsState.h"
#include "StubContractModules.h"

#include <QtTest>

namespace tessary::test {

// A story set up for play, without scenes: plot points, an encounter, a trigger-ready variable,
// one cast member with a look and a Special of one use.
inline StoryDocument playableStory()
{
    StoryDocument story = json::decode<StoryDocument>(storyJSON());
    story.scenes.clear();
    story.draft = true;
    // Replaces the sample's facts whole. The plot point id 'letter' must stay the one that
    // narratedScene() reports, and 'courage' the name of the variable added below, which the grant
    // and the scenes both change.
    story.facts = json::decode<StoryFacts>(
        j("{'title':'The Lighthouse','protagonist':'You','goal':'Find the keeper','tone':'Eerie','endingMode':'arc',"
          "'targetScenes':24,'plotPoints':[{'id':'letter','beat':'A letter from the keeper','at':2,"
          "'grants':[{'name':'courage','op':'add','value':2}]}],'achievements':[],"
          "'encounters':[{'id':'lamp','guidance':'The lamp flickers','chance':0.5,'maxFires':2}],"
          "'special':{'id':'gust','label':'Gust','maxUses':1}}"));
    story.authorVars.insert(QStringLiteral("courage"),
                            StoryAuthorVariable{StoryAuthorVariable::Kind::stat, JSONValue(0), {}, {}});
    story.authorCast = json::decode<QList<StoryCastMember>>(j("[{'name':'Mara','look':'tall, grey coat'}]"));
    return story;
}

// The narrator's scene `number`: two choices, courage every second scene, Mara on stage, a thread
// opened at 2, the letter reported at 3.
inline StoryScene narratedScene(int number)
{
    StoryScene scene;
    scene.narration = QStringLiteral("Scene ") + QString::number(number);
    scene.choices = {StoryChoice{QStringLiteral("Press on"), std::nullopt, {}},
                     StoryChoice{QStringLiteral("Rest"), std::nullopt, {}}};
    // Scenes 1 to 6 add 1 to courage at 2, 4 and 6, so 3 in all, apart from the 2 that the letter
    // grants.
    if (number % 2 == 0)
        scene.stateChanges.append(
            StoryStateChange{QStringLiteral("courage"), std::nullopt, QStringLiteral("add"), JSONValue(1), {}});
    scene.extensions.insert(QStringLiteral("characters"), parsed(j("[{'name':'Mara','present':true}]")));
    // Odd numbers give Harbor and even ones Lighthouse, so the place changes with each step of a
    // consecutive run.
    scene.extensions.insert(QStringLiteral("locationName"),
                            JSONValue(number % 2 ? QStringLiteral("Harbor") : QStringLiteral("Lighthouse")));
    if (number == 2)
        scene.extensions.insert(QStringLiteral("threadChanges"),
                                parsed(j("[{'op':'open','id':'thr_keeper','title':'Where is the keeper?'}]")));
    if (number == 3)
        scene.extensions.insert(QStringLiteral("plotPointsHit"), parsed(j("['letter']")));
    return scene;
}

// The names of the fields in which two states differ, for failure messages.
inline QByteArray differingFields(const StoryMechanicsState &a, const StoryMechanicsState &b)
{
    QStringList names;
// One name yields both the comparison and the text reported, so the two cannot drift apart. A
// member of the state that has no line below goes unreported, and an empty result means that the
// listed fields are equal.
#define TESSARY_FIELD(f) \
    if (!(a.f == b.f))   \
        names << QStringLiteral(#f);
    TESSARY_FIELD(vars)
    TESSARY_FIELD(relationships)
    TESSARY_FIELD(relationshipOrder)
    TESSARY_FIELD(meters)
    TESSARY_FIELD(meterLabels)
    TESSARY_FIELD(playerRelationships)
    TESSARY_FIELD(guardScopes)
    TESSARY_FIELD(characters)
    TESSARY_FIELD(invalidatedPortraits)
    TESSARY_FIELD(clearedIdentityFields)
    TESSARY_FIELD(you)
    TESSARY_FIELD(inventory)
    TESSARY_FIELD(locationName)
    TESSARY_FIELD(timeOfDay)
    TESSARY_FIELD(setting)
    TESSARY_FIELD(places)
    TESSARY_FIELD(placeOrder)
    TESSARY_FIELD(special)
    TESSARY_FIELD(nativeCanon)
    TESSARY_FIELD(bible)
    TESSARY_FIELD(encounterLog)
    TESSARY_FIELD(encounterHistory)
    TESSARY_FIELD(plotLifecycle)
    TESSARY_FIELD(pendingLuck)
    TESSARY_FIELD(period)
    TESSARY_FIELD(pendingAmbient)
    TESSARY_FIELD(triggers)
    TESSARY_FIELD(triggerOrder)
    TESSARY_FIELD(threads)
    TESSARY_FIELD(pendingEventDirection)
    TESSARY_FIELD(sceneCount)
    TESSARY_FIELD(axes)
    TESSARY_FIELD(protagonistName)
    TESSARY_FIELD(characterAliases)
    TESSARY_FIELD(authoredFacts)
    TESSARY_FIELD(authoredVariableNames)
    TESSARY_FIELD(historyRevision)
    TESSARY_FIELD(specialStatus)
#undef TESSARY_FIELD
    return names.join(QStringLiteral(", ")).toUtf8();
}

// The program's modules in `modules`, all but `kept`, which stays the stand-in set there.
inline void useShippedModulesBut(StubContractModules &modules, const QString &kept)
{
    const auto shipped = FolderStoryContractSources::compiledIn();
    for (const QString &name : contractModuleNames()) {
        if (name != kept)
            modules.set(name, *shipped->resource(name + QStringLiteral(".js")));
    }
}

} // namespace tessary::test
