#include "StoryTurnTestSupport.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString stopAgain = u"Choose Stop again to retry cleanup"_s;

// The scripted local narrator's unconfirmed stop holds admission.
QString pendingStopText()
{
    return LocalTextStopPending(nullptr, true).message().replace(u"Choose Retry Stop"_s, stopAgain);
}

// A story begun with its opening scene from the local narrator.
StoryCoordinator &localStory(NarratorHarness &n)
{
    StoryCoordinator &c = n.make({}, n.localModel);
    n.local->tokens = tokensOf(sceneReply(u"The lamp is dark."_s), 11);
    StorySetupDraft setup;
    setup.title = u"The Lighthouse"_s;
    setup.premise = u"A storm closes the harbour."_s;
    // The turns are the subject here, not their pictures.
    setup.generatesImages = false;
    c.setSetup(setup);
    [&] { QVERIFY(c.beginStory()); }();
    [&] { QVERIFY(n.turnEnded()); }();
    n.settle();
    return c;
}

} // namespace

class tst_StoryCoordinatorStop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Stop while a cloud narrator stalls: the request is aborted, the narration goes at once,
    // the turn ends once the (empty) cleanup run confirmed, and nothing is recorded.
    void cloudStop()
    {
        NarratorHarness n;
        StoryCoordinator &c = n.make({});
        const QList<QByteArray> events =
            narratorEvents({u"{\"narration\":\"The lamp"_s, u" room is dark.\",\"choices\":[]}"_s});
        n.service.server.enqueue(LoopbackReply::eventStream(events, 3600s));
        StorySetupDraft setup;
        setup.title = u"The Lighthouse"_s;
        setup.premise = u"A storm closes the harbour."_s;
        c.setSetup(setup);
        QVERIFY(c.beginStory());
        QTRY_VERIFY_WITH_TIMEOUT(!c.streamingNarrative().isEmpty(), 60000);
        const StoryDocument before = c.documents().first();

        c.stopGeneration();
        QCOMPARE(c.streamingNarrative(), QString());
        QCOMPARE(c.generationID(), std::nullopt);
        QVERIFY(StoryTurnProbe(c).isConfirmingStop());
        // Stop again while the first is being confirmed does nothing.
        c.stopGeneration();
        QVERIFY(StoryTurnProbe(c).isConfirmingStop());

        QVERIFY(n.service.server.waitForClientClose(n.service.server.connectionCount() - 1));
        QTRY_VERIFY_WITH_TIMEOUT(!c.isGenerating(), 60000);
        QVERIFY(!StoryTurnProbe(c).isConfirmingStop());
        QVERIFY(!StoryTurnProbe(c).hasCleanup());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(c.documents().first(), before);
        QCOMPARE(n.h.library->loadStories().first(), before);
        // The stopped opening turn can be retried.
        QCOMPARE(StoryTurnProbe(c).lastAction(), QString());
    }

    // What the narrator sends after Stop shows nothing and records nothing.
    void tokensAfterStopChangeNothing()
    {
        NarratorHarness n;
        StoryCoordinator &c = localStory(n);
        const StoryDocument before = c.documents().first();
        n.local->tokens = {u"{\"narration\":\"The lamp"_s};
        n.local->stall = true;
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QTRY_COMPARE_WITH_TIMEOUT(c.streamingNarrative(), u"The lamp"_s, 60000);
        const AsyncStream<InferenceEvent>::Continuation stream = *n.local->stalled;
        QStringList shown;
        connect(&c, &StoryCoordinator::fieldChanged, &c, [&](StoryCoordinatorField field) {
            if (field == StoryCoordinatorField::streamingNarrative)
                shown.append(c.streamingNarrative());
        });
        c.stopGeneration();
        stream.yield(InferenceEvent::token(u" room is dark.\",\"choices\":[{\"text\":\"Go\"}]}"_s));
        stream.yield(InferenceEvent::completed());
        stream.finish();
        QTRY_VERIFY_WITH_TIMEOUT(!c.isGenerating(), 60000);
        QCOMPARE(shown, QStringList{QString()});
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(c.documents().first(), before);
        QCOMPARE(n.h.library->loadStories().first(), before);
    }

    // Stop with no turn task ends the busy state at once.
    void stopWithoutATask()
    {
        NarratorHarness n;
        StoryCoordinator &c = n.make({markedStory(u"a"_s)});
        n.h.probe().setGenerating(true);
        c.stopGeneration();
        QVERIFY(!c.isGenerating());
        QVERIFY(!StoryTurnProbe(c).isConfirmingStop());
    }

    // A local stop the runtime does not confirm stays pending, blocks new turns, and Stop
    // retries it; each turn has a cleanup registry of its own.
    void unconfirmedLocalStop()
    {
        NarratorHarness n;
        StoryCoordinator &c = localStory(n);
        QCOMPARE(n.local->models.last(), u"narrator:q4"_s); // after the first colon only
        const StoryDocument before = c.documents().first();

        n.local->tokens = {u"{\"narration\":\"The lamp"_s};
        n.local->stall = true;
        n.local->unconfirmedStops = 2; // the turn's own run and the stop's confirmation
        n.local->retryFails = true;
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QTRY_COMPARE_WITH_TIMEOUT(c.streamingNarrative(), u"The lamp"_s, 60000);
        c.stopGeneration();
        QTRY_VERIFY_WITH_TIMEOUT(StoryTurnProbe(c).hasPendingStop(), 60000);
        QVERIFY(c.isGenerating());
        QCOMPARE(c.errorMessage(), pendingStopText());
        QVERIFY(c.errorMessage()->contains(stopAgain));
        QVERIFY(!c.isIdle());
        QVERIFY(!c.canRetry());

        // No new turn while the stop is pending.
        const int streams = int(n.local->models.size());
        c.setCustomAction(u"Run"_s);
        c.submitCustomAction();
        QCOMPARE(n.local->models.size(), streams);
        QCOMPARE(c.customAction(), u"Run"_s);

        // A failed retry says so again and keeps the stop pending; Stop during a retry waits.
        c.setCustomAction(QString());
        c.stopGeneration();
        QVERIFY(StoryTurnProbe(c).isRetryingStop());
        c.stopGeneration();
        QTRY_VERIFY_WITH_TIMEOUT(!StoryTurnProbe(c).isRetryingStop(), 60000);
        QCOMPARE(n.local->retries, 1);
        QVERIFY(StoryTurnProbe(c).hasPendingStop());
        QCOMPARE(c.errorMessage(), pendingStopText());

        // A successful retry ends the turn and clears its own message.
        n.local->retryFails = false;
        c.stopGeneration();
        QTRY_VERIFY_WITH_TIMEOUT(!c.isGenerating(), 60000);
        QCOMPARE(n.local->retries, 2);
        QVERIFY(!StoryTurnProbe(c).hasPendingStop());
        QVERIFY(!StoryTurnProbe(c).isConfirmingStop());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(c.documents().first(), before);

        // The next turn has a registry of its own.
        n.settle();
        n.local->stall = false;
        n.local->tokens = tokensOf(sceneReply(u"The lamp is lit."_s), 11);
        c.retryScene();
        QVERIFY(n.turnEnded());
        QCOMPARE(c.documents().first().scenes.size(), before.scenes.size() + 1);
        QCOMPARE(n.local->registries.size(), 3);
        QVERIFY(n.local->registries[2] != n.local->registries[1]);
        QCOMPARE(n.local->registries[1]->count(), 1);
    }

    // A successful retry leaves a message that is not its own.
    void retryKeepsAnotherMessage()
    {
        NarratorHarness n;
        StoryCoordinator &c = localStory(n);
        n.local->stall = true;
        n.local->unconfirmedStops = 2;
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QTRY_VERIFY_WITH_TIMEOUT(n.local->registries.size() == 2, 60000);
        c.stopGeneration();
        QTRY_VERIFY_WITH_TIMEOUT(StoryTurnProbe(c).hasPendingStop(), 60000);
        n.h.probe().setErrors(u"Something else."_s, std::nullopt);
        c.stopGeneration();
        QTRY_VERIFY_WITH_TIMEOUT(!c.isGenerating(), 60000);
        QCOMPARE(c.errorMessage(), u"Something else."_s);
    }

    // A reply that arrives whole while its cleanup is not confirmed applies nothing.
    void successWithAnUnconfirmedCleanup()
    {
        NarratorHarness n;
        StoryCoordinator &c = localStory(n);
        const StoryDocument before = c.documents().first();
        n.local->tokens = tokensOf(sceneReply(u"The lamp is lit."_s), 11);
        n.local->unconfirmedStops = 1;
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QTRY_VERIFY_WITH_TIMEOUT(StoryTurnProbe(c).hasPendingStop(), 60000);
        QVERIFY(c.isGenerating());
        QCOMPARE(c.errorMessage(), pendingStopText());
        QCOMPARE(c.documents().first(), before);

        c.stopGeneration();
        QTRY_VERIFY_WITH_TIMEOUT(!c.isGenerating(), 60000);
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(c.documents().first(), before);
        QCOMPARE(StoryTurnProbe(c).lastAction(), u"Light the lamp"_s);
    }

    // A coordinator released while the reply streams: the stream is read to its end and the
    // cleanups run; nothing else happens.
    void releasedMidTurn()
    {
        NarratorHarness n;
        StoryCoordinator &c = localStory(n);
        const StoryDocument before = c.documents().first();
        n.local->tokens = tokensOf(sceneReply(u"The lamp is lit."_s), 11);
        n.local->stall = true;
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QVERIFY(c.isGenerating());
        QTRY_VERIFY_WITH_TIMEOUT(!c.streamingNarrative().isEmpty(), 60000);
        const int runs = n.local->cleanupRuns;
        n.h.coordinator.reset();
        n.local->endStall();
        QTRY_COMPARE_WITH_TIMEOUT(n.local->cleanupRuns, runs + 1, 60000);
        QThreadPool::globalInstance()->waitForDone();
        backgroundWorkPool()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(n.h.library->loadStories().first(), before);
    }
};

QTEST_MAIN(tst_StoryCoordinatorStop)
#include "tst_StoryCoordinatorStop.moc"
