/*
 * Drives an image workspace in and out of private mode and checks that normal work is set aside,
 * kept off the screen and put back. PrivateBench supplies the workspace and records the runs it
 * starts, so a test can inspect requests and cancellation without real rendering. A typical test
 * fills the normal queue, gallery or form, enters private mode, works there, leaves, and compares
 * the result with what it noted beforehand. One test also compares the store files on disk, which
 * private work must leave untouched.
 */
#include "ImageQueueTestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QImage>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The part before the first colon matches the provider that providerWorkspace registers the model
// under, so these strings and the ProviderID values there have to change together.
const QString privateCloudModelID = u"runware:runware:100@1"_s;
const QString privateLocalModelID = u"localKelvo:flux2-klein"_s;
// Compared word for word with the model's error message, so a change of wording in the workspace
// has to be repeated here.
const QString stopNotConfirmedText = u"The renderer has not confirmed that it stopped. Queued batches are kept. "
                                     u"Choose Retry Stop Current Batch before continuing."_s;

// The buffer writes straight into bytes, so the returned array holds the finished PNG once save
// has run. The colour is what makes one test image differ from another.
QByteArray privatePNG(QColor colour)
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ImageGalleryEntry privateBenchEntry(QColor colour, const QString &prompt)
{
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::provider(ModelID(privateCloudModelID));
    recipe.prompt = prompt;
    recipe.steps = 4;
    recipe.size = u"1024x1024"_s;
    recipe.guidance = 3;
    recipe.imageCount = 1;
    return ImageGalleryEntry{pngImage(privatePNG(colour)), recipe};
}

// Every file under a folder: its path, size, modification time and content.
QMap<QString, QString> folderSnapshot(const QString &root)
{
    // QMap sorts by key, so two snapshots compare equal whatever order the directory iterator
    // used.
    QMap<QString, QString> files;
    // Hidden and system files are included so that a stray dot file written by a store shows up as
    // a difference too.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QFile file(it.filePath());
        file.open(QIODevice::ReadOnly);
        const QFileInfo info = it.fileInfo();
        // The hash catches changed content and the time catches a file that was rewritten with the
        // same bytes. Keys are relative to root, which keeps them readable and lets a test name a
        // file such as image-queue.json.
        files.insert(
            QDir(root).relativeFilePath(it.filePath()),
            QString::number(info.size()) + u' ' + QString::number(info.lastModified().toMSecsSinceEpoch()) + u' '
                + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
    }
    return files;
}

// Keeps order and duplicates, so comparing two id lists also checks the sequence. Jobs are reduced
// to ids where their state may have changed on the way.
QList<QUuid> idsIn(const QList<MediaImageJob> &jobs)
{
    QList<QUuid> ids;
    for (const MediaImageJob &job : jobs)
        ids << job.id;
    return ids;
}

QList<QUuid> idsIn(const QList<GeneratedImage> &images)
{
    QList<QUuid> ids;
    for (const GeneratedImage &image : images)
        ids << image.id;
    return ids;
}

// Holds the harness and the run recorder for one test. The recorder has to be in the configuration
// before harness.make() runs, which is why both builders fill the configuration first and make the
// model last; a test that brings its own stores must set them before calling a builder.
struct PrivateBench {
    WorkspaceHarness harness;
    RecordedRuns runs;

    ImageGenerationViewModel &bridgeWorkspace()
    {
        harness.configuration.runs = runs.runs();
        ImageGenerationViewModel &model = harness.make();
        model.setModels({readyBridgeModel(u"flux2-klein"_s)});
        model.setSelectedModelID(u"flux2-klein"_s);
        model.setPrompt(u"A lighthouse at dusk"_s);
        return model;
    }

    // Offers one cloud and one local model, so a test can fill both lanes. The providers are
    // registered before the router is built from the registry. The cloud model is selected through
    // selectProviderModel, which also makes it the stored default that later tests expect.
    ImageGenerationViewModel &providerWorkspace()
    {
        ImageModelOptions cloudOptions;
        cloudOptions.supportedSizes = {u"1024x1024"_s, u"768x768"_s};
        const ModelDescriptor cloud = imageModel(privateCloudModelID, cloudOptions);
        const ModelDescriptor local = imageModel(privateLocalModelID, readyLocalOptions());
        harness.useProviders({{ProviderID::runware, {cloud}}, {ProviderID::localKelvo, {local}}});
        harness.configuration.providerRouter = queueRouter(harness.registry);
        harness.configuration.runs = runs.runs();
        ImageGenerationViewModel &model = harness.make();
        model.setProviderModels({cloud, local});
        model.selectProviderModel(ModelID(privateCloudModelID));
        model.setPrompt(u"A lighthouse at dusk"_s);
        return model;
    }
};

} // namespace

// Every slot builds its own bench, so no queue, gallery or setting carries over from one test to
// the next.
class tst_ImagePrivateMode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Follows five normal batches and two private ones through entry and exit, with file-backed
    // stores so that the disk can be checked too.
    void workInEveryLaneIsSetAsideAndComesBackPaused()
    {
        QTemporaryDir folder;
        const QString galleryRoot = folder.filePath(u"Gallery"_s);
        // The trash callback fails the test if it is called, so deleting an image in the private
        // session must not reach the stored gallery.
        auto gallery = std::make_shared<ImageGalleryFileStore>(
            galleryRoot, LocalDataTrash{[](const QString &) { QFAIL("nothing is erased here"); }});
        const QList<ImageGalleryEntry> stored{privateBenchEntry(Qt::red, u"A heron"_s),
                                              privateBenchEntry(Qt::blue, u"A fox"_s)};
        gallery->save(stored);
        auto queue = std::make_shared<MediaQueueFileStore>(folder.filePath(u"image-queue.json"_s));
        PrivateBench bench;
        // Both stores go in before providerWorkspace, because that call makes the model from this
        // configuration.
        bench.harness.configuration.galleryStore = gallery;
        bench.harness.configuration.queueStore = queue;
        ImageGenerationViewModel &model = bench.providerWorkspace();

        // Two cloud tasks, a running local render and two local batches waiting behind it.
        model.generate();
        model.generate();
        model.selectProviderModel(ModelID(privateLocalModelID));
        model.generate();
        model.generate();
        model.generate();
        QCOMPARE(model.cloudMediaTasks().size(), 2);
        // Three local batches were requested but one started: the local lane renders one at a
        // time, and the other two become the queued rows counted next. The cloud batches did not
        // wait for each other.
        QCOMPARE(bench.runs.routerBatches.size(), 1);
        QCOMPARE(model.queuedImages().size(), 2);
        // The cloud runs have their tasks accepted by the provider.
        for (MediaImageJob job : bench.runs.cloudJobs) {
            job.state = MediaJobState::accepted;
            model.storeJobProgress(job, model.mediaOwnerRevision());
        }
        // The queue is in order of creation: two cloud jobs at 0 and 1, the local render at 2, the
        // waiting local batches at 3 and 4. The removeAt(2) further down relies on the same order.
        const QUuid renderingJob = model.queueJobs().at(2).id;
        model.setSeed(u"42"_s);
        // Taken after the local model and the seed are set, so the form to be restored differs
        // from the one the workspace started with.
        const ImageGenerationFormSnapshot form = model.formSnapshot();
        const std::optional<ModelID> storedDefault = bench.harness.settings->selectedImageModel();
        QCOMPARE(storedDefault, ModelID(privateLocalModelID));
        const QList<MediaImageJob> normalQueue = model.queueJobs();
        // A copy, so positions 0 and 1 still mean the two normal cloud runs after the private
        // session has started runs of its own.
        const QList<CancellationToken> normalTokens = bench.runs.tokens;
        // The baseline must be taken after the last normal change and before entry; otherwise a
        // legitimate queue write would look like a leak from the private session.
        const QMap<QString, QString> before = folderSnapshot(folder.path());

        model.enterPrivateMode();
        // The cloud waits end, and the render is asked to stop through its shared cancellation.
        QVERIFY(normalTokens.at(0).isCancelled());
        QVERIFY(normalTokens.at(1).isCancelled());
        QVERIFY(bench.runs.routerBatches.first().first().cancellation->isCancelled());
        QVERIFY(model.savedGalleryState());
        // The history is read on entry, so all of it is set aside once the read is in.
        QVERIFY(settleHistory(model));
        QCOMPARE(model.savedGalleryState()->images.size(), 2);
        QCOMPARE(model.savedGalleryState()->form, form);
        QVERIFY(model.generatedImages().isEmpty());
        QVERIFY(model.queueJobs().isEmpty());
        QVERIFY(model.queuedImages().isEmpty());
        QVERIFY(model.cloudMediaTasks().isEmpty());
        // The render's stop is confirmed (it had no bridge job yet); its job is forgotten.
        QTRY_VERIFY(!model.isStoppingBatch());
        // The confirmation arrives through the event loop, hence the polling just above. The lane
        // has to be free here, or the private local render below would wait instead of starting.
        QVERIFY(!model.isGenerating());
        // Five normal jobs minus the stopped render leaves four set aside: both cloud jobs and
        // both waiting batches, in their old order.
        QList<QUuid> setAside = idsIn(normalQueue);
        setAside.removeOne(renderingJob);
        QCOMPARE(idsIn(*model.savedQueueJobs()), setAside);

        // Private work: the form changes, a cloud batch is in flight with a result, a local
        // render runs ephemerally, images are deleted, the history is cleared and saved.
        model.selectProviderModel(ModelID(privateCloudModelID));
        model.setPrompt(u"A private prompt"_s);
        model.generate();
        QCOMPARE(bench.runs.cloudJobs.size(), 3);
        MediaImageJob privateJob = bench.runs.cloudJobs.last();
        // The check on detached tasks at the end indexes into taskIDs, so the list must not be
        // empty.
        QVERIFY(!privateJob.taskIDs.isEmpty());
        privateJob.state = MediaJobState::accepted;
        model.storeJobProgress(privateJob, model.mediaOwnerRevision());
        const QList<GeneratedImage> privateImages{pngImage(privatePNG(Qt::green)), pngImage(privatePNG(Qt::yellow)),
                                                  pngImage(privatePNG(Qt::cyan))};
        // Three results arrive, the third is deleted and the first is noted as saved, so 3 - 1 - 1
        // leaves one image that would be lost, described as "1 image".
        model.receiveCloudResults(privateImages, privateJob.recipe, model.mediaOwnerRevision());
        model.deleteImages({privateImages.at(2).id});
        // An explicit save while private must not write either; the folder comparison below would
        // show it, even if the bytes came out the same.
        model.saveHistory();
        model.notePrivateImage(privateImages.at(0).id);
        QCOMPARE(model.privateModeDiscardDescription(), u"1 image"_s);
        model.selectProviderModel(ModelID(privateLocalModelID));
        model.generate();
        QCOMPARE(bench.runs.routerBatches.size(), 2);
        for (const ImageGenerationRequest &request : bench.runs.routerBatches.last())
            QVERIFY(request.ephemeral);
        QCOMPARE(folderSnapshot(folder.path()), before);

        // Leaves while a private cloud task and a private local render are still in flight, so the
        // exit has to deal with both.
        model.leavePrivateMode();
        QVERIFY(!model.savedGalleryState());
        QCOMPARE(idsIn(model.generatedImages()), QList({stored.at(0).image.id, stored.at(1).image.id}));
        QCOMPARE(model.recipesByImageID().size(), 2);
        QCOMPARE(model.formSnapshot(), form);
        QCOMPARE(bench.harness.settings->selectedImageModel(), storedDefault);
        QVERIFY(!model.canUndoReuse());
        // The normal queue is back without the stopped render, cloud jobs in their state,
        // the waiting batches listed and paused; nothing started.
        QList<MediaImageJob> expected = normalQueue;
        // normalQueue was read after the cloud jobs were marked accepted, so comparing whole jobs
        // also proves that this state came back.
        expected.removeAt(2);
        QCOMPARE(model.queueJobs(), expected);
        QCOMPARE(model.queuedImages().size(), 2);
        QVERIFY(model.restoredQueuePaused());
        // Two cloud runs and one local render before entry, then one cloud run and one local
        // render while private: 2 + 1 + 1 + 1 = 5. A sixth would mean that leaving had started a
        // waiting batch.
        QCOMPARE(bench.runs.starts(), 5);
        // The provider had already accepted the private cloud task, so its id is kept in the
        // detached set after the session itself is gone. The id is the one at nextRequest, the
        // request the job had reached.
        QCOMPARE(model.detachedPrivateTasks(), QSet<QUuid>{privateJob.taskIDs.at(privateJob.nextRequest)});
        QVERIFY(model.savedPrivateImageIDs().isEmpty());
        QCOMPARE(model.privateModeDiscardDescription(), std::nullopt);
        // Nothing of the private session reached the disk; the queue file now forgets the
        // stopped render as well.
        const QMap<QString, QString> after = folderSnapshot(folder.path());
        // The queue file is left out because forgetting the stopped render rewrites it. Other
        // files must match in size, time and hash, and the key comparison after the loop rules out
        // files added or removed.
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (it.key() != u"image-queue.json"_s)
                QCOMPARE(after.value(it.key()), it.value());
        }
        QCOMPARE(after.keys(), before.keys());
        QCOMPARE(idsIn(queue->load()), idsIn(expected));
    }

    // Sets up by hand a queue that waits for memory and has a retry pending. Entry must clear the
    // hold and cancel the retry, yet the held batch was not rendering, so it is kept with the
    // waiting one.
    void aScheduledRetryIsDroppedOnEntry()
    {
        PrivateBench bench;
        // Any bridge request gets a success reply, so a request to stop a render counts as
        // confirmed.
        bench.harness.bridge.setResponder([](const ReceivedRequest &) { return LoopbackReply::json(200, "{}"); });
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        // makeBatchFromForm gives a job without starting it, so the recorder still shows no runs
        // when private mode begins.
        const MediaImageJob held = model.makeBatchFromForm()->job;
        const MediaImageJob waiting = model.makeBatchFromForm()->job;
        model.setQueueJobs({held, waiting});
        model.setQueuedImages({QueuedImageGeneration::row(held), QueuedImageGeneration::row(waiting)});
        // The lane is marked busy with the held job, as it would be during a hold. If entry left
        // either value behind, canGenerate would be false and the private render below could not
        // start.
        model.setIsGenerating(true);
        model.setActiveMediaJobID(held.id);
        model.setQueueHold(ImageQueueHold{ImageQueueHold::Reason::memory, u"Not enough memory."_s, held.id, 1,
                                          QDateTime::currentDateTimeUtc().addSecs(3)});
        // The task does no work; the test reads nothing but its cancellation flag.
        const TaskHandle retry = TaskHandle::start([](CancellationToken) { return runEnded(); });
        model.setQueueRetryTask(retry);

        model.enterPrivateMode();
        QCOMPARE(model.queueHold(), std::nullopt);
        QVERIFY(retry.isCancelled());
        QVERIFY(!model.isGenerating());
        QCOMPARE(model.activeMediaJobID(), std::nullopt);
        QVERIFY(model.canGenerate());
        // Bridge renders of the private session are ephemeral.
        model.generate();
        QCOMPARE(bench.runs.bridgeRequests.size(), 1);
        QVERIFY(bench.runs.bridgeRequests.first().ephemeral);

        model.leavePrivateMode();
        // The held batch returns ahead of the waiting one, and the queue is paused. The request
        // count stays at 1, the private render, so neither batch was started by leaving.
        QCOMPARE(idsIn(model.queueJobs()), QList({held.id, waiting.id}));
        QCOMPARE(model.queuedImages().size(), 2);
        QVERIFY(model.isQueuePaused());
        QTRY_VERIFY(!model.isStoppingBatch());
        QVERIFY(!model.isGenerating());
        QCOMPARE(bench.runs.bridgeRequests.size(), 1);
    }

    // Counts change notices for the set-aside state: 0 after leaving without having entered, 1
    // after entering twice, 2 after leaving twice. A second entry must not set the state aside
    // again, since that would replace the normal work with the private one.
    void repeatedCallsChangeNothing()
    {
        PrivateBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        FieldSpy spy(model);
        model.leavePrivateMode();
        QCOMPARE(spy.count(ImageWorkspaceField::savedGalleryState), 0);
        model.enterPrivateMode();
        const QUuid revision = model.mediaOwnerRevision();
        model.enterPrivateMode();
        QCOMPARE(spy.count(ImageWorkspaceField::savedGalleryState), 1);
        // Progress and results are handed in together with this revision, so a repeated entry has
        // to leave it as it was.
        QCOMPARE(model.mediaOwnerRevision(), revision);
        model.leavePrivateMode();
        model.leavePrivateMode();
        QCOMPARE(spy.count(ImageWorkspaceField::savedGalleryState), 2);
        QVERIFY(!model.savedGalleryState());
    }

    // The expected count is images made minus images saved: 3 with 1 saved gives "2 images", and 2
    // with 2 saved gives nothing. An empty description stands for no value.
    void discardDescription_data()
    {
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("saved");
        QTest::addColumn<QString>("description");
        QTest::newRow("none") << 0 << 0 << QString();
        QTest::newRow("one") << 1 << 0 << u"1 image"_s;
        QTest::newRow("three, one saved") << 3 << 1 << u"2 images"_s;
        QTest::newRow("all saved") << 2 << 2 << QString();
    }

    void discardDescription()
    {
        QFETCH(int, images);
        QFETCH(int, saved);
        QFETCH(QString, description);
        PrivateBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        model.enterPrivateMode();
        // The images share the same pixels but are counted one by one, so the description does not
        // merge equal content.
        QList<GeneratedImage> made;
        for (int i = 0; i < images; ++i)
            made << pngImage(privatePNG(Qt::red));
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::local(u"flux2-klein"_s);
        model.addLocalImagesToGallery(made, recipe);
        // Ids are read back from the gallery, so the loop marks images that the model really
        // lists.
        for (int i = 0; i < saved; ++i)
            model.notePrivateImage(model.generatedImages().at(i).id);
        QCOMPARE(model.privateModeDiscardDescription(),
                 description.isEmpty() ? std::nullopt : std::optional<QString>(description));
        model.leavePrivateMode();
        QVERIFY(model.generatedImages().isEmpty());
        QCOMPARE(model.privateModeDiscardDescription(), std::nullopt);
    }

    // The bridge refuses the stop at first, so the render may still be going when private mode
    // ends. Its job must then come back with the queue, and go away once a later stop succeeds.
    void aStopConfirmedAfterLeavingDropsTheSetAsideRender()
    {
        PrivateBench bench;
        bool confirm = false;
        // confirm is captured by reference and read on each request, so flipping it further down
        // changes the next reply without a new responder.
        bench.harness.bridge.setResponder([&](const ReceivedRequest &request) {
            if (request.method == "POST" && request.path().startsWith(u"/api/image/cancel/"_s))
                return confirm ? LoopbackReply::json(200, "{}")
                               : LoopbackReply::json(500, R"({"error":"Still rendering."})");
            return LoopbackReply::json(404, R"({"error":"Not scripted."})");
        });
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        model.generate();
        // Read before entry, because the active job belongs to the normal session and is needed to
        // recognise the render afterwards.
        const QUuid rendering = *model.activeMediaJobID();

        model.enterPrivateMode();
        QTRY_COMPARE(model.errorMessage(), stopNotConfirmedText);
        model.leavePrivateMode();
        QVERIFY(idsIn(model.queueJobs()).contains(rendering));

        // Retry Stop Current Batch, confirmed now: the render's job does not stay behind.
        confirm = true;
        model.cancelCurrentBatch();
        QTRY_VERIFY(!model.isStoppingBatch());
        QVERIFY(!idsIn(model.queueJobs()).contains(rendering));
        // Checked in the store as well as in the model, or the finished render would return from
        // the saved queue.
        QVERIFY(!idsIn(bench.harness.queue->jobs).contains(rendering));
        QVERIFY(!model.isGenerating());
    }

    void dataErasedWhilePrivateStaysErased()
    {
        PrivateBench bench;
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::local(u"flux2-klein"_s);
        // The gallery is filled before the workspace is made, so the image counts as existing
        // history that entry has to read.
        bench.harness.gallery->save({ImageGalleryEntry{pngImage(privatePNG(Qt::red)), recipe}});
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        const MediaImageJob waiting = model.makeBatchFromForm()->job;
        model.setQueueJobs({waiting});
        model.setQueuedImages({QueuedImageGeneration::row(waiting)});
        model.setRestoredQueuePaused(true);
        model.enterPrivateMode();
        // The history read must have finished before erasing, otherwise the set-aside state would
        // be empty anyway and the test would prove nothing.
        QVERIFY(settleHistory(model));
        QCOMPARE(model.savedGalleryState()->images.size(), 1);
        // Erasing reaches the set-aside images, recipes and queue, so leaving has nothing to bring
        // back. The form is not part of it: the prompt is still there at the end.
        model.eraseAllImageData();
        model.leavePrivateMode();
        QVERIFY(model.generatedImages().isEmpty());
        QVERIFY(model.recipesByImageID().isEmpty());
        QVERIFY(model.queueJobs().isEmpty());
        QVERIFY(model.queuedImages().isEmpty());
        QCOMPARE(model.prompt(), u"A lighthouse at dusk"_s);
    }

    // Selected model and stored default differ here: selectModelIfAvailable changes the selection
    // and leaves the default, while selectProviderModel changes both. Leaving must restore each
    // one separately.
    void leavingPutsBackTheBrowserSelectionAndItsDefault()
    {
        PrivateBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        // The local model came from the model browser; the stored default stayed the cloud one.
        QVERIFY(model.selectModelIfAvailable(ModelID(privateLocalModelID)));
        QCOMPARE(bench.harness.settings->selectedImageModel(), ModelID(privateCloudModelID));
        const std::optional<BrowserSelection> browser = model.browserSelection();
        QVERIFY(browser);

        model.enterPrivateMode();
        // The local model is already selected, so choosing the cloud one first makes the next call
        // a real change. It stores local as the default, which leaving has to turn back to cloud
        // while the selection stays local.
        model.selectProviderModel(ModelID(privateCloudModelID));
        model.selectProviderModel(ModelID(privateLocalModelID));
        QCOMPARE(bench.harness.settings->selectedImageModel(), ModelID(privateLocalModelID));
        model.leavePrivateMode();
        QCOMPARE(model.selectedProviderModelID(), ModelID(privateLocalModelID));
        QCOMPARE(model.browserSelection(), browser);
        QCOMPARE(bench.harness.settings->selectedImageModel(), ModelID(privateCloudModelID));
    }
};

QTEST_MAIN(tst_ImagePrivateMode)
#include "tst_ImagePrivateMode.moc"
