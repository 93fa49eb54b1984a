// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "StackFixture.h"
#include "StoryTurnTestSupport.h"

#include "AppLocalDataCleanupWorkspace.h"
#include "AwaitTask.h"
#include "CleanupFixture.h"
#include "ImageFixtures.h"
#include "StoryLibraryStore.h"
#include "StorySpecialEditDraft.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Category = LocalDataCleanupCategory;

constexpr int storyPatience = 120'000;

// A story begun on the local narrator, kept in a library on disk under the app folder, with
// the stack's cleanup working on that folder and the app's cleanup workspace over the story
// coordinator. The stack waits at most a second for the work it stopped, on the real clock,
// so the turn's stop runs meanwhile.
struct BusyStory {
    cleanup_test::Fixture files;
    cleanup_test::RecordingTrash trash{files.path(u"Trash"_s)};
    NarratorHarness n;
    std::shared_ptr<StoryLibraryStore> library;
    StackFixture stack;
    StoryCoordinator *coordinator = nullptr;

    BusyStory()
    {
        StoryLibraryStore::Configuration stored;
        stored.rootDirectory = files.path(u"app/Stories"_s);
        stored.trash = trash.trash();
        library = std::make_shared<StoryLibraryStore>(stored);
        n.h.configuration.store = library;
        coordinator = &n.make({}, n.localModel);

        stack.configure = [this](StackViewModel::Configuration &configuration) {
            configuration.localDataLocations = files.locations();
            configuration.localDataTrash = trash.trash();
            configuration.localDataProbes =
                LocalDataCleanupProbes{[] { return QStringList(); }, [] { return QSet<LocalDataFileID>(); }};
            configuration.clock = &SystemClock::shared();
            configuration.bridgeShutdownPollInterval = 20ms;
            configuration.stoppedWorkWait = 1s;
        };
        stack.make();
        AppLocalDataCleanupWorkspace::Configuration cleanup;
        cleanup.workspaces = AppLocalDataCleanupWorkspace::Workspaces::of(nullptr, nullptr, nullptr, coordinator);
        cleanup.trash = trash.trash();
        stack.model->setCleanupWorkspace(std::make_shared<AppLocalDataCleanupWorkspace>(std::move(cleanup)));
    }

    bool begin(const QString &title)
    {
        n.local->stall = false;
        n.local->tokens = tokensOf(sceneReply(u"The lamp is dark."_s), 11);
        StorySetupDraft setup;
        setup.title = title;
        setup.premise = u"A storm closes the harbour."_s;
        setup.generatesImages = false;
        coordinator->setSetup(setup);
        return coordinator->beginStory() && n.turnEnded() && coordinator->errorMessage() == std::nullopt;
    }

    bool clearStories()
    {
        return stack.runEntry([this] { stack.model->cleanUpLocalData({Category::stories}); });
    }

    QStringList titlesOnDisk() const
    {
        QStringList titles;
        for (const StoryDocument &story : library->loadStories())
            titles.append(story.title);
        return titles;
    }
};

} // namespace

class tst_LocalDataCleanupBusyStory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "Stories" cleared while a turn runs whose local stop the runtime never confirms: the
    // run asks the turn to stop and waits, the story stays busy, and the category is reported
    // as not cleared with the coordinator's reason, its folder as it was. Nothing is written
    // back once the stop is confirmed; cleared then, the old stories never return.
    void aStoryWhoseStopIsNotConfirmed()
    {
        BusyStory b;
        StoryCoordinator &c = *b.coordinator;
        QVERIFY(b.begin(u"The Lighthouse"_s));
        b.n.settle();
        const auto before = b.files.snapshot(u"app/Stories"_s);
        QVERIFY(!before.isEmpty());

        b.n.local->tokens = {u"{\"narration\":\"The lamp"_s};
        b.n.local->stall = true;
        b.n.local->unconfirmedStops = 2; // the turn's own cleanup and the stop's confirmation
        b.n.local->retryFails = true;
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QTRY_COMPARE_WITH_TIMEOUT(c.streamingNarrative(), u"The lamp"_s, storyPatience);

        QVERIFY(b.clearStories());
        QTRY_VERIFY_WITH_TIMEOUT(StoryTurnProbe(c).hasPendingStop(), storyPatience);
        QCOMPARE(b.stack.model->message(), u"Could not remove 1 item: Stories (Finish generation and cleanup before "
                                           u"erasing the story library)."_s);
        QVERIFY(b.stack.model->lastOperationFailed());
        QCOMPARE(b.files.snapshot(u"app/Stories"_s), before);
        QVERIFY(b.trash.moved().isEmpty());
        QCOMPARE(c.documents().size(), 1);

        // The stop is confirmed at last: the library on disk is what it was.
        b.n.local->retryFails = false;
        c.stopGeneration();
        QTRY_VERIFY_WITH_TIMEOUT(c.isIdle(), storyPatience);
        QCOMPARE(b.files.snapshot(u"app/Stories"_s), before);

        // Cleared now, the folder goes and the coordinator forgets it; the next story is all
        // that is written.
        QVERIFY(b.clearStories());
        QVERIFY2(!b.stack.model->lastOperationFailed(), qPrintable(b.stack.model->message()));
        QCOMPARE(b.trash.moved(), QStringList{b.files.path(u"app/Stories"_s)});
        QVERIFY(c.documents().isEmpty());
        QVERIFY(b.begin(u"The Harbour"_s));
        QCOMPARE(b.titlesOnDisk(), QStringList{u"The Harbour"_s});
    }

    // A turn asked for once the library's folder is in the Trash, before the coordinator is
    // emptied, is refused with its reason: no turn runs, nothing reaches the trashed folder or
    // brings the old one back, and the story is gone once the run ends.
    void aTurnAskedForDuringTheRemoval()
    {
        BusyStory b;
        StoryCoordinator &c = *b.coordinator;
        QVERIFY(b.begin(u"The Lighthouse"_s));
        b.n.settle();
        bool generated = true;
        std::optional<QString> shown;
        const auto left = b.trash.whileTrashed(b.files.path(u"app/Stories"_s), [&] {
            c.setCustomAction(u"Light the lamp"_s);
            c.submitCustomAction();
            generated = c.isGenerating();
            shown = c.errorMessage();
        });

        QVERIFY(b.clearStories());
        QVERIFY(left->ran);
        QVERIFY(!generated);
        QCOMPARE(shown, u"Wait for the local data cleanup to finish before playing or changing stories."_s);
        QVERIFY(!left->trashedBefore.isEmpty());
        QCOMPARE(left->trashedAfter, left->trashedBefore);
        QVERIFY(!left->cameBack);
        QVERIFY2(!b.stack.model->lastOperationFailed(), qPrintable(b.stack.model->message()));
        QVERIFY(c.documents().isEmpty());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QVERIFY(b.titlesOnDisk().isEmpty());
    }

    void aWriteAskedForDuringTheRemoval_data()
    {
        QTest::addColumn<QString>("write");
        QTest::newRow("branch") << u"branch"_s;
        QTest::newRow("import") << u"import"_s;
        QTest::newRow("a Special's settings") << u"special"_s;
        // What an illustration or a character's portrait stores, asked of the library itself.
        QTest::newRow("a picture") << u"picture"_s;
        QTest::newRow("a save") << u"save"_s;
    }

    // A write asked for once the library's folder is in the Trash, through the coordinator or
    // of the library itself, is refused with the store's sentence before it writes anything:
    // the folder is not made again, nothing reaches the trashed one, and the category is
    // cleared whole.
    void aWriteAskedForDuringTheRemoval()
    {
        QFETCH(QString, write);
        BusyStory b;
        StoryCoordinator &c = *b.coordinator;
        QVERIFY(b.begin(u"The Lighthouse"_s));
        b.n.settle();
        const StoryDocument story = c.documents().first();
        if (write == u"import") {
            const QString file = b.files.path(u"outside/lighthouse.json"_s);
            await(c.exportPlaythrough(QUrl::fromLocalFile(file), c.workspaceRevision()));
            await(c.prepareImport(QUrl::fromLocalFile(file)));
        }
        std::optional<QString> refusal;
        // Asked for and not yet awaited: a change under way would keep the library busy.
        bool transferring = true;
        const auto refused = [&](auto task) {
            transferring = c.isTransferring();
            try {
                await(std::move(task));
            } catch (...) {
                refusal = errorMessage(std::current_exception());
            }
        };
        const auto left = b.trash.whileTrashed(b.files.path(u"app/Stories"_s), [&] {
            if (write == u"branch") {
                refused(c.branchStory(1, u"The Lighthouse, again"_s, c.workspaceRevision()));
            } else if (write == u"import") {
                refused(c.commitImport());
            } else if (write == u"special") {
                StorySpecialEditDraft draft(c.specialRecord());
                draft.label = u"Lantern"_s;
                draft.trackFutureEdits = true;
                refused(c.saveSpecialSettings(draft, c.workspaceRevision()));
            } else if (write == u"picture") {
                GeneratedImage image;
                image.data = pngImage(4, 4);
                image.mimeType = u"image/png"_s;
                refused(b.library->storeIllustration(image, story.id, u"portrait-1"_s));
            } else {
                transferring = false;
                try {
                    b.library->save(story);
                } catch (...) {
                    refusal = errorMessage(std::current_exception());
                }
            }
        });

        QVERIFY(b.clearStories());
        QVERIFY(left->ran);
        QCOMPARE(refusal, u"Wait for the local data cleanup to finish before playing or changing stories."_s);
        QVERIFY(!transferring);
        QVERIFY(!left->trashedBefore.isEmpty());
        QCOMPARE(left->trashedAfter, left->trashedBefore);
        QVERIFY(!left->cameBack);
        QVERIFY2(!b.stack.model->lastOperationFailed(), qPrintable(b.stack.model->message()));
        QCOMPARE(b.trash.moved(), QStringList{b.files.path(u"app/Stories"_s)});
        QVERIFY(c.documents().isEmpty());
        QVERIFY(b.titlesOnDisk().isEmpty());
        // Let go once cleared: the next story is written as ever.
        QVERIFY(b.begin(u"The Harbour"_s));
        QCOMPARE(b.titlesOnDisk(), QStringList{u"The Harbour"_s});
    }

    // A save into the library under way when the cleanup begins and not ended within the run's
    // bound (one on a worker thread, holding its writer): the library is not moved at all and
    // the category says why; ended, the next run clears it.
    void aSaveUnderWayKeepsTheLibrary()
    {
        BusyStory b;
        StoryCoordinator &c = *b.coordinator;
        QVERIFY(b.begin(u"The Lighthouse"_s));
        b.n.settle();
        const auto before = b.files.snapshot(u"app/Stories"_s);
        std::optional<LocalDataStoreHold::Writer> saving = c.cleanupHold().beginWrite();
        QVERIFY(b.clearStories());
        QCOMPARE(b.stack.model->message(),
                 u"Could not remove 1 item: Stories (A save into its folder had not finished)."_s);
        QVERIFY(b.trash.moved().isEmpty());
        QCOMPARE(b.files.snapshot(u"app/Stories"_s), before);
        QCOMPARE(c.documents().size(), 1);

        saving.reset();
        QVERIFY(b.clearStories());
        QVERIFY2(!b.stack.model->lastOperationFailed(), qPrintable(b.stack.model->message()));
        QCOMPARE(b.trash.moved(), QStringList{b.files.path(u"app/Stories"_s)});
        QVERIFY(c.documents().isEmpty());
    }

    // A branch still under way when the cleanup begins: the run waits for it within its bound,
    // and the category is cleared whole (both stories gone) or not moved at all (both kept),
    // never a folder in the Trash with the category reported not cleared.
    void aBranchUnderWayWhenTheCleanupBegins()
    {
        BusyStory b;
        StoryCoordinator &c = *b.coordinator;
        QVERIFY(b.begin(u"The Lighthouse"_s));
        b.n.settle();
        QCoro::Task<bool> branch = c.branchStory(1, u"The Lighthouse, again"_s, c.workspaceRevision());
        QVERIFY(c.isTransferring());
        QVERIFY(b.clearStories());
        bool branched = false;
        std::optional<QString> branchFailure;
        try {
            branched = await(std::move(branch));
        } catch (...) {
            branchFailure = errorMessage(std::current_exception());
        }
        QVERIFY(!c.isTransferring());
        if (b.stack.model->lastOperationFailed()) {
            QVERIFY(b.trash.moved().isEmpty());
            QVERIFY(b.files.exists(u"app/Stories"_s));
            QCOMPARE(c.documents().size(), branched ? 2 : 1);
            QCOMPARE(b.titlesOnDisk().size(), c.documents().size());
        } else {
            QVERIFY2(branched, qPrintable(branchFailure.value_or(QString())));
            QCOMPARE(b.trash.moved(), QStringList{b.files.path(u"app/Stories"_s)});
            QVERIFY(c.documents().isEmpty());
            QVERIFY(b.titlesOnDisk().isEmpty());
            QVERIFY(!b.files.exists(u"app/Stories"_s));
        }
    }
};

QTEST_GUILESS_MAIN(tst_LocalDataCleanupBusyStory)
#include "tst_LocalDataCleanupBusyStory.moc"
