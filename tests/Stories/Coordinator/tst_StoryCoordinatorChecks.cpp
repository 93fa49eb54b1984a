// The selected story's replay and continuation check run on a worker thread: the interface
// goes on meanwhile, an answer for a story that changed is dropped, and the cards read the
// cached answer instead of checking again.
#include "StoryCoordinatorTestSupport.h"

#include <QTimer>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

StoryDocument longStory(const QString &id, int scenes)
{
    StoryDocument story = markedStory(id);
    const StoryScene scene = story.scenes.first();
    story.scenes.clear();
    for (int i = 0; i < scenes; ++i)
        story.scenes.append(scene);
    return story;
}

} // namespace

class tst_StoryCoordinatorChecks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eventLoopTurnsWhileChecking()
    {
        CoordinatorHarness harness;
        harness.library->save(markedStory(u"a"_s));
        harness.checks->hold = true;
        StoryCoordinator &coordinator = harness.make();
        await(coordinator.loadLibrary());
        QVERIFY(!coordinator.canContinue());
        QVERIFY(coordinator.isCheckingSelectedStory());
        QVERIFY(!coordinator.compatibilityNotice());
        QVERIFY(harness.checks->entered.tryAcquire(1, 10'000));
        // The check is held on its thread; timers still fire here.
        bool fired = false;
        QTimer::singleShot(0, [&fired] { fired = true; });
        QTRY_VERIFY(fired);
        QVERIFY(coordinator.isCheckingSelectedStory());
        QSignalSpy arrived(&coordinator, &StoryCoordinator::fieldChanged);
        harness.checks->hold = false;
        harness.checks->released.release();
        QTRY_VERIFY(coordinator.canContinue());
        QVERIFY(!coordinator.isCheckingSelectedStory());
        QCOMPARE(coordinator.compatibilityNotice(), StoryCompatibilityReport().summary());
        QCOMPARE(arrived.size(), 1);
    }

    // The story changes while its check runs: the old answer never shows.
    void staleAnswerIsDropped()
    {
        CoordinatorHarness harness;
        harness.library->save(markedStory(u"a"_s));
        harness.checks->hold = true;
        StoryCoordinator &coordinator = harness.make();
        await(coordinator.loadLibrary());
        coordinator.canContinue();
        QVERIFY(harness.checks->entered.tryAcquire(1, 10'000));

        StoryDocument changed = *coordinator.selectedStory();
        changed.extensions.insert(reasonsMarker, JSONValue::Array{JSONValue(u"Changed."_s)});
        coordinator.saveDocument(changed);
        QStringList notices;
        connect(&coordinator, &StoryCoordinator::fieldChanged, &coordinator, [&](StoryCoordinatorField field) {
            if (field == StoryCoordinatorField::selectedStoryChecks)
                notices.append(coordinator.compatibilityNotice().value_or(u"-"_s));
        });
        harness.checks->hold = false;
        harness.checks->released.release();
        coordinator.canContinue(); // the changed story's own check
        QTRY_COMPARE(notices.size(), 1);
        QThreadPool::globalInstance()->waitForDone();
        backgroundWorkPool()->waitForDone();
        QCoreApplication::processEvents();
        StoryCompatibilityReport expected;
        expected.add({u"unsupported"_s, QString(), std::nullopt, u"Changed."_s});
        QCOMPARE(notices, QStringList{expected.summary()});
        QVERIFY(!coordinator.canContinue());
        QVERIFY(!coordinator.canBranch());
    }

    // Drawing a 50-scene story's cards again and again checks it once; so does asking whether
    // it can be branched, even with a transfer policy that the branch leaves behind.
    void cardsReadTheCachedChecks()
    {
        CoordinatorHarness harness;
        StoryDocument story = longStory(u"long"_s, 50);
        story.extensions.insert(u"transferPolicy"_s, JSONValue::Object{{u"readOnly"_s, false}});
        StoryCoordinator &coordinator = harness.loaded({story});
        QCOMPARE(harness.checks->mechanicsCalls.load(), 1);
        QCOMPARE(harness.checks->continuationCalls.load(), 2); // the story, and its copy for a branch
        for (int redraw = 0; redraw < 20; ++redraw) {
            const QList<StoryScenePresentation> cards = coordinator.scenePresentations();
            QCOMPARE(cards.size(), 50);
            for (qsizetype i = 0; i < cards.size(); ++i) {
                QVERIFY(coordinator.canBranch());
                QVERIFY(coordinator.canContinue());
                QVERIFY(coordinator.compatibilityNotice());
            }
            coordinator.castPresentations();
            coordinator.ledgerEntries();
        }
        QCoreApplication::processEvents();
        QCOMPARE(harness.checks->mechanicsCalls.load(), 1);
        QCOMPARE(harness.checks->continuationCalls.load(), 2);
    }

    // The views read the cast and the ledger at every change they are told of (each streamed
    // piece of a turn): one revision builds them once, again when the replay answers, and a
    // saved change shows at once.
    void castAndLedgerAreBuiltOncePerRevision()
    {
        CoordinatorHarness harness;
        StoryDocument story = markedStory(u"a"_s);
        story.extensions.insert(u"tessary.canon.v1"_s,
                                JSONValue::Object{{u"version"_s, 1.0},
                                                  {u"revision"_s, 1.0},
                                                  {u"entities"_s, JSONValue::Object{}},
                                                  {u"facts"_s, JSONValue::Object{{u"storm"_s, u"It will not stop"_s}}},
                                                  {u"relationships"_s, JSONValue::Object{}},
                                                  {u"cast"_s, JSONValue::Object{}}});
        harness.library->save(story);
        harness.checks->hold = true;
        StoryCoordinator &coordinator = harness.make();
        await(coordinator.loadLibrary());
        const QList<StoryCharacterPresentation> authored = coordinator.castPresentations();
        const QList<StoryLedgerEntryPresentation> ledger = coordinator.ledgerEntries();
        QVERIFY(!authored.isEmpty());
        QVERIFY(!ledger.isEmpty());
        for (int read = 0; read < 3; ++read) {
            QCOMPARE(coordinator.castPresentations().constData(), authored.constData());
            QCOMPARE(coordinator.ledgerEntries().constData(), ledger.constData());
        }

        QVERIFY(harness.checks->entered.tryAcquire(1, 10'000));
        harness.checks->hold = false;
        harness.checks->released.release();
        QTRY_VERIFY(coordinator.canContinue());
        const QList<StoryCharacterPresentation> replayed = coordinator.castPresentations();
        QVERIFY(replayed.constData() != authored.constData());
        QCOMPARE(coordinator.castPresentations().constData(), replayed.constData());

        StoryDocument changed = *coordinator.selectedStory();
        StoryCastMember odo;
        odo.name = u"Odo"_s;
        changed.authorCast.append(odo);
        coordinator.saveDocument(changed);
        QStringList names;
        for (const StoryCharacterPresentation &character : coordinator.castPresentations())
            names.append(character.name);
        QVERIFY2(names.contains(u"Odo"_s), qPrintable(names.join(u", "_s)));
    }

    // The shipped checks answer a real story: it replays and can continue.
    void shippedChecks()
    {
        CoordinatorHarness harness;
        harness.configuration.checks = StoryChecks::shipped();
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s)});
        QTRY_VERIFY(coordinator.compatibilityNotice());
        QCOMPARE(coordinator.canContinue(),
                 coordinator.compatibilityReport(*coordinator.selectedStory()).reasons.isEmpty());
        QVERIFY(coordinator.mechanicsState(*coordinator.selectedStory()));
    }
};

QTEST_MAIN(tst_StoryCoordinatorChecks)
#include "tst_StoryCoordinatorChecks.moc"
