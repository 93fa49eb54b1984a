// What a turn costs does not grow with the story beyond reading it: a turn makes as many script
// engines and replays on a long story as on a short one, and the new story's checks come with
// it, so the gates check nothing again after it.
#include "StoryTurnTestSupport.h"

#include "JsonCoding.h"
#include "StoryContracts.h"
#include "StoryEditHistory.h"
#include "StorySpecialChecks.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A played story whose every scene has a Special receipt and is followed by an edit-history
// event.
StoryDocument storyWithHistory(const QString &id, int scenes)
{
    StoryDocument story;
    story.id = id;
    story.title = u"The Lighthouse"_s;
    story.opening = u"A storm."_s;
    story.createdAt = 1767225600123;
    story.updatedAt = 1767225600456;
    story.facts.title = story.title;
    story.facts.protagonist = u"Ada"_s;
    story.facts.goal = u"Find the keeper"_s;
    // What a turn costs, without an illustration after it.
    story.extensions.insert(u"tessaryIllustrates"_s, JSONValue(false));
    story.facts.special = json::JsonCoding<JSONValue>::read(
        json::JsonNode(json::parseJson(QByteArray(R"({"id":"gust","label":"Gust","maxUses":5000})"))));
    story = createEditHistoryAtStart(story, u"base"_s);
    const JSONValue effects = json::JsonCoding<JSONValue>::read(
        json::JsonNode(json::parseJson(QByteArray(R"({"inventoryChanges":[{"item":"Rope"}]})"))));
    for (int n = 1; n <= scenes; ++n) {
        StoryScene scene;
        scene.narration = u"The tide turns, scene %1."_s.arg(n);
        scene.choices = {StoryChoice{u"Press on"_s, std::nullopt, {}}, StoryChoice{u"Rest"_s, std::nullopt, {}}};
        scene.chosen = u"Press on"_s;
        scene.extensions.insert(u"mechanicsVersion"_s, JSONValue(2));
        scene.extensions.insert(u"narvex.special.v1"_s,
                                *makeSpecialTurnEvent(story, story.facts.special, u"gust"_s, u"turn-%1"_s.arg(n)));
        story.scenes.append(scene);
        story = appendEditHistoryEvent(story, effects, u"event-%1"_s.arg(n));
    }
    story.scenes.last().chosen.reset();
    return story;
}

struct TurnCost {
    qsizetype turnContexts = 0;
    qsizetype turnReplays = 0;
    qsizetype checkContexts = 0;
};

TurnCost playOneTurn(int scenes)
{
    TurnCost cost;
    NarratorHarness n;
    StoryCoordinator &c = n.make({storyWithHistory(u"long"_s, scenes)}, n.localModel);
    n.local->tokens = tokensOf(sceneReply(u"The tide turns again."_s), 11);
    [&] { QVERIFY(c.canContinue()); }();
    const StoryContractScripts &scripts = StoryContractScripts::shared();
    qsizetype before = scripts.contextsMade();
    const qsizetype replaysBefore = scripts.replaysMade();
    c.setCustomAction(u"Press on"_s);
    c.submitCustomAction();
    [&] { QVERIFY(n.turnEnded()); }();
    [&] { QCOMPARE(c.errorMessage(), std::nullopt); }();
    [&] { QCOMPARE(c.documents().first().scenes.size(), scenes + 1); }();
    cost.turnContexts = scripts.contextsMade() - before;
    cost.turnReplays = scripts.replaysMade() - replaysBefore;
    before = scripts.contextsMade();
    [&] { QVERIFY(c.canContinue()); }();
    n.settle();
    cost.checkContexts = scripts.contextsMade() - before;
    return cost;
}

} // namespace

class tst_StoryCoordinatorTurnCost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scriptEnginesDoNotGrowWithTheStory()
    {
        const TurnCost shortStory = playOneTurn(3);
        QVERIFY(!QTest::currentTestFailed());
        const TurnCost longStory = playOneTurn(24);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(shortStory.turnContexts > 0);
        QCOMPARE(longStory.turnContexts, shortStory.turnContexts);
        QCOMPARE(longStory.turnReplays, shortStory.turnReplays);
        QCOMPARE(shortStory.checkContexts, 0);
        QCOMPARE(longStory.checkContexts, 0);
    }
};

QTEST_MAIN(tst_StoryCoordinatorTurnCost)
#include "tst_StoryCoordinatorTurnCost.moc"
