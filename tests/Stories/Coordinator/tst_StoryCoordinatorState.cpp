// The coordinator's construction (the illustration queue and its start-up reclaim), the model
// lists, saving one story and the edit guard.
#include "../../Media/MediaJobFixtures.h"
#include "MediaQueueError.h"
#include "MediaQueueFileStore.h"
#include "StoryCoordinatorTestSupport.h"
#include "StoryLibraryStore.h"
#include "StoryTransferError.h"

#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A queue store that answers with the jobs given.
class ListedQueue final : public MediaQueueStoring {
public:
    explicit ListedQueue(QList<MediaImageJob> jobs)
        : m_jobs(std::move(jobs))
    {}
    QList<MediaImageJob> load() override { return m_jobs; }
    // Replaces the whole list, so a later load returns what was last saved and not the jobs given
    // at construction.
    void save(const QList<MediaImageJob> &jobs) override { m_jobs = jobs; }

private:
    QList<MediaImageJob> m_jobs;
};

// Builds one job in the given state, with the other arguments bending a single condition each.
// nextRequest counts from 0: in the rows below, 1 is the second request and 2 is already past the
// last one.
MediaImageJob illustration(MediaJobState state, std::int64_t nextRequest = 0, bool abandoned = false,
                           bool withModel = true, bool withResult = false)
{
    MediaImageJob job = sampleJob(2, 1, state);
    if (withModel)
        job.model = modelOf(u"runware:runware:100@1"_s, ModelCapability::images);
    job.nextRequest = nextRequest;
    // Written only when asked for, so an ordinary job keeps whatever sampleJob put there.
    if (abandoned)
        job.trackingAbandoned = true;
    // The result reuses the first id the job already holds for its first request, so sampleJob
    // must supply at least one request with one result id.
    if (withResult)
        job.results.append(MediaImageResult{job.resultIDs.at(0).at(0), std::nullopt, std::nullopt, std::nullopt});
    return job;
}

// The store works inside the given root, so the temporary folder behind it has to outlive the
// store. The tests ensure this by declaring the folder before the harness, which is then destroyed
// first.
std::shared_ptr<StoryLibraryStore> diskLibrary(const QString &root)
{
    StoryLibraryStore::Configuration configuration;
    configuration.rootDirectory = root;
    return std::make_shared<StoryLibraryStore>(configuration);
}

} // namespace

// Each slot makes its own harness, so no state passes from one test to the next. Queue stores,
// providers and saved settings go in before make() or loaded(), because the coordinator picks its
// queue store, loads it and takes cloud places back while it is being constructed.
class tst_StoryCoordinatorState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshCoordinator()
    {
        CoordinatorHarness harness;
        // Neither unsent nor failed jobs take a cloud place at start-up (see slotReclaim_data), so
        // the list is expected back exactly as saved.
        const QList<MediaImageJob> saved{illustration(MediaJobState::unsent), illustration(MediaJobState::failed)};
        harness.configuration.illustrationQueueStore = std::make_shared<ListedQueue>(saved);
        StoryCoordinator &coordinator = harness.make();
        const StorySetupDraft setup = coordinator.setup();
        QCOMPARE(setup.tone, u"Adventure"_s);
        QVERIFY(setup.title.isEmpty());
        QVERIFY(setup.premise.isEmpty());
        // "Automatic" is the label before any refresh has run. After a refresh that leaves no
        // usable choice it reads "No model available", as savedModelNoLongerListed checks.
        QCOMPARE(setup.textModelLabel, u"Automatic"_s);
        QCOMPARE(setup.imageModelLabel, u"Automatic"_s);
        QVERIFY(setup.generatesImages);
        QVERIFY(coordinator.textModels().isEmpty());
        QVERIFY(coordinator.imageModels().isEmpty());
        QVERIFY(coordinator.documents().isEmpty());
        QVERIFY(!coordinator.selectedStoryID());
        QVERIFY(!coordinator.errorMessage());
        QVERIFY(coordinator.illustrationQueueReadable());
        QCOMPARE(coordinator.illustrationJobs(), saved);
        QVERIFY(coordinator.isIdle());
        // Both revisions are identifiers that callers may hold on to. Starting them apart means
        // one cannot be mistaken for the other.
        QVERIFY(coordinator.workspaceRevision() != coordinator.illustrationOwnerRevision());
    }

    // The queue file sits beside an on-disk library, except under the test harness; any
    // other library keeps its queue in memory.
    void queueStoreChoice_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<bool>("underTests");
        QTest::addColumn<bool>("writesFile");
        QTest::newRow("on-disk library") << true << false << true;
        QTest::newRow("on-disk library under the harness") << true << true << false;
        QTest::newRow("in-memory library") << false << false << false;
    }
    void queueStoreChoice()
    {
        QFETCH(bool, onDisk);
        QFETCH(bool, underTests);
        QFETCH(bool, writesFile);
        QTemporaryDir folder;
        CoordinatorHarness harness;
        if (onDisk)
            harness.configuration.store = diskLibrary(folder.filePath(u"Stories"_s));
        // Set in every row, so the harness's own default plays no part in the outcome.
        harness.configuration.isRunningUnderTests = underTests;
        StoryCoordinator &coordinator = harness.make();
        // Casting a pointer gives null for any other kind of store, where casting the reference
        // would throw. The null is the answer wanted in two of the three rows.
        const auto *file = dynamic_cast<MediaQueueFileStore *>(&coordinator.illustrationQueueStore());
        QCOMPARE(file != nullptr, writesFile);
        if (file) {
            QCOMPARE(file->path(), folder.filePath(u"Stories/Media/illustration-queue.json"_s));
            // The path alone does not show that the store writes, so one job is saved and the file
            // looked for. The other branch makes the same save and expects nothing at that path.
            coordinator.illustrationQueueStore().save({illustration(MediaJobState::unsent)});
            QVERIFY(QFile::exists(file->path()));
        } else {
            coordinator.illustrationQueueStore().save({illustration(MediaJobState::unsent)});
            QVERIFY(!QFile::exists(folder.filePath(u"Stories/Media/illustration-queue.json"_s)));
        }
        // Reads as "the Stories folder exists only if a file was due". In the row with an on-disk
        // library under the harness, this also shows that setting up the library and coordinator
        // leaves no folder behind.
        QVERIFY(!QFile::exists(folder.filePath(u"Stories"_s)) || writesFile);
    }

    // A queue file that cannot be read is shown, kept byte for byte, and never written over.
    void corruptQueueFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"Stories/Media/illustration-queue.json"_s);
        QVERIFY(QDir().mkpath(folder.filePath(u"Stories/Media"_s)));
        // mkpath leaves the mode to the process umask. Setting owner-only access on both folders
        // gives the store the same permissions on every machine.
        QFile::setPermissions(folder.filePath(u"Stories"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(folder.filePath(u"Stories/Media"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Valid JSON up to the point where it stops, just after "id":, as if a write had been cut
        // short. It has to be on disk before make(), since the queue is loaded during
        // construction.
        const QByteArray damaged = "{\"version\":1,\"jobs\":[{\"id\":";
        QVERIFY(writeBytes(path, damaged));
        CoordinatorHarness harness;
        harness.configuration.store = diskLibrary(folder.filePath(u"Stories"_s));
        // With this flag true an on-disk library gets no queue file, so the damaged one would
        // never be read.
        harness.configuration.isRunningUnderTests = false;
        StoryCoordinator &coordinator = harness.make();
        QVERIFY(!coordinator.illustrationQueueReadable());
        QCOMPARE(coordinator.errorMessage(), MediaQueueError(MediaQueueError::Case::damaged).message());
        QVERIFY(coordinator.illustrationJobs().isEmpty());
        QVERIFY(harness.scheduler.jobs().isEmpty());
        // Even an empty list is refused, since saving it would replace the unreadable jobs with
        // nothing. The bytes are compared after this attempt, so they are shown to survive both
        // the load and the save.
        QVERIFY_THROWS_EXCEPTION(MediaQueueError, coordinator.illustrationQueueStore().save({}));
        QCOMPARE(fileBytes(path), damaged);
    }

    // Only illustrations that may be running remotely take a cloud place back at start-up.
    void slotReclaim_data()
    {
        // A place is expected when the state is accepted, submitting, ambiguous or completed with
        // a result. The last three rows start from accepted, which would reserve, and each breaks
        // one further condition: a request still in range, tracking not abandoned, a model
        // present.
        QTest::addColumn<MediaImageJob>("job");
        QTest::addColumn<bool>("reserves");
        QTest::newRow("accepted") << illustration(MediaJobState::accepted) << true;
        QTest::newRow("submitting") << illustration(MediaJobState::submitting) << true;
        QTest::newRow("ambiguous, second request") << illustration(MediaJobState::ambiguous, 1) << true;
        QTest::newRow("completed with a result")
            << illustration(MediaJobState::completed, 0, false, true, true) << true;
        QTest::newRow("unsent") << illustration(MediaJobState::unsent) << false;
        QTest::newRow("failed") << illustration(MediaJobState::failed) << false;
        QTest::newRow("accepted past its last request") << illustration(MediaJobState::accepted, 2) << false;
        QTest::newRow("accepted, abandoned") << illustration(MediaJobState::accepted, 0, true) << false;
        QTest::newRow("accepted without a model") << illustration(MediaJobState::accepted, 0, false, false) << false;
    }
    void slotReclaim()
    {
        QFETCH(MediaImageJob, job);
        QFETCH(bool, reserves);
        CoordinatorHarness harness;
        harness.configuration.illustrationQueueStore = std::make_shared<ListedQueue>(QList{job});
        harness.make();
        // Lets work posted to the event loop during construction run before the scheduler is read.
        // Without it, a row expecting no place could pass merely by looking too early.
        QCoreApplication::processEvents();
        const QHash<QUuid, ProviderID> places = harness.scheduler.jobs();
        // The whole map is compared, so exactly one place may be held, under the task id of the
        // next request: with nextRequest 1 the key is taskIDs.at(1). The lookup happens only in
        // reserving rows, so the row with nextRequest 2 never indexes past the end.
        if (reserves)
            QCOMPARE(places, (QHash<QUuid, ProviderID>{{job.taskIDs.at(job.nextRequest), ProviderID::runware}}));
        else
            QVERIFY(places.isEmpty());
    }

    // The first local bridge image model is chosen before cloud ones listed ahead of it; the
    // first narrator model is chosen; both labels follow.
    void refreshChoosesDefaults()
    {
        CoordinatorHarness harness;
        harness.useProviders({{ProviderID::gemini,
                               {modelOf(u"gemini:imagen"_s, ModelCapability::images),
                                modelOf(u"gemini:flash"_s, ModelCapability::chat)}},
                              {ProviderID::localKelvo,
                               {modelOf(u"localKelvo:flux"_s, ModelCapability::images, u"Flux"_s),
                                modelOf(u"localKelvo:llama"_s, ModelCapability::chat, u"Llama"_s)}}});
        StoryCoordinator &coordinator = harness.make();
        await(coordinator.refreshModels(false));
        // Fixes the premise of the next check: the cloud model really is first in the list, so
        // choosing flux cannot be a matter of order.
        QCOMPARE(coordinator.imageModels().first().id, ModelID(u"gemini:imagen"_s));
        QCOMPARE(coordinator.selectedImageModelID(), ModelID(u"localKelvo:flux"_s));
        QCOMPARE(coordinator.setup().imageModelLabel, u"Flux"_s);
        QCOMPARE(coordinator.selectedTextModelID(), coordinator.textModels().first().id);
        QCOMPARE(coordinator.setup().textModelLabel, coordinator.textModels().first().displayName);
        QVERIFY(!coordinator.textAvailability().isEmpty());
        // One refresh asks the provider once, although the answer fills both the narrator and the
        // image list.
        QCOMPARE(harness.adapters[ProviderID::localKelvo]->discoverCalls, 1);
    }

    // A saved narrator model that is no longer listed stays saved and reads as unavailable.
    void savedModelNoLongerListed()
    {
        CoordinatorHarness harness;
        // Lists one chat model and no image model, so the two labels below end up the same for
        // different reasons: the saved narrator is gone, and there is no image model to choose.
        harness.useProviders({{ProviderID::localKelvo, {modelOf(u"localKelvo:llama"_s, ModelCapability::chat)}}});
        harness.settings->setSelectedStoryTextModel(ModelID(u"localKelvo:gone"_s));
        StoryCoordinator &coordinator = harness.make();
        await(coordinator.refreshModels(false));
        // The listed llama model is not put in place of the saved one. A default is chosen only
        // where nothing was saved, as in refreshChoosesDefaults.
        QCOMPARE(harness.settings->selectedStoryTextModel(), ModelID(u"localKelvo:gone"_s));
        QCOMPARE(coordinator.setup().textModelLabel, u"No model available"_s);
        QCOMPARE(coordinator.setup().imageModelLabel, u"No model available"_s);
        QVERIFY(!harness.settings->selectedStoryImageModel());
    }

    // A refresh that finds what the last one found announces nothing.
    void unchangedRefreshIsSilent()
    {
        CoordinatorHarness harness;
        harness.useProviders({{ProviderID::localKelvo,
                               {modelOf(u"localKelvo:llama"_s, ModelCapability::chat),
                                modelOf(u"localKelvo:flux"_s, ModelCapability::images)}}});
        StoryCoordinator &coordinator = harness.make();
        await(coordinator.refreshModels(false));
        // The spies are attached after the first refresh, which fills the lists and chooses
        // models, so they count only what the second one announces.
        CoordinatorFieldSpy fields(coordinator);
        QSignalSpy changed(&coordinator, &StoryWorkspaceCoordinating::changed);
        await(coordinator.refreshModels(true));
        QCOMPARE(fields.total(), 0);
        QCOMPARE(changed.size(), 0);
    }

    // A story that is not listed is stored but not listed; the revision moves all the same.
    void saveDocumentOfAnUnlistedStory()
    {
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s)});
        const QUuid revision = coordinator.workspaceRevision();
        StoryDocument other = markedStory(u"b"_s);
        // Milliseconds since the epoch, as a double to match updatedAt. The check below uses >=
        // because the save can fall within the same millisecond.
        const double before = double(QDateTime::currentMSecsSinceEpoch());
        coordinator.saveDocument(other);
        QCOMPARE(coordinator.documents().size(), 1);
        QCOMPARE(coordinator.documents().first().id, u"a"_s);
        QVERIFY(coordinator.workspaceRevision() != revision);
        // Read back from the library itself, because the coordinator's own list still holds only
        // "a".
        const QList<StoryDocument> stored = harness.library->loadStories();
        const auto b = std::find_if(stored.cbegin(), stored.cend(), [](const auto &s) { return s.id == u"b"_s; });
        QVERIFY(b != stored.cend());
        QVERIFY(b->updatedAt >= before);
    }

    // A save moves the story to the front of the library.
    void saveDocumentResorts()
    {
        CoordinatorHarness harness;
        // "old" starts last, with 1000 against 2000. Saving stamps updatedAt with the current
        // time, far above 2000, which is what carries it to the front.
        StoryCoordinator &coordinator =
            harness.loaded({markedStory(u"new"_s, {}, 2000), markedStory(u"old"_s, {}, 1000)});
        // This is a copy, so the edit reaches the coordinator only through saveDocument. The final
        // check shows that the listed story was replaced and not just moved.
        StoryDocument old = coordinator.documents().last();
        old.opening = u"A calm sea."_s;
        coordinator.saveDocument(old);
        QCOMPARE(coordinator.documents().first().id, u"old"_s);
        QCOMPARE(coordinator.documents().first().opening, u"A calm sea."_s);
    }

    // The guard's three refusals in their order.
    void requireEditable_data()
    {
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("refusal"); // empty: passes
        const QString stale = StoryTransferError::staleOwner().message();
        const QString busy = u"Finish generation and acknowledged cleanup before changing this story."_s;
        QTest::newRow("stale while idle") << true << false << false << stale;
        // All three grounds for refusal hold at once here, so the expected text shows that the
        // stale revision is tested first.
        QTest::newRow("stale while busy") << true << true << true << stale;
        QTest::newRow("busy") << false << true << false << busy;
        // Differs from the last row only in writable. The story is read-only in both, so the guard
        // lets it through unless the caller asks to write.
        QTest::newRow("read-only, writable") << false << false << true << u"This copy is read-only."_s;
        QTest::newRow("current and idle") << false << false << false << QString();
    }
    void requireEditable()
    {
        QFETCH(bool, stale);
        QFETCH(bool, busy);
        QFETCH(bool, writable);
        QFETCH(QString, refusal);
        CoordinatorHarness harness;
        // A read-only copy whose policy lists no reasons: no block reason, so the fallback text.
        StoryDocument story = markedStory(u"a"_s);
        story.extensions.insert(u"transferPolicy"_s, JSONValue::Object{{u"readOnly"_s, true},
                                                                       {u"profile"_s, u"other"_s},
                                                                       {u"version"_s, 2},
                                                                       {u"sourceReadOnly"_s, false}});
        StoryCoordinator &coordinator = harness.loaded({story});
        // A freshly made id cannot match the coordinator's revision, so it stands for one held
        // since before a change.
        const QUuid revision = stale ? QUuid::createUuid() : coordinator.workspaceRevision();
        harness.probe().setGenerating(busy);
        // Returning normally is right only for the row with an empty refusal; otherwise QVERIFY2
        // fails and prints the refusal that did not come. An unexpected refusal in the passing row
        // fails too, because its message is compared with an empty string.
        try {
            coordinator.requireEditable(revision, writable);
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
        } catch (const StoryTransferError &error) {
            // For the read-only row the table's text is only a key, exchanged here for the message
            // this story produces. The comparison is exact, so the trailing space counts.
            const QString expected = refusal == u"This copy is read-only."_s
                                         ? u"Continuation paused by an earlier compatibility check. Recheck with "
                                           "this version. "_s
                                         : refusal;
            QCOMPARE(error.message(), expected);
        }
    }

    // Both caches answer an equal document without running its checks again.
    void cachesKeyedByDocument()
    {
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.make();
        const StoryDocument story = markedStory(u"a"_s);
        QVERIFY(coordinator.mechanicsState(story));
        coordinator.compatibilityReport(story);
        // A separate object with equal contents, so a cache keyed by address would run the checks
        // again and push the counts to 2.
        StoryDocument equal = story;
        QVERIFY(coordinator.mechanicsState(equal));
        coordinator.compatibilityReport(equal);
        QCOMPARE(harness.checks->mechanicsCalls.load(), 1);
        QCOMPARE(harness.checks->continuationCalls.load(), 1);
        // One changed field makes the document unequal to the cached one, which raises the
        // continuation count from 1 to 2.
        equal.opening = u"Changed."_s;
        coordinator.compatibilityReport(equal);
        QCOMPARE(harness.checks->continuationCalls.load(), 2);
        // A failed replay is not cached.
        const StoryDocument failing = markedStory(u"f"_s, {{replayFailsMarker, true}});
        QVERIFY(!coordinator.mechanicsState(failing));
        QVERIFY(!coordinator.mechanicsState(failing));
        // One call for the first story plus two for the failing one, since each failed replay runs
        // again.
        QCOMPARE(harness.checks->mechanicsCalls.load(), 3);
        coordinator.invalidateCaches();
        // This document was answered and cached just above, so only an emptied cache explains the
        // count going from 2 to 3.
        coordinator.compatibilityReport(equal);
        QCOMPARE(harness.checks->continuationCalls.load(), 3);
    }
};

// Creates the application object before any slot runs, which processEvents and the awaited
// refreshes depend on. The .moc include after it is needed because the Q_OBJECT class is defined
// in a source file and not in a header.
QTEST_MAIN(tst_StoryCoordinatorState)
#include "tst_StoryCoordinatorState.moc"
