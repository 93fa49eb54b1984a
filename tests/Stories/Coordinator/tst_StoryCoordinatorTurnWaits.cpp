// A turn asked for before the selected story's checks have arrived: it waits for them off the
// interface thread, then passes the gates as any other turn; Stop or another selection while
// it waits drops it.
#include "StoryTurnTestSupport.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

enum class Interruption { none, stop, selectAnother };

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
        QTRY_VERIFY(fired);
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
        QCOMPARE(c.selectedStoryID(), u"a"_s);
        const qsizetype scenesBefore = story.scenes.size();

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
        QCoreApplication::processEvents();

        QCOMPARE(n.local->models.size(), started ? 1 : 0);
        const QList<StoryDocument> stored = n.h.library->loadStories();
        const auto a = std::find_if(stored.cbegin(), stored.cend(), [](const auto &s) { return s.id == u"a"_s; });
        QVERIFY(a != stored.cend());
        QCOMPARE(a->scenes.size(), scenesBefore + (started ? 1 : 0));
        QVERIFY(!c.errorMessage());
        QVERIFY(!c.isGenerating());
        QCOMPARE(onInterfaceThread->load(), 0);
    }
};

QTEST_MAIN(tst_StoryCoordinatorTurnWaits)
#include "tst_StoryCoordinatorTurnWaits.moc"
