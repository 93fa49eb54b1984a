// The illustration queue: saving it (never in private mode, never over a file that could not be
// read), the runner's job updates, the end of an illustration, recording a picture, the tracked
// jobs, and checking or abandoning a job.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "StoryIllustrationTestSupport.h"

#include "MediaQueueFileStore.h"
#include "StoryLibraryStore.h"

#include <QDirIterator>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Checks how the illustration queue is loaded, saved, updated and emptied, and how a picture is
// recorded in its story. Most tests put a job built by this helper into the harness queue before
// make(), since the coordinator has read the queue by the time make() returns. They then compare
// the coordinator's jobs with the stored ones, so that a refused or failed change must leave both
// as they were. Tests about bytes on disk use real stores in a temporary folder instead.
MediaImageJob trackedIllustrationJob(const ModelDescriptor &model, const QString &storyID, const QString &scene,
                                     MediaJobState state, bool abandoned = false, bool withResult = false)
{
    ImageGenerationRequest request;
    request.model = model.id.modelIdentifier();
    request.prompt = u"A queued picture"_s;
    request.size = u"1024x1024"_s;
    request.steps = 8;
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::provider(model.id);
    recipe.imageCount = 1;
    MediaImageJob job = MediaImageJob::capture(recipe, model, model.displayName, {request});
    job.ownerStoryID = storyID;
    job.ownerSceneID = scene;
    job.state = state;
    if (abandoned)
        job.trackingAbandoned = true;
    // The job is captured from one request for one image, so the first id of the first list is the
    // only one a result can carry.
    if (withResult)
        job.results = {MediaImageResult{job.resultIDs.first().first(), std::nullopt, pngImage(2, 2), u"image/png"_s}};
    return job;
}

// Every file under `folder` with its bytes.
QMap<QString, QByteArray> illustrationFolderSnapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden files and subfolders count too, so a leftover temporary file would show up in a
    // comparison.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are full paths and values are contents: an added, removed or altered file makes two
        // snapshots differ, while a rewrite with the same bytes or a new empty folder does not.
        files.insert(path, readFile(path));
    }
    return files;
}

} // namespace

class tst_StoryIllustrationQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A private illustration, its job updates, a check and an abandon leave the data folder as it
    // was, byte for byte; the picture lands in the in-memory store.
    void privateModeWritesNothing()
    {
        QTemporaryDir folder;
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = folder.filePath(u"Stories"_s);
        auto disk = std::make_shared<StoryLibraryStore>(configuration);
        disk->save(illustratedStory(u"s1"_s));
        IllustrationHarness bench;
        bench.h.configuration.store = disk;
        bench.h.configuration.illustrationQueueStore =
            std::make_shared<MediaQueueFileStore>(folder.filePath(u"Stories/Media/illustration-queue.json"_s));
        StoryCoordinator &c = bench.make({}, bench.cloudModel);
        // make() was given no stories, so the coordinator has to load the one saved on disk before
        // it can illustrate it.
        await(c.loadLibrary());
        c.illustrateLatestScene(); // one normal illustration, so the queue file exists
        QVERIFY(bench.idle());
        QVERIFY(QFile::exists(folder.filePath(u"Stories/Media/illustration-queue.json"_s)));
        // Taken once the normal illustration has finished, so the story, its picture and the queue
        // file are all present and a private write to any of them would be seen.
        const QMap<QString, QByteArray> before = illustrationFolderSnapshot(folder.path());

        auto memory = pictureKeepingLibrary();
        // The in-memory store starts with the same stories, so the private illustrations have a
        // story to save into.
        for (const StoryDocument &story : c.documents())
            memory->save(story);
        bench.probe().enterPrivateMode(memory);
        c.illustrateScene(u"s1"_s, sceneA, true);
        QVERIFY(bench.idle());
        const std::optional<QString> image = bench.imageOf(sceneA);
        // The in-memory store can return data for this reference, which shows where the picture
        // went.
        QVERIFY(image && memory->mediaData(*image));

        // From here the cloud backend accepts a request without delivering, so the run ends with a
        // tracked job and no picture. The abandon and the check below need such a job.
        bench.cloud->acceptOnly = true;
        c.illustrateScene(u"s1"_s, sceneB, true);
        QVERIFY(bench.idle());
        QCOMPARE(c.trackedIllustrationJobs().size(), 1);
        const QUuid job = c.trackedIllustrationJobs().first().id;
        c.abandonIllustrationTracking(job);
        // Abandoning marks the job but keeps it in the list, so it can still be checked.
        QCOMPARE(c.illustrationJobs().first().trackingAbandoned, true);
        c.checkIllustrationResult(job);
        QVERIFY(bench.idle());
        // Compared after the last action, so the two illustrations, the abandon and the check are
        // all covered by one comparison.
        QCOMPARE(illustrationFolderSnapshot(folder.path()), before);
    }

    // Once the queue could not be read it stays so: every save throws, nothing is written, and
    // the file is left as it was.
    void unreadableQueueIsNeverWritten()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"Media/illustration-queue.json"_s);
        // Truncated JSON: the file exists but cannot be parsed, which differs from having no queue
        // file at all.
        writeFile(path, "{\"broken\":");
        IllustrationHarness bench;
        bench.h.configuration.illustrationQueueStore = std::make_shared<MediaQueueFileStore>(path);
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        QVERIFY(!c.illustrationQueueReadable());
        // The list is empty although the file is not. Saving that empty list would wipe out
        // whatever the file still holds, which is why saves have to throw.
        QVERIFY(c.illustrationJobs().isEmpty());
        const QString damaged = MediaQueueError(MediaQueueError::Case::damaged).message();
        bool threw = false;
        try {
            c.saveIllustrationQueue();
        } catch (const MediaQueueError &error) {
            threw = error.errorCase() == MediaQueueError::Case::damaged;
        }
        QVERIFY(threw);
        // Starting an illustration meets the same refusal, and here it reaches the user as a
        // message instead of an exception.
        c.illustrateLatestScene();
        QCOMPARE(c.errorMessage(), damaged);
        QCOMPARE(readFile(path), QByteArray("{\"broken\":"));
    }

    // Each row sets at most one obstacle, so the type of the error tells which one was met.
    void jobUpdates_data()
    {
        QTest::addColumn<bool>("staleOwner");
        QTest::addColumn<bool>("unknownJob");
        QTest::addColumn<bool>("saveFails");
        QTest::newRow("current owner") << false << false << false;
        QTest::newRow("owner changed") << true << false << false;
        QTest::newRow("job no longer queued") << false << true << false;
        QTest::newRow("save fails") << false << false << true;
    }
    void jobUpdates()
    {
        QFETCH(bool, staleOwner);
        QFETCH(bool, unknownJob);
        QFETCH(bool, saveFails);
        IllustrationHarness bench;
        const MediaImageJob queued =
            trackedIllustrationJob(bench.cloudDescriptor, u"s1"_s, sceneB, MediaJobState::unsent);
        bench.queue->stored = {queued};
        StoryCoordinator &c = bench.make();
        // Read before the revision is renewed, so in the stale row the update carries an owner
        // that is no longer current.
        const QUuid owner = c.illustrationOwnerRevision();
        if (staleOwner)
            bench.probe().renewOwnerRevision();
        // Set after make(), so the one failing save is the update's own.
        bench.queue->failingSaves = saveFails ? 1 : 0;
        // Same id as the queued job and only a new state, so an accepted update replaces the
        // entry. With a fresh id, nothing in the queue matches.
        MediaImageJob update = queued;
        update.state = MediaJobState::submitting;
        if (unknownJob)
            update.id = QUuid::createUuid();

        std::exception_ptr error;
        try {
            c.recordIllustrationJobUpdate(update, owner);
        } catch (...) {
            error = std::current_exception();
        }
        // For "job no longer queued" this gives refused = true: a CancelledError is expected, no
        // MediaQueueError, and both lists still hold the queued job. For "save fails" the two
        // error checks swap.
        const bool refused = staleOwner || unknownJob || saveFails;
        QCOMPARE(bool(error), refused);
        QCOMPARE(error && holdsError<CancelledError>(error), staleOwner || unknownJob);
        QCOMPARE(error && holdsError<MediaQueueError>(error), saveFails);
        // Memory and store are compared with the same value: when the save throws, the new state
        // must not remain in memory either.
        QCOMPARE(c.illustrationJobs(), QList<MediaImageJob>{refused ? queued : update});
        QCOMPARE(bench.queue->stored, QList<MediaImageJob>{refused ? queued : update});
    }

    void finishingAnotherIllustrationChangesNothing()
    {
        IllustrationHarness bench;
        // Held renders do not finish, so scene A stays running while scene B waits as the pending
        // illustration.
        bench.local->hold = true;
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.localModel);
        c.illustrateScene(u"s1"_s, sceneA, true);
        c.illustrateScene(u"s1"_s, sceneB, true);
        const std::optional<QUuid> running = bench.probe().generationID();
        QVERIFY(running);
        // An id that is not the running one must be ignored; otherwise a late finish from an old
        // run would end the current one.
        c.finishIllustration(QUuid::createUuid());
        QVERIFY(c.isGeneratingImage());
        QVERIFY(bench.probe().hasTask());
        QCOMPARE(bench.probe().generationID(), running);
        QVERIFY(c.pendingIllustration());

        // With the right id, the same call ends the run, takes the waiting request and starts it,
        // so nothing is pending afterwards.
        c.finishIllustration(*running);
        QVERIFY(c.pendingIllustration() == std::nullopt);
        QCOMPARE(c.illustratingSceneID(), sceneB); // the waiting one started at once
        // The successor gets its own id, which is how a late end of the first run can be told
        // apart from it.
        QVERIFY(bench.probe().generationID() != running);
        // The first render, ended from outside, ends its run without touching its successor.
        QTRY_COMPARE(bench.local->requests.size(), 2);
        bench.local->requests.first().cancellation->cancel();
        // Gives the cancelled run time to unwind; without this the checks below would pass before
        // it had done anything.
        QTest::qWait(10);
        QVERIFY(c.isGeneratingImage());
        QCOMPARE(c.illustratingSceneID(), sceneB);
    }

    // The table covers a scene with no earlier picture, one whose earlier picture must be handed
    // back, and three failures. An empty string in "previousImage" or "returned" means none.
    void recordingAPicture_data()
    {
        QTest::addColumn<QString>("previousImage");
        QTest::addColumn<QString>("storyID");
        QTest::addColumn<QString>("sceneID");
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<QString>("returned"); // empty: none
        QTest::addColumn<bool>("throws");
        const QString reference = u"private-story-media:6F0C0C4A-0000-4000-8000-000000000001"_s;
        QTest::newRow("scene without an image") << QString() << u"s1"_s << sceneB << false << QString() << false;
        QTest::newRow("private reference comes back as a URL")
            << reference << u"s1"_s << sceneB << false << reference << false;
        QTest::newRow("story gone") << QString() << u"gone"_s << sceneB << false << QString() << true;
        QTest::newRow("scene gone") << QString() << u"s1"_s << u"scene-Z"_s << false << QString() << true;
        QTest::newRow("story cannot be saved") << QString() << u"s1"_s << sceneB << true << QString() << true;
    }
    void recordingAPicture()
    {
        QFETCH(QString, previousImage);
        QFETCH(QString, storyID);
        QFETCH(QString, sceneID);
        QFETCH(bool, saveFails);
        QFETCH(QString, returned);
        QFETCH(bool, throws);
        IllustrationHarness bench;
        StoryDocument story = illustratedStory(u"s1"_s);
        if (!previousImage.isEmpty())
            story.scenes.last().image = previousImage;
        StoryCoordinator &c = bench.make({story});
        const QList<StoryDocument> before = c.documents();
        // Set after make(), so only the save that records the picture can be refused.
        bench.store->refusesSaves = saveFails;
        const QUrl location(u"private-story-media:6F0C0C4A-0000-4000-8000-000000000002"_s);
        std::optional<QUrl> previous;
        std::exception_ptr error;
        try {
            previous = test::await(c.storeIllustrationResult(location, storyID, sceneID, bench.store));
        } catch (...) {
            error = std::current_exception();
        }
        QCOMPARE(bool(error), throws);
        if (throws) {
            // The three failing rows expect one message: a missing story, a missing scene and a
            // refused save all report the requested story as not found.
            QCOMPARE(tessary::errorMessage(error), StoryDocumentError::storyNotFound(storyID).message());
            // After a refused save the scene must not keep the new picture in memory, so the
            // documents are compared whole.
            QCOMPARE(c.documents(), before);
            return;
        }
        // The caller gets the replaced picture's URL back. In the row with a reference, the ...001
        // picture is returned while the scene now names ...002.
        QCOMPARE(previous, returned.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(returned)));
        QCOMPARE(bench.imageOf(sceneB), location.toString());
        // Strictly later than before, so recording a picture counts as a change to the story.
        QVERIFY(bench.story().updatedAt > story.updatedAt);
        // The library must hold the same story as memory, including the new date.
        QCOMPARE(bench.h.library->loadStories().first(), bench.story());
    }

    // On disk the scene records the picture's plain path, and the next picture replaces it.
    void onDiskPictureIsAPlainPath()
    {
        QTemporaryDir folder;
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = folder.filePath(u"Stories"_s);
        auto disk = std::make_shared<StoryLibraryStore>(configuration);
        disk->save(illustratedStory(u"s1"_s));
        IllustrationHarness bench;
        bench.h.configuration.store = disk;
        StoryCoordinator &c = bench.make({}, bench.localModel);
        await(c.loadLibrary());
        c.illustrateLatestScene();
        QVERIFY(bench.idle());
        const std::optional<QString> first = bench.imageOf(sceneB);
        QVERIFY(first);
        QVERIFY(!first->startsWith(u"file:"_s));
        QVERIFY(QFileInfo(*first).isAbsolute());
        // The local backend's default picture is expected byte for byte, so it was stored without
        // re-encoding.
        QCOMPARE(readFile(*first), *pictureOf(0xff884422).data);

        // Another colour gives the second render different bytes from the first.
        bench.local->events = {ImageGenerationEvent::completed({pictureOf(0xff0000ff)})};
        c.illustrateLatestScene();
        QVERIFY(bench.idle());
        const std::optional<QString> second = bench.imageOf(sceneB);
        // The new picture gets its own file, so removing the old one cannot take the new one with
        // it.
        QVERIFY(second && *second != *first);
        disk->waitForWrites(); // the replaced picture's removal, asked after the save
        QVERIFY(!QFile::exists(*first));
        // Read back from the store, so the saved scene is known to name the surviving file and not
        // the removed one.
        QCOMPARE(disk->loadStories().first().scenes.last().image, second);
    }

    // Unsent, submitting, accepted and ambiguous jobs are tracked, and the abandon mark does not
    // change that. Completed, failed and cancelled ones are not, unless results are still held.
    // The state travels as an int and is cast back in the test.
    void trackedJobs_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("abandoned");
        QTest::addColumn<bool>("withResult");
        QTest::addColumn<bool>("tracked");
        QTest::newRow("unsent") << int(MediaJobState::unsent) << false << false << true;
        QTest::newRow("submitting") << int(MediaJobState::submitting) << false << false << true;
        QTest::newRow("accepted and abandoned") << int(MediaJobState::accepted) << true << false << true;
        QTest::newRow("ambiguous") << int(MediaJobState::ambiguous) << false << false << true;
        QTest::newRow("completed without results") << int(MediaJobState::completed) << false << false << false;
        // Results still held keep a finished job tracked; the next row has the same state without
        // them and drops out.
        QTest::newRow("failed holding results") << int(MediaJobState::failed) << false << true << true;
        QTest::newRow("failed") << int(MediaJobState::failed) << false << false << false;
        QTest::newRow("cancelled before submission")
            << int(MediaJobState::cancelledBeforeSubmission) << false << false << false;
    }
    void trackedJobs()
    {
        QFETCH(int, state);
        QFETCH(bool, abandoned);
        QFETCH(bool, withResult);
        QFETCH(bool, tracked);
        IllustrationHarness bench;
        const MediaImageJob job =
            trackedIllustrationJob(bench.cloudDescriptor, u"s1"_s, sceneB, MediaJobState(state), abandoned, withResult);
        bench.queue->stored = {job};
        StoryCoordinator &c = bench.make();
        QCOMPARE(c.trackedIllustrationJobs().size(), tracked ? 1 : 0);
    }

    void checkAndAbandonWaitForTheRunningIllustration()
    {
        IllustrationHarness bench;
        // Keeps the local render open, so the calls below arrive while an illustration is running.
        bench.local->hold = true;
        // Created with the abandon mark set: a check that got through would clear it and save, and
        // the comparisons of jobs and writes would both notice.
        const MediaImageJob job =
            trackedIllustrationJob(bench.cloudDescriptor, u"s1"_s, sceneA, MediaJobState::accepted, true);
        bench.queue->stored = {job};
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.localModel);
        c.illustrateLatestScene();
        c.checkIllustrationResult(job.id);
        c.abandonIllustrationTracking(job.id);
        // An unknown id is ignored as well, without an error or a write.
        c.checkIllustrationResult(QUuid::createUuid());
        QCOMPARE(c.illustrationJobs(), QList<MediaImageJob>{job});
        QCOMPARE(bench.queue->writes.size(), 0);
        QCOMPARE(c.illustratingSceneID(), sceneB);
        // The render has to have reached the backend before release(), or there would be nothing
        // held to let go.
        QTRY_COMPARE(bench.local->requests.size(), 1);
        bench.local->release();
        QVERIFY(bench.idle());
    }

    // A check clears the abandon mark and saves; the request then ends silently when the story
    // is gone or no longer illustrated.
    void checkingAJobWhoseStoryCannotBeIllustrated_data()
    {
        QTest::addColumn<QString>("storyID");
        QTest::addColumn<bool>("illustrationsOff");
        QTest::newRow("story gone") << u"gone"_s << false;
        QTest::newRow("illustrations off") << u"s1"_s << true;
    }
    void checkingAJobWhoseStoryCannotBeIllustrated()
    {
        QFETCH(QString, storyID);
        QFETCH(bool, illustrationsOff);
        IllustrationHarness bench;
        // The job starts out abandoned, so a cleared mark can only be the work of the check.
        const MediaImageJob job =
            trackedIllustrationJob(bench.cloudDescriptor, storyID, sceneB, MediaJobState::accepted, true);
        bench.queue->stored = {job};
        JSONValue::Object markers;
        // Only this row sets the marker; in the other the story allows illustrations, but the job
        // names a story that does not exist.
        if (illustrationsOff)
            markers.insert(u"tessaryIllustrates"_s, JSONValue(false));
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s, markers)}, bench.cloudModel);
        c.checkIllustrationResult(job.id);
        // Exactly one write: the cleared mark is saved even though no illustration follows.
        QCOMPARE(bench.queue->writes.size(), 1);
        QCOMPARE(bench.queue->stored.first().trackingAbandoned, false);
        QVERIFY(!c.isGeneratingImage());
        QCOMPARE(c.errorMessage(), std::nullopt);
        // The request ends before the provider is asked for the result, so the job stays queued
        // and can be checked again.
        QCOMPARE(bench.cloud->lookUps.size(), 0);
    }

    void checkOrAbandonWhoseSaveFails_data()
    {
        QTest::addColumn<bool>("check");
        QTest::newRow("check") << true;
        QTest::newRow("abandon") << false;
    }
    void checkOrAbandonWhoseSaveFails()
    {
        QFETCH(bool, check);
        IllustrationHarness bench;
        // The mark starts as the opposite of what the action would set: a check would clear it and
        // an abandon would add it. A change that outlived the failed save would therefore show in
        // either row.
        const MediaImageJob job =
            trackedIllustrationJob(bench.cloudDescriptor, u"s1"_s, sceneB, MediaJobState::accepted, check);
        bench.queue->stored = {job};
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        // An abandoned job holds no scheduler place and any other accepted job does. In the check
        // row the job is abandoned, so contains() is false and check is true; in the abandon row
        // it is the other way round.
        QVERIFY(bench.h.scheduler.jobs().contains(job.taskIDs.first()) != check);
        // Set after make(), so the failure hits the save made by the check or the abandon.
        bench.queue->failingSaves = 1;
        if (check)
            c.checkIllustrationResult(job.id);
        else
            c.abandonIllustrationTracking(job.id);
        const QString message = MediaQueueError(MediaQueueError::Case::saveFailed).message();
        QCOMPARE(c.errorMessage(), message);
        // The illustration's own error carries the same text as the coordinator's general message.
        QCOMPARE(bench.probe().illustrationError(), message);
        // The list still equals the original job, so the mark was put back after the save failed.
        QCOMPARE(c.illustrationJobs(), QList<MediaImageJob>{job});
        QVERIFY(!c.isGeneratingImage());
        // Runs whatever the action may have queued on the event loop, so a place taken or released
        // late would be seen by the next check.
        QCoreApplication::processEvents();
        // An abandon that could not be saved frees no place.
        QVERIFY(bench.h.scheduler.jobs().contains(job.taskIDs.first()) != check);
    }
};

QTEST_MAIN(tst_StoryIllustrationQueue)
#include "tst_StoryIllustrationQueue.moc"
