/*
 * Plays whole story turns through a coordinator whose narrator answers with replies the test hands
 * over beforehand, then inspects the documents, the saved library and the last chat request. A
 * turn follows one order: settle the harness, supply the reply, start the turn by a setup, a typed
 * action or a choice, and wait for `turnEnded` before reading results. The tests share no members;
 * each builds its own harness, and the helpers in the unnamed namespace supply the on-disk store,
 * a draft with a Special, and replies that refer to that Special.
 */
#include "StoryTurnTestSupport.h"

#include "NarratorFixtures.h"
#include "StoryLibraryStore.h"

#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Each call builds a separate store object over the same folder, so loading through a fresh one
// shows what was written to disk, not what another store holds in memory. The trash also lies
// inside the temporary folder and goes away with it.
std::shared_ptr<StoryLibraryStore> storeIn(const QTemporaryDir &folder)
{
    StoryLibraryStore::Configuration configuration;
    configuration.rootDirectory = folder.filePath(u"Stories"_s);
    configuration.trash = RecordingTrash{folder.filePath(u"Trash"_s)}.trash();
    return std::make_shared<StoryLibraryStore>(std::move(configuration));
}

// A draft story with a Special of two uses and a capability record of its own.
StoryDocument specialDraft()
{
    StoryDocument story;
    story.id = u"5F0B7C1E-2D3A-4B5C-8D9E-0A1B2C3D4E5F"_s;
    story.title = u"The Lighthouse"_s;
    story.tone = u"Mystery"_s;
    story.facts.title = story.title;
    story.facts.protagonist = u"You"_s;
    story.facts.goal = u"Find the keeper"_s;
    story.facts.tone = story.tone;
    // The id `gust` has to match the `specialId` in `specialChoicesReply`, since the choices name
    // the Special by it.
    story.facts.special = parsedValue(j("{'id':'gust','label':'Gust','maxUses':3}"));
    story.opening = u"A storm closes the harbour."_s;
    story.seed = story.opening;
    story.draft = true;
    story.createdAt = 1767225600456;
    story.updatedAt = story.createdAt;
    // The turns are the subject here, not their pictures.
    story.extensions.insert(u"tessaryIllustrates"_s, JSONValue(false));
    // The list is unsorted and names 'starting-relationships-v1' twice. `specialTurns` compares
    // the record after play with a sorted list without repeats, so this input exercises the
    // merging as well as the added entry.
    story.extensions.insert(
        u"narvex.capabilities.v1"_s,
        parsedValue(j("{'version':1,'requires':['starting-relationships-v1','relative-plot-timing-v1',"
                      "'starting-relationships-v1']}")));
    return story;
}

// A scene reply whose first choice uses the Special `gust`.
QString specialChoicesReply(const QString &narration)
{
    QJsonObject scene{{u"narration"_s, narration}, {u"imagePrompt"_s, u"A lamp"_s}};
    // The order matters: `specialTurns` takes the first choice for a Special turn and index 1 for
    // a plain one.
    scene.insert(u"choices"_s, QJsonArray{QJsonObject{{u"text"_s, u"Call the gust"_s}, {u"specialId"_s, u"gust"_s}},
                                          QJsonObject{{u"text"_s, u"Wait"_s}}});
    return QString::fromUtf8(QJsonDocument(scene).toJson(QJsonDocument::Compact));
}

} // namespace

class tst_StoryCoordinatorTurnEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A story begun and played for three turns over TLS is saved; a new coordinator on the
    // same folder continues it where it was.
    void threeTurnsThenAnotherCoordinator()
    {
        // Declared before the harness, so it is destroyed after it and the folder still exists
        // while the coordinator and its store are torn down.
        QTemporaryDir folder;
        NarratorHarness n;
        // The store has to be in the configuration before `make` builds the coordinator from it.
        n.h.configuration.store = storeIn(folder);
        StoryCoordinator &c = n.make({});
        n.reply(sceneReply(u"The lamp is dark."_s));
        StorySetupDraft setup;
        setup.title = u"The Lighthouse"_s;
        setup.premise = u"A storm closes the harbour."_s;
        c.setSetup(setup);
        QVERIFY(c.beginStory());
        QVERIFY(n.turnEnded());
        // Two typed actions follow the opening scene, which gives the three scenes checked below.
        // Each narration repeats its action, so a later prompt can be searched for it.
        for (const QString &action : {u"Climb the stair"_s, u"Open the door"_s}) {
            n.settle();
            n.reply(sceneReply(u"After: "_s + action));
            c.setCustomAction(action);
            c.submitCustomAction();
            QVERIFY(n.turnEnded());
            QCOMPARE(c.errorMessage(), std::nullopt);
        }
        // A copy, because the comparisons further down need it after the coordinator that owned
        // the document is gone.
        const StoryDocument played = c.documents().first();
        QCOMPARE(played.scenes.size(), 3);
        QCOMPARE(storeIn(folder)->loadStories(), QList<StoryDocument>{played});
        // Destroys the first coordinator, so the reference `c` dangles from here on and only
        // `next` may be used.
        n.h.coordinator.reset();

        // The next session.
        n.h.configuration.store = storeIn(folder);
        // Made with no stories, so the one selected below can only come from the folder through
        // `loadLibrary`.
        StoryCoordinator &next = n.make({});
        await(next.loadLibrary());
        next.selectStory(played.id);
        n.settle();
        QVERIFY(next.canContinue());
        n.reply(sceneReply(u"The keeper waits."_s));
        next.setCustomAction(u"Greet the keeper"_s);
        next.submitCustomAction();
        QVERIFY(n.turnEnded());
        const StoryDocument continued = next.documents().first();
        QCOMPARE(continued.scenes.size(), 4);
        // Only the first two scenes are compared as unchanged. The third, at index 2, receives the
        // new action in `chosen` when the fourth turn is played, as the next check shows.
        QCOMPARE(continued.scenes.first(3).first(2), played.scenes.first(2));
        QCOMPARE(continued.scenes[2].chosen, u"Greet the keeper"_s);
        QCOMPARE(storeIn(folder)->loadStories().first(), continued);
        // The prompt carried the story so far.
        const QString user =
            n.service.lastChatBody().value(u"messages"_s).toArray()[1].toObject().value(u"content"_s).toString();
        QVERIFY(user.contains(u"After: Open the door"_s));
    }

    // A choice's "specialId" names the Special of the turn; its receipt is recorded and the
    // capability record requires "special-turns-v1" once; Undo remembers the Special for Retry.
    void specialTurns()
    {
        NarratorHarness n;
        StoryCoordinator &c = n.make({specialDraft()});
        n.reply(specialChoicesReply(u"The lamp is dark."_s));
        QVERIFY2(c.canContinue(), qPrintable(c.continuationBlockReason().value_or(QString())));
        // The draft has no scenes yet, so a turn with neither action nor Special plays its
        // opening.
        c.continueStory(std::nullopt, std::nullopt);
        QVERIFY(c.isGenerating());
        QVERIFY(n.turnEnded());
        QCOMPARE(c.errorMessage(), std::nullopt);

        for (int turn = 0; turn < 2; ++turn) {
            n.settle();
            QVERIFY(c.latestScene());
            // Copied before the turn starts, since the turn adds a scene and `latestScene` then no
            // longer describes the one being chosen from.
            const QList<StoryChoicePresentation> choices = c.latestScene()->choices;
            n.reply(specialChoicesReply(u"The wind answers."_s));
            QCOMPARE(c.documents().first().scenes.last().choices.first().extensions.value(u"specialId"_s),
                     JSONValue(u"gust"_s));
            QVERIFY2(choices.first().isEnabled, qPrintable(choices.first().disabledReason.value_or(u"-"_s)));
            c.choose(choices.first());
            QVERIFY2(c.isGenerating(), qPrintable(c.errorMessage().value_or(u"-"_s)));
            // Read while the turn is still running, so the Special must be remembered when the
            // choice is made, not when the reply arrives.
            QCOMPARE(StoryTurnProbe(c).lastSpecialID(), u"gust"_s);
            QVERIFY(n.turnEnded());
            QCOMPARE(c.errorMessage(), std::nullopt);
        }
        const StoryDocument story = c.documents().first();
        QCOMPARE(story.scenes.size(), 3);
        // The pointer leads into `story`, a local copy, so it stays valid whatever the coordinator
        // does to its own documents later.
        const JSONValue *receipt = jsonMember(story.scenes.last().extensions, u"narvex.special.v1"_s);
        QVERIFY(receipt);
        QCOMPARE(*jsonMember(*receipt->objectValue(), u"abilityId"_s), JSONValue(u"gust"_s));
        // Two Special turns were played, yet 'special-turns-v1' appears once, and the entry
        // repeated in the draft has been reduced to one.
        QCOMPARE(*jsonMember(story.extensions, u"narvex.capabilities.v1"_s),
                 parsedValue(j("{'version':1,'requires':['relative-plot-timing-v1','special-turns-v1',"
                               "'starting-relationships-v1']}")));

        // A choice without "specialId" names no Special.
        n.settle();
        QVERIFY(c.latestScene());
        const StoryChoicePresentation wait = c.latestScene()->choices.at(1);
        n.reply(specialChoicesReply(u"Nothing happens."_s));
        c.choose(wait);
        QCOMPARE(StoryTurnProbe(c).lastSpecialID(), std::nullopt);
        QVERIFY(n.turnEnded());

        // Undo of a Special turn remembers the Special.
        n.settle();
        // Four scenes stand here: the opening, two Special turns and the plain one. The first Undo
        // removes the plain turn and the second removes the later Special turn, leaving two scenes
        // and that turn's action and Special for Retry. Each Undo's writes must land before the
        // next begins.
        c.undoLastTurn();
        QVERIFY(writesLanded(c));
        n.settle();
        c.undoLastTurn();
        QVERIFY(writesLanded(c));
        QCOMPARE(c.documents().first().scenes.size(), 2);
        QCOMPARE(StoryTurnProbe(c).lastAction(), u"Call the gust"_s);
        QCOMPARE(StoryTurnProbe(c).lastSpecialID(), u"gust"_s);
    }

    // With a FLUX 3 image model chosen, the system message asks for a caption-style prompt.
    void fluxCaptionInstruction_data()
    {
        QTest::addColumn<QString>("imageModel");
        QTest::addColumn<bool>("asked");
        QTest::newRow("FLUX 3") << u"runware:bfl:5@1"_s << true;
        // The two identifiers differ only in the number after `bfl:`, so this row fails if the
        // instruction is chosen by the shared prefix alone.
        QTest::newRow("another model") << u"runware:bfl:3@1"_s << false;
    }

    void fluxCaptionInstruction()
    {
        QFETCH(QString, imageModel);
        QFETCH(bool, asked);
        NarratorHarness n;
        StoryCoordinator &c = n.make({});
        n.reply(sceneReply(u"The lamp is dark."_s));
        // Set before `beginStory`, because the system message checked below belongs to the request
        // that call sends.
        n.h.settings->setSelectedStoryImageModel(ModelID(imageModel));
        StorySetupDraft setup;
        setup.title = u"The Lighthouse"_s;
        setup.premise = u"A storm closes the harbour."_s;
        c.setSetup(setup);
        QVERIFY(c.beginStory());
        QVERIFY(n.turnEnded());
        const QString system =
            n.service.lastChatBody().value(u"messages"_s).toArray()[0].toObject().value(u"content"_s).toString();
        // The leading newline is part of the match, so the instruction has to begin a line of its
        // own within the system message.
        QCOMPARE(system.contains(u"\nFor imagePrompt, write a complete first-person scene caption for FLUX 3"_s),
                 asked);
    }
};

// The `Q_OBJECT` class is defined in this source file, so the moc output is included after it;
// without that the class's meta-object would be undefined at link time.
QTEST_MAIN(tst_StoryCoordinatorTurnEndToEnd)
#include "tst_StoryCoordinatorTurnEndToEnd.moc"
