// The mechanics replay with the modules the program ships: a story played turn by turn through
// the live automation gives, after every turn, the state a fresh replay of it gives.
#include "ReplayFixtures.h"
#include "StoryCanonLedger.h"
#include "StoryEditHistory.h"
#include "StoryMechanicsReplay.h"
#include "StoryMechanicsSeeding.h"
#include "StorySceneApplication.h"
#include "StorySpecialChecks.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const QString boundsMessage = u"The requested scene is outside this story."_s;

// `story` with its recorded scenes 1...count, each with its action taken, as a live play would
// have left them without automation records.
StoryDocument withScenes(StoryDocument story, int count)
{
    for (int number = 1; number <= count; ++number) {
        StoryScene scene = narratedScene(number);
        scene.chosen = u"Press on"_s;
        story.scenes.append(scene);
    }
    story.draft = story.scenes.isEmpty();
    return story;
}

// `story` with an edit history from its start and one event at `boundary` that adds a rope and
// defines the variable "calm".
StoryDocument withBoundaryEvent(const StoryDocument &story, qsizetype boundary)
{
    StoryDocument cut = story;
    const QList<StoryScene> scenes = cut.scenes;
    cut.scenes = scenes.mid(0, boundary);
    cut = createEditHistoryAtStart(cut, u"base"_s);
    cut = appendEditHistoryEvent(
        cut,
        parsed(
            j("{'inventoryChanges':[{'item':'Rope','desc':'Hemp'}],'variables':{'definitions':{'calm':{'type':'stat',"
              "'value':1}}}}")),
        u"rope"_s);
    cut.scenes = scenes;
    return cut;
}

} // namespace

class tst_StoryMechanicsReplay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Six turns played as the live story does (replay, the narrator's scene, the live automation
    // with fixed random numbers), with a Special use, an edit of the effects and a setup edit
    // between turns: after each turn the live state is the replayed one, and equal documents
    // replay to equal states.
    void replayIsExact()
    {
        StoryDocument story = createEditHistoryAtStart(playableStory(), u"base"_s);
        const StoryCharacterFields fields = characterPolicyFields();
        QRandomGenerator generator(79);
        const std::function<double()> random = [&] { return uniformRandomUnit(generator); };

        for (int number = 1; number <= 6; ++number) {
            if (number == 3)
                story = appendEditHistoryEvent(
                    story,
                    parsed(j("{'inventoryChanges':[{'item':'Rope'}],'relationships':[{'character':'Mara',"
                             "'bond':{'value':30}}]}")),
                    u"rope"_s);
            if (number == 4) {
                StoryDocument candidate = story;
                candidate.facts.goal = u"Leave the island"_s;
                story = applyStartingSetupEdit(story, candidate, u"goal"_s);
            }
            StoryMechanicsState live = replay(story);
            StoryScene scene = narratedScene(number);
            if (number == 2) {
                const auto receipt = makeSpecialTurnEvent(story, live.special, u"gust"_s, u"turn-2"_s);
                QVERIFY(receipt);
                scene.extensions.insert(u"narvex.special.v1"_s, *receipt);
            }
            if (!story.scenes.isEmpty())
                story.scenes.last().chosen = u"Press on"_s;
            applyScene(scene, number, live, fields);
            StoryAutomationSession session;
            runAutomation(scene, story, live, false, session, random);
            settleSceneEnding(scene);
            story.scenes.append(scene);
            story.draft = false;
            // The turn's Special receipt step derives the status afresh for the new scene.
            live.specialStatus = deriveSpecialStatus(story, live.special);
            // The live run decides the encounter after the scene was applied; the replay counts it
            // from the scene that records it, as the next turn's state does.
            if (const QString *id =
                    scene.extensions.value(u"encounter"_s).objectValue()
                        ? scene.extensions.value(u"encounter"_s).objectValue()->value(u"id"_s).stringValue()
                        : nullptr)
                live.encounterLog[*id] += 1;

            const StoryMechanicsState replayed = replay(story);
            QVERIFY2(live == replayed, "scene " + QByteArray::number(number) + ": " + differingFields(live, replayed));
            QCOMPARE(replayed.sceneCount, number);
            const StoryDocument same = json::decode<StoryDocument>(json::encode(story));
            QVERIFY(replay(same) == replayed);
        }
        const StoryMechanicsState last = replay(story);
        QCOMPARE(last.historyRevision, u"goal"_s);
        QCOMPARE(last.authoredFacts->goal, u"Leave the island"_s);
        QCOMPARE(last.relationships.value(u"Mara"_s), 30);
        QCOMPARE(last.specialStatus->remaining, 0);
        QCOMPARE(last.inventory.constLast().item, u"Rope"_s);
    }

    // One context serves a whole replay, its automation session, its edit-history events and its
    // Special status: the contexts a replay makes do not grow with its scenes.
    void replayMakesOneAutomationSession_data()
    {
        QTest::addColumn<bool>("history");
        QTest::newRow("no edit history") << false;
        QTest::newRow("edit history with an event") << true;
    }
    void replayMakesOneAutomationSession()
    {
        QFETCH(bool, history);
        const StoryContractScripts scripts(FolderStoryContractSources::compiledIn());
        const auto contextsFor = [&](int scenes) {
            StoryDocument story = withScenes(playableStory(), scenes);
            if (history)
                story = withBoundaryEvent(story, 1);
            const qsizetype before = scripts.contextsMade();
            replay(story, std::nullopt, scripts);
            return scripts.contextsMade() - before;
        };
        contextsFor(1); // reads the policy's field lists once
        const qsizetype one = contextsFor(1);
        QCOMPARE(contextsFor(5), one);
        QCOMPARE(one, 1);
    }

    void replayBounds_data()
    {
        QTest::addColumn<qsizetype>("through");
        QTest::addColumn<QString>("error");
        QTest::newRow("-1") << qsizetype(-1) << boundsMessage;
        QTest::newRow("scenes + 1") << qsizetype(4) << boundsMessage;
        QTest::newRow("0") << qsizetype(0) << QString();
        QTest::newRow("scenes") << qsizetype(3) << QString();
    }
    void replayBounds()
    {
        QFETCH(qsizetype, through);
        QFETCH(QString, error);
        const StoryDocument story = withBoundaryEvent(withScenes(playableStory(), 3), 0);
        if (!error.isEmpty()) {
            try {
                replay(story, through);
                QFAIL("the replay went on");
            } catch (const StoryMechanicsError &failure) {
                QCOMPARE(failure.message(), error);
            }
            return;
        }
        const StoryMechanicsState state = replay(story, through);
        QCOMPARE(state.sceneCount, through);
        // The boundary-0 edit is applied even when no scene is replayed.
        QCOMPARE(state.inventory.constLast().item, u"Rope"_s);
        QCOMPARE(state.historyRevision, u"rope"_s);
        QVERIFY(state.authoredVariableNames.contains(u"calm"_s));
        if (through == story.scenes.size())
            QVERIFY(state == replay(story));
    }

    void storyWithoutScenes()
    {
        const StoryMechanicsState state = replay(playableStory());
        QCOMPARE(state.sceneCount, 0);
        QCOMPARE(state.special, playableStory().facts.special);
        QVERIFY(state.specialStatus && state.specialStatus->available);
        QCOMPARE(state.specialStatus->abilityId, u"gust"_s);
        QCOMPARE(state.nativeCanon, StoryCanonLedger());
        QVERIFY(!state.historyRevision);
        QCOMPARE(state.authoredFacts, playableStory().facts);
    }

    // The goal was edited after scene 1: scene 1's automation saw the old goal, the later ones the
    // new one, although the stored setup holds only the new one.
    void automationSeesFactsAsEditedAtEachBoundary()
    {
        StubContractModules modules;
        modules.set(u"story-automation"_s,
                    "var NativeStoryAutomation = {run: function (input) { var seen = input.state.encounterLog.goals "
                    "|| []; return {vars: input.state.vars, encounterLog: {goals: seen.concat([input.facts.goal])}}; "
                    "}};");
        useShippedModulesBut(modules, u"story-automation"_s);
        const auto scripts = modules.scripts();

        StoryDocument story = createEditHistoryAtStart(withScenes(playableStory(), 1), u"base"_s, *scripts);
        StoryDocument candidate = story;
        candidate.facts.goal = u"Leave the island"_s;
        story = applyStartingSetupEdit(story, candidate, u"goal"_s, *scripts);
        story = withScenes(story, 2);
        QCOMPARE(story.facts.goal, u"Leave the island"_s);

        const StoryMechanicsState state = replay(story, std::nullopt, *scripts);
        QCOMPARE(state.encounterHistory,
                 parsed(j("{'goals':['Find the keeper','Leave the island','Leave the island']}")));
        QCOMPARE(state.historyRevision, u"goal"_s);
    }

    // A failing step ends the replay with its own sentence.
    void replayFailures_data()
    {
        QTest::addColumn<QByteArray>("events");
        QTest::addColumn<QString>("error");
        const QString unsupported = contractsUnavailableMessage();
        QTest::newRow("event is a string") << j("['edit']") << unsupported;
        QTest::newRow("empty event") << j("[{}]") << unsupported;
        QTest::newRow("event without effects") << j("[{'id':'e','afterScene':1}]") << unsupported;
        // The script accepts it; the host refuses it at its boundary.
        QTest::newRow("valid event without effects")
            << j("[{'id':'e','afterScene':1,'patch':{'version':1,'changes':[]}}]") << unsupported;
    }
    void replayFailures()
    {
        QFETCH(QByteArray, events);
        QFETCH(QString, error);
        StoryDocument story = createEditHistoryAtStart(withScenes(playableStory(), 2), u"base"_s);
        JSONValue::Object history = *story.extensions.value(editHistoryKey()).objectValue();
        history.insert(u"events"_s, parsed(events));
        story.extensions.insert(editHistoryKey(), JSONValue(history));
        const StoryDocument before = story;
        try {
            replay(story);
            QFAIL("the replay went on");
        } catch (const StoryMechanicsError &failure) {
            QCOMPARE(failure.message(), error);
        }
        QCOMPARE(story, before);
    }
};

QTEST_GUILESS_MAIN(tst_StoryMechanicsReplay)
#include "tst_StoryMechanicsReplay.moc"
