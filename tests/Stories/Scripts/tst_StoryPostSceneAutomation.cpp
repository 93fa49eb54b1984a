// What the engine adds to the narrator's scene before it is recorded, with the real automation
// module: the choices rule, the contract audit, thread ids, and changes that pass the same checks
// as every recorded scene. Also the ending mode a story plays under.
#include "ReplayFixtures.h"
#include "StoryAutomationChanges.h"
#include "StoryEndingMode.h"
#include "StoryMechanicsError.h"
#include "StoryMechanicsRules.h"
#include "StoryNarratorEffects.h"
#include "StoryPostSceneAutomation.h"
#include "StorySetupSeeding.h"

#include <QRandomGenerator>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Besides the choices rule, automationOutputPassesTheChecks uses this text to tell an arc that has
// ended from any other failure.
const QString endingConditions = u"The story has not met its ending conditions. Retry for a scene with choices."_s;

StoryChoice choice(const QString &text, const char *extensions = "{}")
{
    return StoryChoice{text, std::nullopt, *parsed(j(extensions)).objectValue()};
}

StoryScene sceneWithChoices(int count)
{
    StoryScene scene;
    scene.narration = u"The tide turns."_s;
    for (int i = 0; i < count; ++i)
        scene.choices.append(choice(u"Choice %1"_s.arg(i)));
    return scene;
}

// A sandbox story whose one scene offered "Go" (with a contract) and "Wait" (without), and the
// player took `chosen`.
StoryDocument storyAfter(const QString &chosen)
{
    StoryDocument story = playableStory();
    story.facts.endingMode = u"sandbox"_s;
    story.draft = false;
    StoryScene first = sceneWithChoices(0);
    first.choices = {choice(u"Go"_s, "{'contract':{'id':'c1','intent':'Reach the harbor'}}"), choice(u"Wait"_s)};
    // The text is stored as given and need not match a choice, which lets contractAudit pass a
    // typed action such as 'Dance on the pier'.
    first.chosen = chosen;
    story.scenes.append(first);
    return story;
}

// Returns the message of a mechanics error, or an empty string when the run succeeds. Other
// exceptions pass through and fail the test.
QString automationFailure(const std::function<void()> &run)
{
    try {
        run();
        return QString();
    } catch (const StoryMechanicsError &error) {
        return error.message();
    }
}

double noLuck()
{
    return 0.999;
}

} // namespace

class tst_StoryPostSceneAutomation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choicesRule_data()
    {
        QTest::addColumn<int>("choices");
        QTest::addColumn<bool>("narratorEnds");
        QTest::addColumn<QString>("message");
        // An empty message column means that the automation must succeed. The rows sit on both
        // sides of the limits: 1 and 5 choices fail, 2 and 4 pass.
        QTest::newRow("no choices") << 0 << false << endingConditions;
        QTest::newRow("one choice") << 1 << false << endingConditions;
        QTest::newRow("two choices") << 2 << false << QString();
        QTest::newRow("four choices") << 4 << false << QString();
        QTest::newRow("five choices") << 5 << false << endingConditions;
        // isEnding set by the narrator does not excuse a scene from having choices; an ending that
        // the automation finds does, as in automationEndingDropsTheChoices.
        QTest::newRow("the narrator's ending is not the automation's") << 0 << true << endingConditions;
    }

    void choicesRule()
    {
        QFETCH(int, choices);
        QFETCH(bool, narratorEnds);
        QFETCH(QString, message);
        StoryScene scene = sceneWithChoices(choices);
        scene.isEnding = narratorEnds;
        const StoryDocument story = storyAfter(u"Wait"_s);
        // Declared outside the lambda because automationFailure hands back only the message. After
        // an error it is still a default scene, so it is examined only when the message is empty.
        StoryScene recorded;
        QCOMPARE(automationFailure(
                     [&] { recorded = applyAutomation(scene, story, StoryContractScripts::shared(), noLuck); }),
                 message);
        if (message.isEmpty()) {
            QVERIFY(!recorded.isEnding);
            QCOMPARE(recorded.choices, scene.choices);
        }
    }

    // Three choices would pass the choices rule, so their absence afterwards comes from the ending
    // and not from the input.
    void automationEndingDropsTheChoices()
    {
        StoryDocument story = storyAfter(u"Wait"_s);
        story.facts.endingMode = u"authored"_s;
        story.facts.extensions.insert(u"endings"_s,
                                      parsed(j("[{'id':'home','requirement':{'kind':'flag','name':'home'},"
                                               "'setsEndingReady':false}]")));
        StoryScene scene = sceneWithChoices(3);
        // The scene itself sets the flag that the 'home' ending requires, so the ending has to be
        // judged with this scene's changes included.
        scene.stateChanges.append({u"home"_s, StoryAuthorVariable::Kind::flag, u"set"_s, JSONValue(true), {}});
        const StoryScene recorded = applyAutomation(scene, story, StoryContractScripts::shared(), noLuck);
        QVERIFY(recorded.isEnding);
        QVERIFY(recorded.choices.isEmpty());
    }

    void contractAudit_data()
    {
        QTest::addColumn<bool>("firstScene");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<JSONValue>("audit"); // null: none stored
        QTest::newRow("first scene") << true << QString() << JSONValue();
        // The evidence is carried over from the scene's choiceContractFulfillment, whose contract
        // id c1 equals that of the choice taken before.
        QTest::newRow("chosen choice with a contract")
            << false << u"Go"_s
            << parsed(j("{'claimed':true,'contractId':'c1','effects':[],'evidence':'At the harbor',"
                        "'status':'claimed'}"));
        QTest::newRow("chosen choice without a contract") << false << u"Wait"_s << JSONValue();
        QTest::newRow("typed action") << false << u"Dance on the pier"_s << JSONValue();
        // The player's text is matched to a choice with case kept: 'go' is a typed action and not
        // the choice 'Go', so no audit is written.
        QTest::newRow("action in another case") << false << u"go"_s << JSONValue();
    }

    void contractAudit()
    {
        QFETCH(bool, firstScene);
        QFETCH(QString, chosen);
        QFETCH(JSONValue, audit);
        StoryDocument story = firstScene ? playableStory() : storyAfter(chosen);
        story.facts.endingMode = u"sandbox"_s;
        StoryScene scene = sceneWithChoices(2);
        scene.extensions.insert(u"choiceContractFulfillment"_s,
                                parsed(j("{'contractId':'c1','evidence':'At the harbor'}")));
        const StoryScene recorded = applyAutomation(scene, story, StoryContractScripts::shared(), noLuck);
        QCOMPARE(recorded.extensions.value(u"choiceContractAudit"_s), audit);
        // value() gives a null for a missing key as well, so this second comparison is needed to
        // rule out a stored null.
        QCOMPARE(recorded.extensions.contains(u"choiceContractAudit"_s), !audit.isNull());
    }

    void openedThreadsGetIDs()
    {
        StoryScene scene = sceneWithChoices(2);
        scene.extensions.insert(
            u"threadChanges"_s,
            parsed(j("[{'op':'open','title':'The keeper'},{'op':'open','id':'thr_a','title':'A'}]")));
        const StoryScene recorded =
            applyAutomation(scene, storyAfter(u"Wait"_s), StoryContractScripts::shared(), noLuck);
        const JSONValue::Array threads = *recorded.extensions.value(u"threadChanges"_s).arrayValue();
        // The generated part of the id is left open; just its prefix is fixed. An id the narrator
        // gave is kept.
        QVERIFY(threads[0].objectValue()->value(u"id"_s).stringValue()->startsWith(u"thr_"_s));
        QCOMPARE(*threads[1].objectValue()->value(u"id"_s).stringValue(), u"thr_a"_s);
    }

    // Stories played for several turns with different luck: every scene the automation completed
    // passes the automation grammar and the effect checks as a recorded scene.
    void automationOutputPassesTheChecks()
    {
        qsizetype written = 0; // fired events and thread changes the automation wrote
        // Fixed seeds give three sequences of luck that repeat from run to run, so a failure can
        // be reproduced with the seed printed below.
        for (quint32 seed : {1u, 7u, 42u}) {
            QRandomGenerator generator(seed);
            // The generator is captured by reference so that each draw continues its sequence
            // across all turns of the story.
            const auto random = [&generator] { return uniformRandomUnit(generator); };
            StoryDocument story = playableStory();
            story.draft = false;
            // The loop below goes one turn past this target, so the arc can reach its end within
            // the test.
            story.facts.targetScenes = 5;
            for (int n = 1; n <= 6; ++n) {
                StoryScene scene = narratedScene(n);
                // Both triggers are planted once, in the first scene; one depends on chance and
                // the other on courage reaching 1. Later turns see them through the recorded
                // story.
                if (n == 1)
                    scene.extensions.insert(
                        u"triggerChanges"_s,
                        parsed(j("[{'id':'storm','label':'A storm','prob':0.6,'consequence':'Rain'},"
                                 "{'id':'brave','type':'threshold','var':'courage','op2':'>=','value':1}]")));
                StoryScene recorded;
                try {
                    recorded = applyAutomation(scene, story, StoryContractScripts::shared(), random);
                } catch (const StoryMechanicsError &error) {
                    // The arc may end the story once its target is reached; a scene with choices
                    // then fails and the story stops here.
                    QCOMPARE(error.message(), endingConditions);
                    break;
                }
                const QMap<QString, StoryMechanicsAxis> axes = meterKit(story);
                // The results of these two calls are not read, so a rejected scene can show itself
                // only by an exception, which fails the test.
                validateAutomationChanges(recorded, QSet<QString>(axes.keyBegin(), axes.keyEnd()), false);
                parseNarratorEffects(recorded, axes, false);
                for (const QString &key : {u"fired"_s, u"threadChanges"_s}) {
                    if (const JSONValue::Array *list = jsonArrayMember(recorded.extensions, key))
                        written += list->size();
                }
                story.scenes.append(recorded);
                if (recorded.isEnding)
                    break;
                // Set on the copy in the story, since the next turn is given the story and not
                // recorded.
                story.scenes.last().chosen = u"Press on"_s;
            }
            QVERIFY2(story.scenes.size() >= 3, QByteArray::number(seed));
        }
        // Without this the test would also pass if no event ever fired and no thread ever changed.
        QVERIFY(written > 0);
    }

    void effectiveEndingMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("plotPoints");
        QTest::addColumn<QString>("effective");
        QTest::newRow("arc in capitals with blanks") << u" ARC\n"_s << QByteArray("[]") << u"arc"_s;
        QTest::newRow("authored") << u"authored"_s << QByteArray("[]") << u"authored"_s;
        QTest::newRow("empty, no plot points") << QString() << QByteArray("[]") << u"sandbox"_s;
        // In these rows an open or empty mode becomes arc when a plot point is forced and has a
        // numeric at, and sandbox otherwise. Thus at 0.5 gives arc, while the rows without at or
        // with the text '3' give sandbox.
        QTest::newRow("open, forced midpoint at 0.5")
            << u"open"_s << QByteArray("[{'strength':'forced','at':0.5,'role':'midpoint'}]") << u"arc"_s;
        QTest::newRow("open, forced Midpoint without at")
            << u"open"_s << QByteArray("[{'strength':'forced','role':'Midpoint'}]") << u"sandbox"_s;
        QTest::newRow("forced at 1") << QString() << QByteArray("['x',{'strength':'forced','at':1}]") << u"arc"_s;
        QTest::newRow("forced at as text")
            << QString() << QByteArray("[{'strength':'forced','at':'3'}]") << u"sandbox"_s;
        QTest::newRow("soft at 3") << QString() << QByteArray("[{'strength':'soft','at':3}]") << u"sandbox"_s;
        QTest::newRow("Forced climax") << QString() << QByteArray("[{'strength':'Forced','role':'climax'}]")
                                       << u"sandbox"_s;
    }

    void effectiveEndingMode()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, plotPoints);
        QFETCH(QString, effective);
        StoryDocument story = playableStory();
        story.facts.endingMode = mode;
        story.facts.plotPoints = *parsed(j(plotPoints)).arrayValue();
        QCOMPARE(tessary::effectiveEndingMode(story), effective);
    }

    void isEngineOwnedFlag_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("owned");
        // Three prefixes, ach:, ach_prog: and end:, claim whole families of names, compared after
        // trimming and without case. ending_ready is claimed only as a full name, so ending_ready2
        // stays with the author.
        QTest::newRow("ach:") << u"ach:hero"_s << true;
        QTest::newRow("ACH: with blanks") << u"  ACH:Hero\n"_s << true;
        QTest::newRow("ach_prog:") << u"ach_prog:x"_s << true;
        QTest::newRow("end:") << u"End:home"_s << true;
        QTest::newRow("Ending_Ready") << u"Ending_Ready"_s << true;
        QTest::newRow("ending_ready and more") << u"ending_ready2"_s << false;
        // The colon belongs to the prefix, so 'ach' and 'achievement' remain free for authors.
        QTest::newRow("ach without colon") << u"ach"_s << false;
        QTest::newRow("achievement") << u"achievement"_s << false;
    }

    void isEngineOwnedFlag()
    {
        QFETCH(QString, name);
        QFETCH(bool, owned);
        QCOMPARE(tessary::isEngineOwnedFlag(name), owned);
    }
};

QTEST_GUILESS_MAIN(tst_StoryPostSceneAutomation)
#include "tst_StoryPostSceneAutomation.moc"
