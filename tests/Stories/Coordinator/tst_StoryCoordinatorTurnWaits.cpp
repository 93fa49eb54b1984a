// The waits before a turn's request and after its reply: the story's checks when they have not
// arrived, the turn's preparation and the scene's, each off the interface thread. Whatever
// changes during a wait is honoured once it ends: Stop or another selection drops the turn,
// a changed story is prepared again, a narrator model gone refuses it, and a released
// coordinator is never touched.
#include "StoryTurnTestSupport.h"

#include "StorySpecialChecks.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

enum class Interruption { none, stop, selectAnother };
enum class Change { stop, selectAnother, storyChanged, modelGone, released };

// The waits a turn asked for before its story's checks arrived resumes from, in order.
enum Wait { checksWait = 1, preparationWait, sceneWait };

const QString changedGoal = u"Find the second keeper"_s;

// The scripted checks, noting whether any ran on the interface thread.
StoryChecks offThreadChecks(ScriptedChecks &scripted, std::shared_ptr<std::atomic<int>> onInterfaceThread)
{
    StoryChecks inner = scripted.checks();
    StoryChecks checks;
    checks.mechanics = [inner, onInterfaceThread](const StoryDocument &story) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++*onInterfaceThread;
        return inner.mechanics(story);
    };
    checks.continuation = [inner, onInterfaceThread](const StoryDocument &story) {
        // Never held here: a check on the interface thread is counted, not waited for.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++*onInterfaceThread;
            return StoryCompatibilityReport();
        }
        return inner.continuation(story);
    };
    return checks;
}

// Stories "a" (with `markers`, not illustrated, selected) and "b", the scripted checks not yet
// asked for, the local narrator chosen with a scene to send.
StoryCoordinator &twoStories(NarratorHarness &n, const JSONValue::Object &markers,
                             const std::shared_ptr<std::atomic<int>> &onInterfaceThread)
{
    n.h.configuration.checks = offThreadChecks(*n.h.checks, onInterfaceThread);
    n.local->tokens = tokensOf(sceneReply(u"The lamp is lit."_s), 11);
    StoryDocument story = markedStory(u"a"_s, markers, 1767225600999);
    story.extensions.insert(u"tessaryIllustrates"_s, JSONValue(false));
    n.h.library->save(story);
    n.h.library->save(markedStory(u"b"_s));
    StoryCoordinator &c = n.h.make();
    await(c.loadLibrary());
    await(c.refreshModels(false));
    n.h.settings->setSelectedStoryTextModel(n.localModel);
    return c;
}

} // namespace

class tst_StoryCoordinatorTurnWaits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The opening turn right after beginStory: the new story's checks are held on their
    // thread, the interface goes on, and the turn starts once they arrive.
    void openingTurnWaitsForTheChecks()
    {
        NarratorHarness n;
        auto onInterfaceThread = std::make_shared<std::atomic<int>>(0);
        n.h.configuration.checks = offThreadChecks(*n.h.checks, onInterfaceThread);
        StoryCoordinator &c = n.make({}, n.localModel);
        n.local->tokens = tokensOf(sceneReply(u"The lamp is dark."_s), 11);
        n.h.checks->hold = true;
        StorySetupDraft setup;
        setup.title = u"The Lighthouse"_s;
        setup.premise = u"A storm closes the harbour."_s;
        setup.tone = u"Mystery"_s;
        setup.generatesImages = false; // the turn alone, without an illustration after it
        c.setSetup(setup);
        QVERIFY(c.beginStory());
        QVERIFY(c.isGenerating());
        QVERIFY(!c.isIdle());
        QVERIFY(n.h.checks->entered.tryAcquire(1, 60000));
        bool fired = false;
        QTimer::singleShot(0, [&fired] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 60000);
        QVERIFY(n.local->models.isEmpty());
        c.continueStory(u"Again"_s, std::nullopt); // a second request while it waits
        n.h.checks->hold = false;
        n.h.checks->released.release();
        QVERIFY(n.turnEnded());
        QCOMPARE(n.local->models.size(), 1);
        QCOMPARE(c.documents().first().scenes.size(), 1);
        QCOMPARE(c.documents().first().scenes.first().narration, u"The lamp is dark."_s);
        QVERIFY(!c.errorMessage());
        QCOMPARE(onInterfaceThread->load(), 0);
    }

    void waitingTurnPassesTheGates_data()
    {
        QTest::addColumn<JSONValue::Object>("markers");
        QTest::addColumn<Interruption>("interruption");
        QTest::addColumn<bool>("started");
        QTest::newRow("checks pass") << JSONValue::Object{} << Interruption::none << true;
        QTest::newRow("continuation refused")
            << JSONValue::Object{{reasonsMarker, JSONValue::Array{JSONValue(u"Newer than supported."_s)}}}
            << Interruption::none << false;
        QTest::newRow("receipt pending") << JSONValue::Object{{pendingReceiptMarker, true}} << Interruption::none
                                         << false;
        QTest::newRow("replay failed") << JSONValue::Object{{replayFailsMarker, true}} << Interruption::none << false;
        QTest::newRow("stopped while waiting") << JSONValue::Object{} << Interruption::stop << false;
        QTest::newRow("another story selected") << JSONValue::Object{} << Interruption::selectAnother << false;
    }

    void waitingTurnPassesTheGates()
    {
        QFETCH(JSONValue::Object, markers);
        QFETCH(Interruption, interruption);
        QFETCH(bool, started);
        NarratorHarness n;
        auto onInterfaceThread = std::make_shared<std::atomic<int>>(0);
        StoryCoordinator &c = twoStories(n, markers, onInterfaceThread);
        QCOMPARE(c.selectedStoryID(), u"a"_s);
        const qsizetype scenesBefore = c.documents().first().scenes.size();

        n.h.checks->hold = true;
        c.continueStory(u"Light the lamp"_s, std::nullopt);
        QVERIFY(c.isGenerating());
        QVERIFY(n.h.checks->entered.tryAcquire(1, 60000));
        if (interruption == Interruption::stop)
            c.stopGeneration();
        else if (interruption == Interruption::selectAnother)
            c.selectStory(u"b"_s);
        if (interruption != Interruption::none)
            QVERIFY(!c.isGenerating());
        n.h.checks->hold = false;
        n.h.checks->released.release(16);
        if (interruption == Interruption::selectAnother)
            n.settle();
        else
            QTRY_VERIFY_WITH_TIMEOUT(!c.isCheckingSelectedStory() && c.compatibilityNotice(), 60000);
        QVERIFY(n.turnEnded());
        QThreadPool::globalInstance()->waitForDone();
        backgroundWorkPool()->waitForDone();
        QCoreApplication::processEvents();

        QCOMPARE(n.local->models.size(), started ? 1 : 0);
        const QList<StoryDocument> stored = n.h.library->loadStories();
        const auto a = std::find_if(stored.cbegin(), stored.cend(), [](const auto &s) { return s.id == u"a"_s; });
        QVERIFY(a != stored.cend());
        QCOMPARE(a->scenes.size(), scenesBefore + (started ? 1 : 0));
        QVERIFY(!c.errorMessage());
        QVERIFY(!c.isGenerating());
        QCOMPARE(onInterfaceThread->load(), 0);
        // A turn that did not start leaves Retry as it was; a stopped one can be retried.
        QCOMPARE(StoryTurnProbe(c).lastAction(),
                 interruption == Interruption::stop ? std::optional(u"Light the lamp"_s) : std::nullopt);
    }

    void changedDuringAWait_data()
    {
        QTest::addColumn<int>("wait");
        QTest::addColumn<Change>("change");
        const QList<std::pair<const char *, Change>> changes{{"Stop", Change::stop},
                                                             {"another story selected", Change::selectAnother},
                                                             {"the story changed", Change::storyChanged},
                                                             {"the narrator model gone", Change::modelGone},
                                                             {"the coordinator released", Change::released}};
        const QList<std::pair<const char *, Wait>> waits{
            {"the checks", checksWait}, {"the preparation", preparationWait}, {"the scene", sceneWait}};
        for (const auto &[waitName, wait] : waits) {
            for (const auto &[changeName, change] : changes) {
                // Once the request has gone the model is no longer asked for.
                if (wait == sceneWait && change == Change::modelGone)
                    continue;
                QTest::addRow("%s: %s", waitName, changeName) << int(wait) << change;
            }
        }
    }

    // A turn asked for before the story's checks arrived, with something changed while it waits
    // at each of its waits in turn.
    void changedDuringAWait()
    {
        QFETCH(int, wait);
        QFETCH(Change, change);
        NarratorHarness n;
        auto onInterfaceThread = std::make_shared<std::atomic<int>>(0);
        StoryCoordinator &c = twoStories(n, {}, onInterfaceThread);
        QCOMPARE(c.selectedStoryID(), u"a"_s);
        const StoryDocument before = c.documents().first();
        StoryDocument changed = before;
        changed.facts.goal = changedGoal;

        int resumed = 0;
        StoryTurnProbe(c).onResume([&] {
            if (++resumed != wait)
                return;
            StoryCoordinator &coordinator = *n.h.coordinator;
            switch (change) {
            case Change::stop:
                coordinator.stopGeneration();
                break;
            case Change::selectAnother:
                coordinator.selectStory(u"b"_s);
                break;
            case Change::storyChanged:
                coordinator.saveDocument(changed);
                break;
            case Change::modelGone:
                n.h.settings->setSelectedStoryTextModel(ModelID(ProviderID::localKelvo, u"retired"_s));
                break;
            case Change::released:
                n.h.coordinator.reset();
                break;
            }
        });
        c.continueStory(u"Light the lamp"_s, std::nullopt);
        QVERIFY(c.isGenerating());
        QVERIFY(c.isCheckingSelectedStory());
        QCOMPARE(StoryTurnProbe(c).lastAction(), u"Light the lamp"_s);

        QTRY_VERIFY_WITH_TIMEOUT(resumed >= wait, 60000);
        if (n.h.coordinator)
            QVERIFY(n.turnEnded());
        // The scene, applied again to the changed story if need be, came with that story's checks.
        if (change == Change::storyChanged)
            QVERIFY(c.canContinue());
        QThreadPool::globalInstance()->waitForDone();
        backgroundWorkPool()->waitForDone();
        QCoreApplication::processEvents();

        const bool sent = wait == sceneWait || change == Change::storyChanged;
        QCOMPARE(n.local->models.size(), sent ? 1 : 0);
        const QList<StoryDocument> stored = n.h.library->loadStories();
        const auto a = std::find_if(stored.cbegin(), stored.cend(), [](const auto &s) { return s.id == u"a"_s; });
        QVERIFY(a != stored.cend());
        QCOMPARE(onInterfaceThread->load(), 0);
        if (change == Change::released) {
            QCOMPARE(*a, before);
            return;
        }
        QVERIFY(!c.isGenerating());
        QVERIFY(!StoryTurnProbe(c).isConfirmingStop());
        if (change == Change::storyChanged) {
            // The turn went on from the story as it is now.
            QCOMPARE(a->facts.goal, changedGoal);
            QCOMPARE(a->scenes.size(), before.scenes.size() + 1);
            QCOMPARE(a->scenes.constLast().narration, u"The lamp is lit."_s);
            QCOMPARE(n.local->requests.constLast().contains(changedGoal), wait != sceneWait);
            QCOMPARE(c.errorMessage(), std::nullopt);
            return;
        }
        QCOMPARE(*a, before);
        QCOMPARE(c.documents().size(), 2);
        if (change == Change::modelGone) {
            // Refused as though asked for now: Retry is as it was.
            QCOMPARE(c.errorMessage(), u"Choose an available story text model."_s);
            QCOMPARE(StoryTurnProbe(c).lastAction(), std::nullopt);
            QCOMPARE(StoryTurnProbe(c).retryStoryID(), std::nullopt);
            return;
        }
        QCOMPARE(c.errorMessage(), std::nullopt);
        if (change == Change::stop) {
            QCOMPARE(c.selectedStoryID(), u"a"_s);
            QCOMPARE(StoryTurnProbe(c).lastAction(), u"Light the lamp"_s);
        } else {
            QCOMPARE(c.selectedStoryID(), u"b"_s);
            QCOMPARE(StoryTurnProbe(c).lastAction(), std::nullopt);
        }
    }

    // The new story's checks come with the turn's scene: the illustration that follows the turn
    // passes its continuation check on them at the turn's end, not on the interface thread.
    void theTurnsIllustrationUsesItsChecks()
    {
        NarratorHarness n;
        auto onInterfaceThread = std::make_shared<std::atomic<int>>(0);
        n.h.configuration.checks = offThreadChecks(*n.h.checks, onInterfaceThread);
        n.local->tokens = tokensOf(sceneReply(u"The lamp is lit."_s), 11);
        StoryCoordinator &c = n.make({markedStory(u"a"_s)}, n.localModel);
        n.h.settings->setSelectedStoryImageModel(ModelID(u"runware:bfl:3@1"_s));
        const int continuationChecks = n.h.checks->continuationCalls;
        QVERIFY(c.canContinue());
        c.continueStory(u"Light the lamp"_s, std::nullopt);
        QVERIFY(n.turnEnded());
        const StoryScene scene = c.documents().first().scenes.constLast();
        QCOMPARE(scene.narration, u"The lamp is lit."_s);
        QVERIFY(c.isGeneratingImage());
        QCOMPARE(c.illustratingSceneID(), scene.requestId);
        QVERIFY(c.canContinue());
        QVERIFY(!c.isCheckingSelectedStory());
        QCOMPARE(n.h.checks->continuationCalls, continuationChecks + 1);
        QCOMPARE(onInterfaceThread->load(), 0);
        c.stopIllustration();
        QTRY_VERIFY_WITH_TIMEOUT(!c.isGeneratingImage(), 60000);
    }

    void preparationFailures_data()
    {
        QTest::addColumn<JSONValue::Object>("extensions");
        QTest::addColumn<std::optional<QString>>("specialID");
        QTest::addColumn<QString>("message"); // empty: the preflight's own sentence
        QTest::newRow("a Special the story does not have")
            << JSONValue::Object{} << std::optional(u"gust"_s) << QString();
        const JSONValue newerLedger = json::JsonCoding<JSONValue>::read(json::JsonNode(
            json::parseJson(R"({"version":2,"revision":0,"entities":{},"facts":{},"relationships":{},"cast":{}})")));
        QTest::newRow("a continuity ledger newer than supported")
            << JSONValue::Object{{u"tessary.canon.v1"_s, newerLedger}} << std::optional<QString>()
            << u"The story continuity ledger is invalid or newer than supported. Its saved data is preserved; "
               "generation is unavailable."_s;
    }

    // A turn whose preparation refuses it shows why and leaves the story, the composer and
    // Retry as they were.
    void preparationFailures()
    {
        QFETCH(JSONValue::Object, extensions);
        QFETCH(std::optional<QString>, specialID);
        QFETCH(QString, message);
        NarratorHarness n;
        n.h.configuration.checks = n.h.checks->checks();
        StoryDocument story = markedStory(u"a"_s, extensions);
        story.extensions.insert(u"tessaryIllustrates"_s, JSONValue(false));
        StoryCoordinator &c = n.make({story}, n.localModel);
        // The preflight judges the Special status the story's checks derived.
        if (message.isEmpty())
            message =
                messageOf([&] { checkSpecialTurn(*n.h.checks->checks().mechanics(story)->specialStatus, specialID); });
        QVERIFY(!message.isEmpty());
        const StoryDocument before = c.documents().first();
        n.h.probe().setRetry(u"An earlier action"_s, u"a"_s);
        QVERIFY(c.canContinue());

        if (specialID) {
            c.continueStory(u"Call the gust"_s, specialID);
        } else {
            c.setCustomAction(u" Light the lamp "_s);
            c.submitCustomAction();
            QCOMPARE(c.customAction(), QString());
        }
        QVERIFY(c.isGenerating());
        QVERIFY(n.turnEnded());
        QCOMPARE(c.errorMessage(), message);
        QCOMPARE(n.local->models.size(), 0);
        QCOMPARE(c.documents().first(), before);
        QCOMPARE(n.h.library->loadStories().first(), before);
        QCOMPARE(c.customAction(), specialID ? QString() : u" Light the lamp "_s);
        QCOMPARE(StoryTurnProbe(c).lastAction(), u"An earlier action"_s);
        QCOMPARE(StoryTurnProbe(c).lastSpecialID(), std::nullopt);
        QCOMPARE(StoryTurnProbe(c).retryStoryID(), u"a"_s);
        QVERIFY(c.canRetry());
    }
};

QTEST_MAIN(tst_StoryCoordinatorTurnWaits)
#include "tst_StoryCoordinatorTurnWaits.moc"
