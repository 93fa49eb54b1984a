// Private mode of the stories (entering, leaving, what leaving would discard, the hand-over of
// private illustrations still running remotely) and erasing the library.
#include "../../Media/MediaJobFixtures.h"
#include "MediaQueueFileStore.h"
#include "StoryTransferTestSupport.h"
#include "StoryTurnTestSupport.h"

#include "DetachedTask.h"
#include "StoryTransferError.h"

#include <QDirIterator>
#include <QFileInfo>

#include <stdexcept>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace tessary {

// The tests' window on what private mode set aside.
class StoryPrivateModeProbe {
public:
    // The probe keeps only a reference, so a temporary can be made for a single call, but a named
    // one must not outlive its coordinator.
    explicit StoryPrivateModeProbe(StoryCoordinator &coordinator)
        : c(coordinator)
    {}
    // Assigns the queue field directly, so a test can place a job in any state without sending
    // anything. The next enter, leave or erase then handles it like any other queue.
    void setJobs(const QList<MediaImageJob> &jobs) { c.m_illustrationJobs = jobs; }
    bool hasSavedLibrary() const { return c.m_savedLibraryState.has_value(); }
    // No value means no queue is set aside, which differs from an empty list, the result of
    // entering with an empty queue.
    std::optional<QList<MediaImageJob>> savedJobs() const { return c.m_savedIllustrationJobs; }
    // The pointer is dereferenced unchecked, so the coordinator must have a private store by then.
    // The tests here call this only after enterPrivateMode().
    PrivateStoryLibraryStore &privateStore() const { return *c.m_privateStore; }

private:
    StoryCoordinator &c;
};

} // namespace tessary

namespace {

// The ways differ in which queue is lost: the one filled while private, the normal one outside
// private mode, or the normal one set aside on entering.
enum class PrivateHandOverWay { leaving, erasing, erasingWhilePrivate };

// What a test does with the stories while private mode holds them.
enum class PrivateStoryWork { turn, turnThenDelete };

// A story illustration of two requests, one task id each.
MediaImageJob privateModeJob(MediaJobState state, bool abandoned = false, bool withResult = false)
{
    MediaImageJob job = sampleJob(2, 1, state);
    job.model = modelOf(u"runware:runware:100@1"_s, ModelCapability::images);
    if (abandoned)
        job.trackingAbandoned = true;
    // The result takes the first id the job itself lists, so it answers the first request and
    // leaves the second without a result.
    if (withResult)
        job.results.append(MediaImageResult{job.resultIDs.at(0).at(0), std::nullopt, std::nullopt, std::nullopt});
    return job;
}

// Private stories listed as the workspace lists them.
void addPrivateStories(StoryCoordinator &c, const QStringList &ids)
{
    // Saving straight into the private store bypasses the coordinator, so the list shows nothing
    // of it until the library is loaded again.
    for (const QString &id : ids)
        StoryPrivateModeProbe(c).privateStore().save(markedStory(id));
    // Must run after enterPrivateMode(), or the load would list the normal library. It also runs
    // for an empty id list, and as a side effect it can rename the models in the draft.
    await(c.loadLibrary());
}

// Every entry under `folder` with its bytes and modification time: any write shows.
QMap<QString, QPair<QByteArray, qint64>> folderSnapshot(const QString &folder)
{
    // Keyed by relative path in a sorted map, so two snapshots compare equal whatever order the
    // directory is walked in.
    QMap<QString, QPair<QByteArray, qint64>> snapshot;
    // Hidden and system entries are walked too, so a dot file left behind by a save would make the
    // snapshots differ.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        // A folder has no bytes to read, so it gets a fixed marker and a new empty folder still
        // shows. Its modification time usually moves when an entry is added or removed, which can
        // reveal a file that was written and deleted again between two snapshots.
        snapshot.insert(QDir(folder).relativeFilePath(entry.filePath()),
                        {entry.isFile() ? fileBytes(entry.filePath()) : QByteArray("<folder>"),
                         entry.lastModified().toMSecsSinceEpoch()});
    }
    return snapshot;
}

// A library whose erasing fails; everything else is kept in memory.
class EraseRefusingLibrary final : public StoryLibraryStoring {
public:
    QList<StoryDocument> loadStories() override { return stories.loadStories(); }
    void save(const StoryDocument &document) override { stories.save(document); }
    void deleteStory(const QString &storyID) override { stories.deleteStory(storyID); }
    QCoro::Task<QUrl> storeIllustration(GeneratedImage image, QString storyID, QString sceneID) override
    {
        return stories.storeIllustration(std::move(image), std::move(storyID), std::move(sceneID));
    }
    void removeMedia(const QUrl &url, const QString &storyID) override { stories.removeMedia(url, storyID); }
    // Throws before touching the stories held in memory, so the library is still whole after the
    // refusal and any loss a test sees comes from the coordinator.
    void eraseAll() override { throw std::runtime_error("The disk refused."); }
    std::optional<QByteArray> mediaData(const QString &reference) const override
    {
        return stories.mediaData(reference);
    }
    std::optional<QUrl> mediaFileURL(const QString &path, const QString &storyID) const override
    {
        return stories.mediaFileURL(path, storyID);
    }
    bool holdsStory(const QString &storyID) const override { return stories.holdsStory(storyID); }

    // The store needs a function that turns an image into bytes. This one gives none, which is
    // enough because no test here stores an illustration through this library.
    PrivateStoryLibraryStore stories{[](GeneratedImage) -> QCoro::Task<QByteArray> { co_return {}; }};
};

// Each call builds an equal draft, so a test can set one and later compare against a fresh call.
// The fields are filled with distinct values so that a single cleared or changed one is noticed.
StorySetupDraft filledSetup()
{
    StorySetupDraft setup;
    setup.title = u"The Lighthouse"_s;
    setup.premise = u"A storm closes the harbour."_s;
    setup.tone = u"Custom"_s;
    setup.customToneText = u"Wry"_s;
    setup.textModelLabel = u"Cloud Narrator"_s;
    setup.imageModelLabel = u"FLUX.2 Klein"_s;
    setup.generatesImages = false;
    return setup;
}

} // namespace

// addColumn and QFETCH find a column's type through Qt's meta types. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(PrivateHandOverWay)
Q_DECLARE_METATYPE(PrivateStoryWork)

class tst_StoryCoordinatorPrivateMode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Entering sets the library, the selection and the queue aside and starts empty; leaving
    // restores them exactly, whatever was selected in between, with new revisions.
    void enteringAndLeavingRestoreExactly()
    {
        CoordinatorHarness h;
        StoryCoordinator &c = h.loaded({markedStory(u"a"_s, {}, 3), markedStory(u"b"_s, {}, 2)});
        c.selectStory(u"b"_s);
        const QList<MediaImageJob> queue{privateModeJob(MediaJobState::accepted),
                                         privateModeJob(MediaJobState::unsent)};
        // From here each field gets a value unlike its empty state, so the checks after entering
        // can tell a cleared field from one that was never set.
        StoryPrivateModeProbe(c).setJobs(queue);
        c.setLibrarySearch(u"storm"_s);
        c.setCustomAction(u"Open the door"_s);
        c.setSetup(filledSetup());
        h.probe().setRetry(u"Look around"_s, u"b"_s);
        h.probe().setErrors(u"Earlier failure."_s, std::nullopt);
        const QList<StoryDocument> documents = c.documents();
        const QUuid workspace = c.workspaceRevision();
        const QUuid owner = c.illustrationOwnerRevision();

        c.enterPrivateMode();
        QVERIFY(c.isPrivateModeActive());
        QVERIFY(c.documents().isEmpty());
        QCOMPARE(c.selectedStoryID(), std::nullopt);
        QVERIFY(c.illustrationJobs().isEmpty());
        // The set-aside queue is compared whole, both jobs in order, because leaving has to give
        // back exactly this list.
        QCOMPARE(StoryPrivateModeProbe(c).savedJobs(), queue);
        QCOMPARE(c.librarySearch(), QString());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(StoryTurnProbe(c).lastAction(), std::nullopt);
        QVERIFY(!c.canRetry());
        // Both revisions must change on entry, so that anything that captured one beforehand can
        // be told apart from the private workspace.
        QVERIFY(c.workspaceRevision() != workspace);
        QVERIFY(c.illustrationOwnerRevision() != owner);
        // The draft and the typed action are the user's, not the library's.
        QCOMPARE(c.setup(), filledSetup());
        QCOMPARE(c.customAction(), u"Open the door"_s);
        // Asks the store itself and not the coordinator: entering empties the list in memory,
        // while both stories stay in the normal library.
        QCOMPARE(h.library->loadStories().size(), 2);

        addPrivateStories(c, {u"p"_s, u"q"_s});
        // Selects a private story so that leaving has a selection to replace. If it only kept the
        // current one, the check for b below would find q.
        c.selectStory(u"q"_s);
        QCOMPARE(c.documents().size(), 2);
        const QUuid privateWorkspace = c.workspaceRevision();
        const QUuid privateOwner = c.illustrationOwnerRevision();
        const StorySetupDraft setup = c.setup(); // the listing above renamed the models

        c.leavePrivateMode();
        QVERIFY(!c.isPrivateModeActive());
        QVERIFY(!StoryPrivateModeProbe(c).hasSavedLibrary());
        QCOMPARE(StoryPrivateModeProbe(c).savedJobs(), std::nullopt);
        QCOMPARE(c.documents(), documents);
        QCOMPARE(c.selectedStoryID(), u"b"_s);
        QCOMPARE(c.illustrationJobs(), queue);
        // Compared with both earlier values: going back to the revision from before entering would
        // make something captured then look current again.
        QVERIFY(c.workspaceRevision() != privateWorkspace && c.workspaceRevision() != workspace);
        QVERIFY(c.illustrationOwnerRevision() != privateOwner && c.illustrationOwnerRevision() != owner);
        QCOMPARE(c.setup(), setup);
        // The private stories went with their library; the normal one was never touched.
        await(c.loadLibrary());
        QCOMPARE(c.documents(), documents);
    }

    void enteringTwiceKeepsTheFirstLibrary()
    {
        CoordinatorHarness h;
        StoryCoordinator &c = h.loaded({markedStory(u"a"_s)});
        c.enterPrivateMode();
        addPrivateStories(c, {u"p"_s});
        const QUuid revision = c.workspaceRevision();
        // Attached after the private story is listed, so it counts only what the second entry
        // announces.
        CoordinatorFieldSpy spy(c);

        // Were the second entry to set the workspace aside again, the saved library would be the
        // private one, and leaving would bring back p where the checks below expect a.
        c.enterPrivateMode();
        QCOMPARE(spy.total(), 0);
        QCOMPARE(c.workspaceRevision(), revision);
        QCOMPARE(c.documents().size(), 1);
        QCOMPARE(c.documents().first().id, u"p"_s);

        c.leavePrivateMode();
        QCOMPARE(c.documents().size(), 1);
        QCOMPARE(c.documents().first().id, u"a"_s);
        QCOMPARE(c.selectedStoryID(), u"a"_s);
    }

    void leavingWithoutEnteringChangesNothing()
    {
        CoordinatorHarness h;
        StoryCoordinator &c = h.loaded({markedStory(u"a"_s)});
        c.setLibrarySearch(u"storm"_s);
        h.probe().setErrors(u"Earlier failure."_s, std::nullopt);
        // An accepted job is one that leaving private mode hands over, so the empty set at the end
        // shows that the hand-over did not run here.
        const QList<MediaImageJob> queue{privateModeJob(MediaJobState::accepted)};
        StoryPrivateModeProbe(c).setJobs(queue);
        const QUuid revision = c.workspaceRevision();
        CoordinatorFieldSpy spy(c);

        // With nothing set aside there is nothing to restore. Going through the restore anyway
        // would disturb the search text, the error or the queue, and each of them is checked.
        c.leavePrivateMode();
        QCOMPARE(spy.total(), 0);
        QCOMPARE(c.librarySearch(), u"storm"_s);
        QCOMPARE(c.errorMessage(), u"Earlier failure."_s);
        QCOMPARE(c.workspaceRevision(), revision);
        QCOMPARE(c.illustrationJobs(), queue);
        QVERIFY(c.endedPrivateIllustrationIDs().isEmpty());
    }

    void discardDescription_data()
    {
        QTest::addColumn<bool>("isPrivate");
        QTest::addColumn<QStringList>("privateStories");
        QTest::addColumn<QString>("expected"); // empty: none
        // Two normal stories are loaded for each row, so counting them by mistake would give "2
        // stories" here and "3 stories" in the row with one private story.
        QTest::newRow("outside private mode") << false << QStringList{} << QString();
        // Private mode with nothing to lose gives no description at all, not a count of zero.
        QTest::newRow("no private story") << true << QStringList{} << QString();
        QTest::newRow("one") << true << QStringList{u"p"_s} << u"1 story"_s;
        QTest::newRow("two") << true << QStringList{u"p"_s, u"q"_s} << u"2 stories"_s;
        QTest::newRow("three") << true << QStringList{u"p"_s, u"q"_s, u"r"_s} << u"3 stories"_s;
    }

    void discardDescription()
    {
        QFETCH(bool, isPrivate);
        QFETCH(QStringList, privateStories);
        QFETCH(QString, expected);
        CoordinatorHarness h;
        // Normal stories are never discarded.
        StoryCoordinator &c = h.loaded({markedStory(u"a"_s), markedStory(u"b"_s)});
        if (isPrivate) {
            c.enterPrivateMode();
            addPrivateStories(c, privateStories);
        }
        QCOMPARE(c.privateModeDiscardDescription(), expected.isEmpty() ? std::nullopt : std::optional(expected));
    }

    // The jobs whose remote work may still run keep their task ids when their library goes, on
    // leaving and on erasing; erasing while private also hands over the queue set aside.
    void handOverOfUnresolvedIllustrations_data()
    {
        QTest::addColumn<PrivateHandOverWay>("how");
        QTest::addColumn<MediaImageJob>("job");
        QTest::addColumn<bool>("handedOver");
        // The expected value follows one rule: an abandoned job is not handed over. Otherwise a
        // job is handed over when it is accepted, submitting or ambiguous, or when it has a
        // result, as the failed one does.
        const struct {
            const char *name;
            MediaImageJob job;
            bool handedOver;
        } jobs[] = {
            {"accepted", privateModeJob(MediaJobState::accepted), true},
            {"submitting", privateModeJob(MediaJobState::submitting), true},
            {"ambiguous", privateModeJob(MediaJobState::ambiguous), true},
            {"accepted, tracking abandoned", privateModeJob(MediaJobState::accepted, true), false},
            {"unsent without results", privateModeJob(MediaJobState::unsent), false},
            {"completed without results", privateModeJob(MediaJobState::completed), false},
            {"failed with a result", privateModeJob(MediaJobState::failed, false, true), true},
            {"failed with a result, abandoned", privateModeJob(MediaJobState::failed, true, true), false},
        };
        const std::pair<PrivateHandOverWay, const char *> ways[] = {
            {PrivateHandOverWay::leaving, "leaving"},
            {PrivateHandOverWay::erasing, "erasing"},
            {PrivateHandOverWay::erasingWhilePrivate, "erasing kept queue"}};
        // Crosses the 3 ways with the 8 jobs into 24 rows, named like "leaving: accepted". A new
        // job or way is therefore tested in each combination.
        for (const auto &[how, way] : ways) {
            for (const auto &row : jobs)
                QTest::addRow("%s: %s", way, row.name) << how << row.job << row.handedOver;
        }
    }

    void handOverOfUnresolvedIllustrations()
    {
        QFETCH(PrivateHandOverWay, how);
        QFETCH(MediaImageJob, job);
        QFETCH(bool, handedOver);
        CoordinatorHarness h;
        StoryCoordinator &c = h.loaded({markedStory(u"a"_s)});
        switch (how) {
        case PrivateHandOverWay::leaving:
            c.enterPrivateMode();
            // Set after entering, so the job belongs to the private queue that leaving throws
            // away. Set before entering, it would be restored instead.
            StoryPrivateModeProbe(c).setJobs({job});
            c.leavePrivateMode();
            break;
        case PrivateHandOverWay::erasing:
            StoryPrivateModeProbe(c).setJobs({job});
            // A queued job does not make the erase refuse, not even an accepted one. Outside
            // private mode its ids go into the same set that leaving fills.
            c.eraseLibrary();
            break;
        case PrivateHandOverWay::erasingWhilePrivate:
            // Set before entering, so at the time of the erase the job sits in the saved queue and
            // the visible queue is empty. Leaving afterwards shows that the erase also dropped the
            // saved queue and that the ids are handed over.
            StoryPrivateModeProbe(c).setJobs({job});
            c.enterPrivateMode();
            c.eraseLibrary();
            c.leavePrivateMode();
            break;
        }
        QVERIFY(c.illustrationJobs().isEmpty());
        // A job's ids are handed over all or none. The failed job has a result for just one of its
        // two requests, yet both its task ids are expected.
        const QSet<QUuid> expected = handedOver ? QSet<QUuid>(job.taskIDs.cbegin(), job.taskIDs.cend()) : QSet<QUuid>();
        QCOMPARE(c.endedPrivateIllustrationIDs(), expected);
        QCOMPARE(c.endedPrivateIllustrationCount(), expected.size());
    }

    // Releasing ended private illustrations gives their places back to the shared scheduler
    // and lets the next waiter in; the coordinator's own set is the workspace's to empty.
    void abandoningEndedPrivateIllustrationsFreesTheirPlaces()
    {
        CoordinatorHarness h;
        StoryCoordinator &c = h.loaded({markedStory(u"a"_s)});
        const MediaImageJob running = privateModeJob(MediaJobState::accepted);
        c.enterPrivateMode();
        StoryPrivateModeProbe(c).setJobs({running});
        // Takes a scheduler place for each of the two task ids, as if the requests were running.
        // Together they are enough to keep another request waiting.
        for (const QUuid &id : running.taskIDs)
            h.scheduler.reserve(id, ProviderID::runware);
        c.leavePrivateMode();
        // Leaving private mode does not free the places. Both ids stay reserved until they are
        // abandoned below.
        QCOMPARE(h.scheduler.jobs().size(), 2);
        const QUuid waiting = QUuid::createUuid();
        bool admitted = false;
        // The coroutine suspends in admit() while the places are taken. It refers to this
        // function's locals, so they must still exist when it resumes, which the QTRY_VERIFY below
        // waits for.
        startDetached([&]() -> QCoro::Task<> {
            co_await h.scheduler.admit(waiting, ProviderID::runware);
            admitted = true;
        });
        // Lets pending events run first, so a waiter let in too early would be seen by the next
        // check.
        QCoreApplication::processEvents();
        QVERIFY(!admitted);

        // Taking the ids also empties the coordinator's set, so from here the caller alone holds
        // them and must pass them on, or their places stay occupied.
        const QSet<QUuid> taken = c.takeEndedPrivateIllustrationIDs();
        QCOMPARE(taken.size(), 2);
        QCOMPARE(c.endedPrivateIllustrationCount(), 0);
        await(c.abandonEndedPrivateIllustrations(taken));
        QTRY_VERIFY(admitted);
        // Both ended ids have left the scheduler, and the only job in it is the waiter that got
        // in.
        QCOMPARE(h.scheduler.jobs().keys(), QList<QUuid>{waiting});
        h.scheduler.release(waiting);
    }

    void erasingIsRefusedWhileWorkRuns_data()
    {
        // The numbers select the cases of the switch in the test, and 0 is also the one row in
        // which isGenerating() must stay true, so renumbering means changing both.
        QTest::addColumn<int>("work");
        QTest::newRow("a turn") << 0;
        QTest::newRow("an illustration") << 1;
        QTest::newRow("a transfer") << 2;
        QTest::newRow("a text stop unconfirmed") << 3;
        QTest::newRow("an illustration stop unconfirmed") << 4;
        QTest::newRow("a writer stop unconfirmed") << 5;
    }

    void erasingIsRefusedWhileWorkRuns()
    {
        QFETCH(int, work);
        CoordinatorHarness h;
        StoryCoordinator &c = h.loaded({markedStory(u"a"_s), markedStory(u"b"_s)});
        c.setSetup(filledSetup());
        // The probe only sets the marks of running work and starts none, so each reason for
        // refusing is tested alone and nothing can finish by itself midway.
        StoryCoordinatorProbe probe = h.probe();
        switch (work) {
        case 0:
            probe.setGenerating(true);
            break;
        case 1:
            probe.setGeneratingImage(true, u"scene-1"_s);
            break;
        case 2:
            probe.setTransferring(true);
            break;
        case 3:
            probe.setPendingTextStop();
            break;
        case 4:
            probe.setPendingImageStop();
            break;
        case 5:
            probe.addWriterStop();
            break;
        }
        const QList<StoryDocument> documents = c.documents();
        const QUuid revision = c.workspaceRevision();
        try {
            // The refusal has to come before anything changes. The draft compared below still has
            // its title and premise, which a successful erase clears.
            c.eraseLibrary();
            QFAIL("erased while work ran");
        } catch (const StoryTransferError &error) {
            QCOMPARE(error.errorCase(), StoryTransferError::Case::invalid);
            QCOMPARE(error.message(), u"Finish generation and cleanup before erasing the story library."_s);
        }
        QCOMPARE(c.documents(), documents);
        QCOMPARE(c.workspaceRevision(), revision);
        QCOMPARE(c.setup(), filledSetup());
        QCOMPARE(h.library->loadStories().size(), 2);
        // Nothing was stopped either.
        QCOMPARE(c.isGenerating(), work == 0);
        // No real work stands behind these flags to clear them, so they are reset before the
        // harness is torn down.
        probe.setGenerating(false);
        probe.setGeneratingImage(false);
        probe.setTransferring(false);
    }

    // Erasing empties the library on disk and in memory and the draft's title and premise; the
    // rest of the draft, the search text and the model choices stay.
    void erasingTheLibrary()
    {
        DiskLibrary disk;
        disk.store->save(markedStory(u"a"_s));
        disk.store->save(markedStory(u"b"_s));
        CoordinatorHarness h;
        StoryCoordinator &c = loadedOver(h, disk.store);
        QCOMPARE(c.documents().size(), 2);
        // An unsent job without results has nothing running remotely, so the erase simply drops it
        // and the set of ended ids stays empty below. An accepted job would leave its two task ids
        // there.
        StoryPrivateModeProbe(c).setJobs({privateModeJob(MediaJobState::unsent)});
        c.setSetup(filledSetup());
        c.setCustomAction(u"Open the door"_s);
        c.setLibrarySearch(u"storm"_s);
        h.probe().setRetry(u"Look around"_s, u"a"_s);
        h.probe().setErrors(u"Earlier failure."_s, std::nullopt);
        const QUuid revision = c.workspaceRevision();
        const QUuid owner = c.illustrationOwnerRevision();

        c.eraseLibrary();
        QVERIFY(disk.store->loadStories().isEmpty());
        // Looks for the file itself, because an empty listing alone would not prove that the
        // story's file is gone.
        QVERIFY(!QFileInfo::exists(disk.store->storyFilePath(u"a"_s)));
        QVERIFY(c.documents().isEmpty());
        QCOMPARE(c.selectedStoryID(), std::nullopt);
        QVERIFY(c.illustrationJobs().isEmpty());
        QVERIFY(c.endedPrivateIllustrationIDs().isEmpty());
        StorySetupDraft expected = filledSetup();
        expected.title.clear();
        expected.premise.clear();
        QCOMPARE(c.setup(), expected);
        // The reverse of entering private mode, which keeps the typed action and clears the search
        // text.
        QCOMPARE(c.customAction(), QString());
        QCOMPARE(c.librarySearch(), u"storm"_s);
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(StoryTurnProbe(c).lastAction(), std::nullopt);
        QVERIFY(c.workspaceRevision() != revision);
        QVERIFY(c.illustrationOwnerRevision() != owner);
        QVERIFY(!c.isPrivateModeActive());
        await(c.loadLibrary());
        QVERIFY(c.documents().isEmpty());
    }

    // Erasing while private mode is on forgets the stories set aside as well: leaving brings
    // none of them back, so no later save can write one again, and a reload while still
    // private lists no private story either.
    void erasingWhilePrivateBringsNoStoryBack()
    {
        DiskLibrary disk;
        disk.store->save(markedStory(u"a"_s));
        CoordinatorHarness h;
        StoryCoordinator &c = loadedOver(h, disk.store);
        StoryPrivateModeProbe(c).setJobs({privateModeJob(MediaJobState::unsent)});
        c.enterPrivateMode();
        addPrivateStories(c, {u"p"_s});

        // One call has to empty three places: the normal library on disk, the private stories and
        // the workspace set aside in memory.
        c.eraseLibrary();
        QVERIFY(c.isPrivateModeActive());
        QVERIFY(disk.store->loadStories().isEmpty());
        QVERIFY(c.documents().isEmpty());
        QCOMPARE(c.privateModeDiscardDescription(), std::nullopt);
        // Private mode is still on, so this reads the private store. The load after leaving reads
        // the normal one, and both must come back empty.
        await(c.loadLibrary());
        QVERIFY(c.documents().isEmpty());

        c.leavePrivateMode();
        QVERIFY(c.documents().isEmpty());
        QCOMPARE(c.selectedStoryID(), std::nullopt);
        QVERIFY(c.illustrationJobs().isEmpty());
        await(c.loadLibrary());
        QVERIFY(c.documents().isEmpty());
        QVERIFY(disk.store->loadStories().isEmpty());
    }

    // A failed erase passes the store's error on and changes nothing in memory, in private mode
    // what was set aside included.
    void aFailedEraseChangesNothing_data()
    {
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("normal") << false;
        QTest::newRow("private") << true;
    }

    void aFailedEraseChangesNothing()
    {
        QFETCH(bool, isPrivate);
        auto library = std::make_shared<EraseRefusingLibrary>();
        library->save(markedStory(u"a"_s));
        CoordinatorHarness h;
        StoryCoordinator &c = loadedOver(h, library);
        // An erase that succeeds would hand over this job's ids, so the empty set checked after
        // the failure shows that a refused erase ends no illustration.
        const QList<MediaImageJob> queue{privateModeJob(MediaJobState::accepted)};
        StoryPrivateModeProbe(c).setJobs(queue);
        if (isPrivate) {
            c.enterPrivateMode();
            addPrivateStories(c, {u"p"_s});
        }
        // Set after the private listing, which can rename the draft's models. Set earlier, the
        // draft might no longer equal filledSetup() in the check below.
        c.setSetup(filledSetup());
        const QList<StoryDocument> documents = c.documents();
        const std::optional<QString> selected = c.selectedStoryID();
        const QList<MediaImageJob> jobs = c.illustrationJobs();
        const QUuid revision = c.workspaceRevision();
        const QUuid owner = c.illustrationOwnerRevision();

        try {
            c.eraseLibrary();
            QFAIL("the failed erase was not reported");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromUtf8(error.what()), u"The disk refused."_s);
        }
        QCOMPARE(c.documents(), documents);
        QCOMPARE(c.selectedStoryID(), selected);
        QCOMPARE(c.illustrationJobs(), jobs);
        QCOMPARE(c.workspaceRevision(), revision);
        QCOMPARE(c.illustrationOwnerRevision(), owner);
        QCOMPARE(c.setup(), filledSetup());
        QVERIFY(c.endedPrivateIllustrationIDs().isEmpty());
        if (isPrivate) {
            // What was set aside can only be seen by leaving: a and its accepted job must return,
            // although p was listed when the erase failed.
            c.leavePrivateMode();
            QCOMPARE(c.documents().size(), 1);
            QCOMPARE(c.documents().first().id, u"a"_s);
            QCOMPARE(c.illustrationJobs(), queue);
        }
    }

    // Nothing is written while private mode holds the stories: the data folder, the queue file
    // beside the library included, is the same before and after the private work, and after
    // leaving.
    void nothingIsWrittenWhilePrivate_data()
    {
        QTest::addColumn<PrivateStoryWork>("work");
        QTest::newRow("a private turn") << PrivateStoryWork::turn;
        QTest::newRow("a private turn, then its story deleted") << PrivateStoryWork::turnThenDelete;
    }

    void nothingIsWrittenWhilePrivate()
    {
        QFETCH(PrivateStoryWork, work);
        DiskLibrary disk;
        disk.store->save(markedStory(u"a"_s));
        // Written before the coordinator is made, so that it finds a queue of one job on loading.
        // The path must match the one given to the configuration below, or the queue would come up
        // empty.
        MediaQueueFileStore(disk.root() + u"/Media/illustration-queue.json"_s)
            .save({privateModeJob(MediaJobState::accepted)});
        NarratorHarness n;
        n.h.configuration.store = disk.store;
        n.h.configuration.illustrationQueueStore =
            std::make_shared<MediaQueueFileStore>(disk.root() + u"/Media/illustration-queue.json"_s);
        StoryCoordinator &c = n.make({});
        QCOMPARE(c.illustrationJobs().size(), 1);
        const QList<StoryDocument> documents = c.documents();
        // Taken once the coordinator has loaded, so files touched while starting up do not count
        // as private writes. It covers the whole data folder, not only the library's root.
        const auto before = folderSnapshot(disk.folder.path());
        // Guards the comparisons below: two snapshots of an almost empty folder would match
        // whatever the coordinator did.
        QVERIFY(before.size() > 2);

        c.enterPrivateMode();
        // The reply is queued before the story begins, because beginning it sends the opening turn
        // to the narrator.
        n.reply(sceneReply(u"The lamp is dark."_s));
        c.setSetup(filledSetup());
        QVERIFY(c.beginStory());
        QVERIFY(n.turnEnded());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(c.documents().size(), 1);
        QCOMPARE(c.documents().first().scenes.size(), 1);
        if (work == PrivateStoryWork::turnThenDelete) {
            // The private list is empty as soon as the call returns, with no turn of the event
            // loop before the check.
            c.deleteSelectedStory();
            QVERIFY(c.documents().isEmpty());
        }
        QCOMPARE(folderSnapshot(disk.folder.path()), before);

        c.leavePrivateMode();
        QCOMPARE(c.documents(), documents);
        QCOMPARE(c.illustrationJobs().size(), 1);
        QCOMPARE(folderSnapshot(disk.folder.path()), before);
    }

    // A turn of the normal library still streaming when private mode begins is stopped, and
    // neither its scene nor anything else reaches either library afterwards.
    void aTurnRunningAtEntryWritesNothingLater()
    {
        DiskLibrary disk;
        NarratorHarness n;
        n.h.configuration.store = disk.store;
        StoryCoordinator &c = n.make({}, n.localModel);
        n.local->tokens = tokensOf(sceneReply(u"The lamp is dark."_s), 11);
        // Set before the story begins, so the reply cannot finish and the turn is still under way
        // when private mode is entered.
        n.local->stall = true;
        c.setSetup(filledSetup());
        QVERIFY(c.beginStory());
        // Waits until the turn has reached the local model. Entering earlier would test a turn
        // that had not yet started to stream.
        QTRY_VERIFY_WITH_TIMEOUT(!n.local->registries.isEmpty(), 60000);
        const QList<StoryDocument> documents = c.documents(); // the draft, saved before the turn
        // Taken after the draft was saved and before entering, so any later write, by the stopped
        // turn or by entering itself, makes the comparisons fail.
        const auto before = folderSnapshot(disk.folder.path());

        c.enterPrivateMode();
        // The stalled reply does not end by itself, so this wait succeeds only because entering
        // stops the turn. The folder is compared after the turn has ended, so that writes made
        // while stopping are caught too.
        QVERIFY(n.turnEnded());
        QVERIFY(c.documents().isEmpty());
        QCOMPARE(c.streamingNarrative(), QString());
        QCOMPARE(folderSnapshot(disk.folder.path()), before);

        c.leavePrivateMode();
        QCOMPARE(c.documents(), documents);
        QVERIFY(c.documents().first().scenes.isEmpty());
        QCOMPARE(folderSnapshot(disk.folder.path()), before);
    }
};

// Supplies main() with an application object, whose event loop the awaited tasks and the QTRY
// checks need. The .moc include that follows is required because the Q_OBJECT class is declared in
// a source file.
QTEST_MAIN(tst_StoryCoordinatorPrivateMode)
#include "tst_StoryCoordinatorPrivateMode.moc"
