/*
 * Checks how an image generation view model files results in its gallery, in what order it shows
 * them, and how it keeps the stored history and the job queue in step with what is shown. A test
 * swaps in the stores it needs, makes the model from the harness, changes the gallery, waits with
 * settleHistory for the saves to end, and then compares the model with the store. Assertions
 * placed before that wait describe what the model shows at once; those after it describe what a
 * finished or failed save leaves behind. Jobs carry reserved result IDs, and those IDs tie a
 * delivered image to its batch, request and position.
 */
#include "ImageQueueTestSupport.h"

#include "ImageGalleryStorageError.h"
#include "InferenceError.h"
#include "MediaQueueError.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Encodes a real 2 by 2 PNG in memory, so that nothing touches the disk. Different colours give
// different bytes, which lets a test tell images apart by their data as well as by ID.
QByteArray historyPNG(QColor colour)
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Only the prompt varies between calls, so two recipes from here are equal when their prompts are.
// Tests pass another prompt when they must see whose recipe an image ended up with.
GeneratedImageRecipe historyRecipe(const QString &prompt = u"A heron"_s)
{
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::local(u"flux2-klein"_s);
    recipe.prompt = prompt;
    recipe.steps = 4;
    recipe.size = u"512x512"_s;
    recipe.guidance = 3;
    recipe.imageCount = 1;
    return recipe;
}

// A batch of `requests` requests of `perRequest` images, captured at `secondsSince2001`.
MediaImageJob historyBatch(int requests, int perRequest, double secondsSince2001)
{
    QList<ImageGenerationRequest> list;
    for (int i = 0; i < requests; ++i) {
        ImageGenerationRequest request;
        request.model = u"flux2-klein"_s;
        request.prompt = u"A heron"_s;
        request.count = perRequest;
        list.append(request);
    }
    MediaImageJob job = MediaImageJob::capture(historyRecipe(), std::nullopt, u"flux2-klein"_s, list);
    // The capture time is set by hand because the tests depend on which batch is older; two
    // batches captured by the clock would differ by next to nothing.
    job.capturedAt = Timestamp{secondsSince2001};
    return job;
}

// Gives an image an ID that a job has reserved, such as resultIDs[1][0] for the first image of the
// second request. The model finds the batch through this ID, so an image with any other ID counts
// as one without a job.
GeneratedImage resultImage(const QUuid &id)
{
    GeneratedImage image = pngImage(historyPNG(Qt::blue));
    image.id = id;
    return image;
}

// Hidden and system files are listed too, so a dot file or a temporary file left behind also
// counts as written. Directories are not listed, so an empty result does not prove that no folder
// was made.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Any attempt to move something to this trash throws, so the tests with a real file store leave
// nothing in the user's own trash.
LocalDataTrash refusingTrash()
{
    return LocalDataTrash{[](const QString &) { throw InferenceError::server(u"No Trash here."_s); }};
}

} // namespace

// Qt Test runs each private slot as a test of its own, except that a slot ending in _data supplies
// the rows for its namesake. Every test makes its own harness, so no images, jobs or failure
// switches carry over.
class tst_ImageHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resultsKeepTheirBatchOrder()
    {
        WorkspaceHarness harness;
        ImageGenerationViewModel &model = harness.make();
        // The older batch reserves four IDs, two for each of two requests, and the newer one a
        // single ID, which makes the five entries expected below.
        const MediaImageJob older = historyBatch(2, 2, 1000);
        const MediaImageJob newer = historyBatch(1, 1, 2000);
        model.setQueueJobs({older, newer});

        // The second request of the older batch delivers first.
        model.addResultsToGallery({resultImage(older.resultIDs[1][0]), resultImage(older.resultIDs[1][1])},
                                  historyRecipe());
        model.addResultsToGallery({resultImage(newer.resultIDs[0][0])}, historyRecipe());
        model.addResultsToGallery({resultImage(older.resultIDs[0][0]), resultImage(older.resultIDs[0][1])},
                                  historyRecipe());
        // The newest batch comes first, but inside a batch the order runs upwards by request and
        // then by image. The older batch delivered request 1 before request 0 and still reads
        // [0][0], [0][1], [1][0], [1][1].
        QCOMPARE(idsOf(model.generatedImages()),
                 (QList<QUuid>{newer.resultIDs[0][0], older.resultIDs[0][0], older.resultIDs[0][1],
                               older.resultIDs[1][0], older.resultIDs[1][1]}));
        const GeneratedImageRecipe ordered = *model.recipeForImage(older.resultIDs[1][1]);
        // The last two numbers are the request and the image within it, both counted from 0, so
        // resultIDs[1][1] gives 1 and 1.
        QCOMPARE(ordered.mediaOrder, (MediaImageOrder{older.id, Timestamp{1000}, 1, 1}));
        QVERIFY(settleHistory(model));
        QCOMPARE(harness.gallery->entries.size(), 5);
        // The output follows the front of the gallery, not the image that was delivered last.
        QCOMPARE(model.outputImageData(), model.generatedImages().first().data);

        // An image no job knows goes to the front, without order; a repeat changes nothing.
        const GeneratedImage loose = pngImage(historyPNG(Qt::green));
        model.addResultsToGallery({loose}, historyRecipe(u"Loose"_s));
        QCOMPARE(model.generatedImages().first().id, loose.id);
        QCOMPARE(model.recipeForImage(loose.id)->mediaOrder, std::nullopt);
        const QList<GeneratedImage> before = model.generatedImages();
        // The ID is already in the gallery, so neither the order nor the recipe changes: the
        // prompt stays "A heron" although this call brings "Other".
        model.addResultsToGallery({resultImage(newer.resultIDs[0][0])}, historyRecipe(u"Other"_s));
        QCOMPARE(idsOf(model.generatedImages()), idsOf(before));
        QCOMPARE(model.recipeForImage(newer.resultIDs[0][0])->prompt, u"A heron"_s);

        // That unordered image is a boundary: an older batch's image never moves past it.
        const MediaImageJob oldest = historyBatch(1, 1, 10);
        model.setQueueJobs({older, newer, oldest});
        model.addResultsToGallery({resultImage(oldest.resultIDs[0][0])}, historyRecipe());
        // By capture time alone, 10 would sort behind 1000 and 2000 and put this image last. It
        // starts at the front, meets the unordered image first, and stops there.
        QCOMPARE(model.generatedImages().first().id, oldest.resultIDs[0][0]);
    }

    // Two batches with the same capture time need a second key, or their order would be left open.
    // The batch whose ID has the smaller text form comes first.
    void equalCaptureTimesOrderByBatchID()
    {
        WorkspaceHarness harness;
        ImageGenerationViewModel &model = harness.make();
        MediaImageJob a = historyBatch(1, 1, 500);
        MediaImageJob b = historyBatch(1, 1, 500);
        // The IDs are random, so the pair is swapped when needed to make a the smaller one. The
        // comparison uses the upper-case text without braces, which need not agree with the
        // ordering QUuid itself defines.
        if (a.id.toString(QUuid::WithoutBraces).toUpper() > b.id.toString(QUuid::WithoutBraces).toUpper())
            std::swap(a, b);
        model.setQueueJobs({a, b});
        model.addResultsToGallery({resultImage(b.resultIDs[0][0])}, historyRecipe());
        model.addResultsToGallery({resultImage(a.resultIDs[0][0])}, historyRecipe());
        QCOMPARE(idsOf(model.generatedImages()), (QList<QUuid>{a.resultIDs[0][0], b.resultIDs[0][0]}));
    }

    // Images are shown before their save has ended, so a failed save has to undo both the image
    // list and the recipes. The finished work is not lost by this, because the job in the queue
    // still holds it.
    void aGalleryFailureTakesTheImagesOutAgain()
    {
        WorkspaceHarness harness;
        auto gallery = std::make_shared<FailingGalleryStore>();
        harness.configuration.galleryStore = gallery;
        ImageGenerationViewModel &model = harness.make();
        const GeneratedImage kept = pngImage(historyPNG(Qt::red));
        model.addLocalImagesToGallery({kept}, historyRecipe());
        // The first image must be stored before saves start to fail; otherwise it would be caught
        // up in the failure as well, and there would be no good state to return to.
        QVERIFY(settleHistory(model));
        const QList<GeneratedImage> imagesBefore = model.generatedImages();
        const ImageRecipesByID recipesBefore = model.recipesByImageID();

        MediaImageJob job = historyBatch(1, 1, 100);
        job.state = MediaJobState::submitting;
        model.setQueueJobs({job});
        // completeLocalBatch is given no job, only a request index, so the active job ID set here
        // decides which job the images belong to.
        model.setActiveMediaJobID(job.id);
        gallery->failSaves = true;
        model.completeLocalBatch({pngImage(historyPNG(Qt::blue))}, historyRecipe(), 0);
        // Shown at once; out again once the save failed, and the failure is said.
        QCOMPARE(model.generatedImages().size(), 2);
        QVERIFY(settleHistory(model));
        QCOMPARE(idsOf(model.generatedImages()), idsOf(imagesBefore));
        QCOMPARE(model.recipesByImageID(), recipesBefore);
        // The output has to step back as well; it must not go on showing an image that has left
        // the gallery.
        QCOMPARE(model.outputImageData(), kept.data);
        QVERIFY(
            model.errorMessage()->startsWith(u"The image is available now, but its history could not be saved. "_s));
        // The error message is for the user. Code that waits for the save gets the same failure as
        // an exception, so it cannot take the history as stored.
        QVERIFY_THROWS_EXCEPTION(ImageGalleryStorageError, await(model.historySaved()));
        // The job holds its results, ready for Check Result and the next start.
        const MediaImageJob stored = harness.queue->jobs.at(0);
        QCOMPARE(stored.state, MediaJobState::completed);
        QCOMPARE(stored.results.size(), 1);
        // The image was made with an ID of its own, yet the stored result carries the reserved
        // one: completing a batch gives the images the IDs of their request.
        QCOMPARE(stored.results[0].id, job.resultIDs[0][0]);
    }

    // A save that failed while a later one, asked for before it ended and holding its images
    // too, was still to come: the later one stored them, so they stay shown, with no failure said.
    void aFailedSaveFollowedByOneThatStoredItKeepsTheImages()
    {
        WorkspaceHarness harness;
        auto gallery = std::make_shared<FailingGalleryStore>();
        harness.configuration.galleryStore = gallery;
        ImageGenerationViewModel &model = harness.make();
        QVERIFY(settleHistory(model));
        // One failure for two saves: the first holds only the red image and fails, the second
        // holds red and blue and succeeds. Undoing the first on its own would remove an image that
        // is in the store.
        gallery->failNextSaves = 1;
        model.addLocalImagesToGallery({pngImage(historyPNG(Qt::red))}, historyRecipe());
        model.addLocalImagesToGallery({pngImage(historyPNG(Qt::blue))}, historyRecipe());
        QVERIFY(settleHistory(model));
        QList<QUuid> stored;
        for (const ImageGalleryEntry &entry : std::as_const(gallery->entries))
            stored.append(entry.image.id);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(idsOf(model.generatedImages()), stored);
        QCOMPARE(model.errorMessage(), std::nullopt);
    }

    // Completing one request of a batch moves the job on by one, and only the last request
    // completes the job. A call that does not match the job must be refused before anything has
    // changed, in memory or in the stored queue.
    void localCompletionRecordsEachRequest()
    {
        WorkspaceHarness harness;
        ImageGenerationViewModel &model = harness.make();
        MediaImageJob job = historyBatch(2, 2, 100);
        job.state = MediaJobState::submitting;
        model.setQueueJobs({job});
        model.setActiveMediaJobID(job.id);

        // Three images where two are reserved: nothing changes.
        const GeneratedImage image = pngImage(historyPNG(Qt::blue));
        // A plain try block is used here because the kind of error matters too, not just its type.
        try {
            model.completeLocalBatch({image, image, image}, historyRecipe(), 0);
            QFAIL("a wrong number of images was accepted");
        } catch (const MediaQueueError &error) {
            QCOMPARE(error.errorCase(), MediaQueueError::Case::damaged);
        }
        // The job has requests 0 and 1, so index 2 lies just past the end.
        QVERIFY_THROWS_EXCEPTION(MediaQueueError, model.completeLocalBatch({image}, historyRecipe(), 2));
        QCOMPARE(model.queueJobs(), QList{job});
        QVERIFY(model.generatedImages().isEmpty());
        // The stored queue is still empty because setQueueJobs alone writes nothing to it; the
        // first accepted completion does.
        QVERIFY(harness.queue->jobs.isEmpty());

        model.completeLocalBatch({pngImage(historyPNG(Qt::blue)), pngImage(historyPNG(Qt::green))}, historyRecipe(), 0);
        // Request 0 of 2 is done, so the next request is 1 and the job is not finished yet.
        QCOMPARE(model.queueJobs().at(0).state, MediaJobState::submitting);
        QCOMPARE(model.queueJobs().at(0).nextRequest, 1);
        // The results stay on the job until the history holding them is saved.
        QCOMPARE(harness.queue->jobs.at(0).results.size(), 2);
        // The results are dropped from the job only after the history save, which ends at some
        // later moment, hence the wait. Dropping them sooner would leave no stored copy if that
        // save failed.
        QTRY_VERIFY_WITH_TIMEOUT(harness.queue->jobs.at(0).results.isEmpty(), tryPatience);
        QVERIFY(model.queueJobs().at(0).results.isEmpty());
        QCOMPARE(idsOf(model.generatedImages()), job.resultIDs[0]);
        model.completeLocalBatch({pngImage(historyPNG(Qt::red)), pngImage(historyPNG(Qt::black))}, historyRecipe(), 1);
        QCOMPARE(harness.queue->jobs.at(0).state, MediaJobState::completed);
        QCOMPARE(harness.queue->jobs.at(0).nextRequest, 2);
        // Request 1 is filed behind request 0 although it arrived later, because the order inside
        // a batch overrides the arrival order.
        QCOMPARE(idsOf(model.generatedImages()), job.resultIDs[0] + job.resultIDs[1]);
    }

    // With no active job there are no reserved IDs to hand out, so the model must itself keep IDs
    // unique. Images and recipes are looked up by ID, and a repeated one would make two images
    // share a recipe.
    void imagesWithoutAJobGetIDsOfTheirOwn()
    {
        WorkspaceHarness harness;
        ImageGenerationViewModel &model = harness.make();
        const GeneratedImage first = pngImage(historyPNG(Qt::red));
        model.addLocalImagesToGallery({first}, historyRecipe());
        GeneratedImage twin = pngImage(historyPNG(Qt::blue));
        twin.id = first.id;
        // The same image is passed twice and also has the ID of one already in the gallery, so
        // there are two clashes in one call. Both copies must be given new IDs.
        model.completeLocalBatch({twin, twin}, historyRecipe(u"Twins"_s), 0);
        const QList<QUuid> ids = idsOf(model.generatedImages());
        QCOMPARE(ids.size(), 3);
        QCOMPARE(QSet<QUuid>(ids.begin(), ids.end()).size(), 3);
        // The image that was there first keeps its ID and is now last, since images without an
        // order go to the front.
        QCOMPARE(ids.last(), first.id);
        QCOMPARE(model.recipeForImage(ids[0])->prompt, u"Twins"_s);
        QCOMPARE(model.recipeForImage(ids[0])->mediaOrder, std::nullopt);
        QVERIFY(settleHistory(model));
        QCOMPARE(harness.gallery->entries.size(), 3);

        const int savedBefore = int(harness.gallery->entries.size());
        // An empty list is a valid call that adds nothing, so the count stays at 3.
        model.addLocalImagesToGallery({}, historyRecipe());
        QCOMPARE(model.generatedImages().size(), savedBefore);
    }

    // An upscaled copy is accepted only while the image it was made from is still in the gallery.
    // It is then filed like any other new image, and is taken out again if its save fails.
    void upscaledCopiesAreFiledAndSaved()
    {
        WorkspaceHarness harness;
        auto gallery = std::make_shared<FailingGalleryStore>();
        harness.configuration.galleryStore = gallery;
        ImageGenerationViewModel &model = harness.make();
        const GeneratedImage older = pngImage(historyPNG(Qt::red));
        const GeneratedImage newer = pngImage(historyPNG(Qt::blue));
        model.addLocalImagesToGallery({newer, older}, historyRecipe());

        ImageGalleryEntry copy{pngImage(historyPNG(Qt::green)), historyRecipe()};
        // The link to the original is the ID in the provenance; the other values are carried along
        // and must come back unchanged in the recipe.
        copy.recipe.upscaleProvenance = ImageUpscaleProvenance{older.id, 4, u"1"_s, QString(64, u'a'), u"1"_s};
        model.addUpscaledImage(copy);
        // The copy goes to the front of the gallery, not next to its original, which is last here.
        QCOMPARE(idsOf(model.generatedImages()), (QList<QUuid>{copy.image.id, newer.id, older.id}));
        QVERIFY(settleHistory(model));
        QCOMPARE(gallery->entries.first().image.id, copy.image.id);
        QCOMPARE(model.recipeForImage(copy.image.id), copy.recipe);

        // The original is gone: nothing is stored or shown.
        model.deleteImages({older.id});
        // The deletion causes a save of its own. Waiting for it first means that the count read
        // next already includes it, and any further save would show.
        QVERIFY(settleHistory(model));
        const int saves = gallery->saves;
        // This reuses the first copy's recipe, which still names the image deleted above.
        ImageGalleryEntry late{pngImage(historyPNG(Qt::black)), copy.recipe};
        try {
            model.addUpscaledImage(late);
            QFAIL("an upscale of a deleted image was added");
        } catch (const InferenceError &error) {
            QCOMPARE(error.message(), u"The original image is no longer in this gallery."_s);
        }
        QCOMPARE(gallery->saves, saves);
        QCOMPARE(model.generatedImages().size(), 2);

        // A failing save takes the copy out again and says so.
        ImageGalleryEntry again{pngImage(historyPNG(Qt::black)), historyRecipe()};
        // The original here is still present, so the call gets past the check and fails only in
        // the save.
        again.recipe.upscaleProvenance = ImageUpscaleProvenance{newer.id, 4, u"1"_s, QString(64, u'a'), u"1"_s};
        gallery->failSaves = true;
        model.addUpscaledImage(again);
        QVERIFY(settleHistory(model));
        QCOMPARE(model.generatedImages().size(), 2);
        QCOMPARE(model.recipeForImage(again.image.id), std::nullopt);
        QVERIFY(model.errorMessage()->contains(u"could not be saved"_s));
    }

    // The history is read and written on the store's worker in the order asked for: what is
    // filed or deleted while the read is on its way is kept on top of it and saved after it.
    void theStoreIsWorkedOffTheInterfaceThreadInOrder()
    {
        WorkspaceHarness harness;
        auto gallery = std::make_shared<GatedGalleryStore>();
        const GeneratedImage stored = pngImage(historyPNG(Qt::red));
        // The entry is put straight into the store before the model exists, as if an earlier
        // session had saved it.
        gallery->entries = {ImageGalleryEntry{stored, historyRecipe(u"Stored"_s)}};
        harness.configuration.galleryStore = gallery;
        ImageGenerationViewModel &model = harness.make();
        model.restoreHistory();
        QVERIFY(model.isLoadingHistory());
        const MediaImageJob job = historyBatch(1, 2, 100);
        model.setQueueJobs({job});
        model.addResultsToGallery({resultImage(job.resultIDs[0][0]), resultImage(job.resultIDs[0][1])},
                                  historyRecipe());
        // Deleted while the read is still held back. When the read comes in, the model must merge
        // it without bringing this image back.
        model.deleteImages({job.resultIDs[0][1]});
        QCOMPARE(idsOf(model.generatedImages()), QList{job.resultIDs[0][0]});
        // The store adds to this list on its worker thread, so the copy is taken while the mutex
        // is held.
        const auto calls = [&gallery] {
            const QMutexLocker lock(&gallery->mutex);
            return gallery->calls;
        };
        // The read waits at its gate, and nothing is saved over the history before it is in.
        QTRY_COMPARE_WITH_TIMEOUT(calls(), QStringList{u"load"_s}, tryPatience);
        QVERIFY(model.isLoadingHistory());

        gallery->gate.release();
        QVERIFY(settleHistory(model));
        QVERIFY(!model.isLoadingHistory());
        const QList<QUuid> shown{job.resultIDs[0][0], stored.id};
        // The stored image goes beneath the one filed during the read, and the deleted one stays
        // away.
        QCOMPARE(idsOf(model.generatedImages()), shown);
        QCOMPARE(model.recipeForImage(stored.id)->prompt, u"Stored"_s);
        // Filing and deleting during the read lead to a single save after it. A save before the
        // read had come in would have replaced the stored image with a list that lacks it.
        QCOMPARE(calls(), (QStringList{u"load"_s, u"save"_s}));
        QList<QUuid> saved;
        for (const ImageGalleryEntry &entry : std::as_const(gallery->entries))
            saved.append(entry.image.id);
        QCOMPARE(saved, shown);
        QVERIFY(!gallery->threads.contains(QThread::currentThread()));
    }

    // A save's read-back shows what the store kept, never over a change made after it.
    void aReadBackNeverUndoesALaterChange()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(u"Gallery"_s);
        WorkspaceHarness harness;
        harness.configuration.galleryStore = std::make_shared<ImageGalleryFileStore>(root, refusingTrash());
        ImageGenerationViewModel &model = harness.make();
        const GeneratedImage a = pngImage(historyPNG(Qt::red));
        const GeneratedImage b = pngImage(historyPNG(Qt::blue));
        model.addLocalImagesToGallery({a, b}, historyRecipe());
        // There is no wait between the two calls, so the save holding both images can still be
        // running. What it reads back includes a, and showing that would undo this deletion.
        model.deleteImages({a.id});
        QVERIFY(settleHistory(model));
        QCOMPARE(idsOf(model.generatedImages()), QList{b.id});
        // The newest save's read-back: the bytes now stay in the gallery's file.
        QVERIFY(model.generatedImages().constFirst().file);
        QList<QUuid> onDisk;
        // A second store on the same folder reads what is really on disk, independent of anything
        // the model's own store may hold.
        for (const ImageGalleryEntry &entry : ImageGalleryFileStore(root, refusingTrash()).load())
            onDisk.append(entry.image.id);
        QCOMPARE(onDisk, QList{b.id});
    }

    // Saving over a history that could not be read would destroy what might still be recovered.
    // Saves are therefore blocked when the old file is still in place, and allowed only when it
    // was set aside. The failure travels through the table as an int and is cast back to the enum
    // in the test.
    void anUnreadableHistoryIsNeverReplaced_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("saved");
        QTest::newRow("read error") << int(ImageGalleryStorageError::Case::historyUnreadable) << false;
        QTest::newRow("damaged, kept in place")
            << int(ImageGalleryStorageError::Case::corruptManifestKeptInPlace) << false;
        QTest::newRow("damaged, set aside") << int(ImageGalleryStorageError::Case::corruptManifest) << true;
    }
    void anUnreadableHistoryIsNeverReplaced()
    {
        QFETCH(int, failure);
        QFETCH(bool, saved);
        WorkspaceHarness harness;
        auto gallery = std::make_shared<FailingGalleryStore>();
        gallery->loadFailure = std::make_exception_ptr(
            ImageGalleryStorageError(ImageGalleryStorageError::Case(failure), u"gallery-corrupt.json"_s));
        harness.configuration.galleryStore = gallery;
        ImageGenerationViewModel &model = harness.make();
        model.restoreHistory();
        QVERIFY(settleHistory(model));
        QVERIFY(model.errorMessage()->startsWith(u"Image history could not be restored. "_s));
        model.restoreHistory();
        QVERIFY(settleHistory(model));
        // The second restore does not go to the store again; one failed read settles the matter
        // for this model.
        QCOMPARE(gallery->loads, 1);

        model.addLocalImagesToGallery({pngImage(historyPNG(Qt::red))}, historyRecipe());
        QVERIFY(settleHistory(model));
        QCOMPARE(gallery->saves, saved ? 1 : 0);
        // A blocked save leaves the image on show, unlike a save that was tried and failed, which
        // takes its images out again.
        QCOMPARE(model.generatedImages().size(), 1);
        if (!saved) {
            QVERIFY(model.errorMessage()->startsWith(u"The image is available now, but its history could not be "
                                                     u"saved. "_s));
            // Results of a batch are not filed over it either; their job keeps them.
            QVERIFY_THROWS_EXCEPTION(InferenceError,
                                     model.addResultsToGallery({pngImage(historyPNG(Qt::blue))}, historyRecipe()));
            QCOMPARE(model.generatedImages().size(), 1);
        }
    }

    // After a save the model takes over what the store kept. Images without a recipe are not kept,
    // and the bytes of the others move out of memory into files.
    void theFileStoreIsReadBack()
    {
        QTemporaryDir folder;
        WorkspaceHarness harness;
        harness.configuration.galleryStore =
            std::make_shared<ImageGalleryFileStore>(folder.filePath(u"Gallery"_s), refusingTrash());
        ImageGenerationViewModel &model = harness.make();
        const GeneratedImage withRecipe = pngImage(historyPNG(Qt::red));
        const GeneratedImage withoutRecipe = pngImage(historyPNG(Qt::blue));
        // Two images but a recipe for only one of them, so the read-back has something to drop:
        // the gallery shrinks from two to one.
        model.setGeneratedImages({withoutRecipe, withRecipe});
        model.setRecipesByImageID({{withRecipe.id, historyRecipe()}});
        model.saveHistory();
        QVERIFY(settleHistory(model));
        QCOMPARE(idsOf(model.generatedImages()), QList{withRecipe.id});
        // The history read back keeps its bytes in the gallery's files; the output reads its own.
        QVERIFY(!model.generatedImages().constFirst().data);
        QCOMPARE(model.generatedImages().constFirst().file->read(), *withRecipe.data);
        // The output's bytes are read separately from the gallery and may arrive after the history
        // has settled, so this check retries.
        QTRY_COMPARE(model.outputImageData(), withRecipe.data);
    }

    // The read-back edits the history in place: it must stay what a fresh load of the store gives.
    void theHistoryAfterABatchAndADeleteIsTheStoredOne()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(u"Gallery"_s);
        WorkspaceHarness harness;
        harness.configuration.galleryStore = std::make_shared<ImageGalleryFileStore>(root, refusingTrash());
        ImageGenerationViewModel &model = harness.make();
        model.addLocalImagesToGallery({pngImage(historyPNG(Qt::red)), pngImage(historyPNG(Qt::green))},
                                      historyRecipe());
        QVERIFY(settleHistory(model));
        GeneratedImageRecipe otherRecipe = historyRecipe();
        otherRecipe.prompt = u"A second prompt"_s;
        const GeneratedImage filed = pngImage(historyPNG(Qt::blue));
        // Copied now, because the list it comes from changes with the batch filed below.
        const GeneratedImage deleted = model.generatedImages().constLast();
        // Compares the model with a fresh load of the same folder. It is called only after
        // settleHistory, since a save still under way would make the two differ for a moment.
        const auto matchesStore = [&] {
            const QList<ImageGalleryEntry> stored = ImageGalleryFileStore(root, refusingTrash()).load();
            // The recipes are counted too, so a recipe left behind by a deleted image makes the
            // match fail even when the images agree.
            if (stored.size() != model.generatedImages().size() || stored.size() != model.recipesByImageID().size())
                return false;
            for (qsizetype i = 0; i < stored.size(); ++i) {
                // Besides being equal, an image must hold no bytes in memory: data that is still
                // set means the read-back did not reach it.
                const GeneratedImage &image = model.generatedImages().at(i);
                if (image.id != stored.at(i).image.id || !(image == stored.at(i).image) || image.data
                    || model.recipeForImage(image.id) != stored.at(i).recipe)
                    return false;
            }
            return true;
        };
        model.addResultsToGallery({filed}, otherRecipe);
        QVERIFY(settleHistory(model));
        QCOMPARE(model.generatedImages().constFirst().id, filed.id);
        QCOMPARE(model.recipeForImage(filed.id)->prompt, otherRecipe.prompt);
        QVERIFY(matchesStore());
        model.deleteImages({deleted.id});
        QVERIFY(settleHistory(model));
        // Two images at the start, one filed and one deleted.
        QCOMPARE(model.generatedImages().size(), 2);
        QVERIFY(matchesStore());
    }

    // Deleting changes the stored history, while clearing only empties what is shown. The save
    // counter tells the two apart.
    void deletingAndClearing()
    {
        WorkspaceHarness harness;
        auto gallery = std::make_shared<FailingGalleryStore>();
        harness.configuration.galleryStore = gallery;
        ImageGenerationViewModel &model = harness.make();
        const GeneratedImage a = pngImage(historyPNG(Qt::red));
        const GeneratedImage b = pngImage(historyPNG(Qt::blue));
        model.addLocalImagesToGallery({a, b}, historyRecipe());
        QVERIFY(settleHistory(model));
        const int saves = gallery->saves;
        // An ID that is not in the gallery changes nothing, so there must be no save for it.
        model.deleteImages({QUuid::createUuid()});
        QVERIFY(settleHistory(model));
        QCOMPARE(gallery->saves, saves);
        model.deleteImages({a.id});
        QVERIFY(settleHistory(model));
        QCOMPARE(gallery->saves, saves + 1);
        // The deleted image was at the front, so the output moves on to the one that remains.
        QCOMPARE(model.outputImageData(), b.data);
        QCOMPARE(model.recipeForImage(a.id), std::nullopt);

        FieldSpy spy(model);
        model.setPreviewImageData(QByteArray("preview"));
        model.clearImages();
        QVERIFY(model.generatedImages().isEmpty());
        QCOMPARE(model.previewImageData(), std::nullopt);
        model.clearImages();
        // Two clears give two notices for each field, even though the second finds the gallery
        // already empty.
        QCOMPARE(spy.count(ImageWorkspaceField::generatedImages), 2);
        QCOMPARE(spy.count(ImageWorkspaceField::recipesByImageID), 2);
        QVERIFY(settleHistory(model));
        // Still just the one save from the deletion. A save after clearing would have written an
        // empty list over the history.
        QCOMPARE(gallery->saves, saves + 1);
    }

    // Erasing can fail halfway, and a second try must then finish the job. Jobs at different
    // stages are queued because work that has not started can be dropped at once, while work in
    // flight needs more care.
    void erasingAllImageData()
    {
        WorkspaceHarness harness;
        auto gallery = std::make_shared<FailingGalleryStore>();
        harness.configuration.galleryStore = gallery;
        ImageGenerationViewModel &model = harness.make();
        model.addLocalImagesToGallery({pngImage(historyPNG(Qt::red))}, historyRecipe());
        MediaImageJob waiting = historyBatch(1, 1, 100);
        MediaImageJob inFlight = historyBatch(2, 1, 100);
        inFlight.model = imageModel(u"runware:runware:100@1"_s);
        inFlight.state = MediaJobState::accepted;
        // Request 0 is behind this job and request 1 is the one under way, which decides the task
        // ID expected at the end.
        inFlight.nextRequest = 1;
        MediaImageJob localInFlight = historyBatch(1, 1, 100);
        localInFlight.state = MediaJobState::ambiguous;
        model.setQueueJobs({waiting, inFlight, localInFlight});
        model.setQueuedImages({QueuedImageGeneration::row(waiting)});

        gallery->failRemoval = true;
        QVERIFY_THROWS_EXCEPTION(ImageGalleryStorageError, model.eraseAllImageData());
        QCOMPARE(model.generatedImages().size(), 1);
        // Three jobs become two: the waiting one is gone despite the failure, along with its row,
        // while the images stay because the store could not remove them.
        QCOMPARE(model.queueJobs().size(), 2);
        QVERIFY(model.queuedImages().isEmpty());

        gallery->failRemoval = false;
        // Read after the failed try, so the change checked below can only come from the successful
        // erase.
        const QUuid revision = model.mediaOwnerRevision();
        model.eraseAllImageData();
        QTRY_VERIFY(model.queueJobs().isEmpty());
        QVERIFY(model.generatedImages().isEmpty());
        // Only the running request leaves a task ID behind: taskIDs[1] of the accepted job, not
        // the finished taskIDs[0]. The local job in flight adds none.
        QCOMPARE(model.detachedPrivateTasks(), QSet<QUuid>{inFlight.taskIDs[1]});
        QVERIFY(model.mediaOwnerRevision() != revision);
        QCOMPARE(model.errorMessage(), std::nullopt);
    }

    // Both stores point into the same temporary folder, so one look at the disk covers the gallery
    // and the queue. The test goes through generating, upscaling, deleting and an explicit save,
    // each of which could write.
    void privateModeWritesNothing()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(u"Gallery"_s);
        WorkspaceHarness harness;
        RecordedRuns runs;
        harness.configuration.galleryStore = std::make_shared<ImageGalleryFileStore>(root, refusingTrash());
        harness.configuration.queueStore =
            std::make_shared<MediaQueueFileStore>(QDir(root).filePath(u"image-queue.json"_s));
        // Stands in for the bridge by finishing the batch inside the call, so the image is already
        // in the gallery when generate() returns.
        runs.onBridgeJob = [](ImageGenerationViewModel &model, const ImageGenerationRequest &,
                              const GeneratedImageRecipe &recipe) {
            model.completeLocalBatch({pngImage(historyPNG(Qt::red))}, recipe, 0);
        };
        harness.configuration.runs = runs.runs();
        ImageGenerationViewModel &model = harness.make();
        model.setModels({readyBridgeModel(u"flux2-klein"_s)});
        model.setSelectedModelID(u"flux2-klein"_s);
        model.setPrompt(u"A heron"_s);
        model.setSavedGalleryState(SavedImageGalleryState{});

        model.generate();
        QCOMPARE(runs.bridgeRequests.size(), 1);
        QVERIFY(runs.bridgeRequests[0].ephemeral);
        QCOMPARE(model.generatedImages().size(), 1);
        QCOMPARE(model.queueJobs().at(0).state, MediaJobState::completed);
        ImageGalleryEntry copy{pngImage(historyPNG(Qt::green)), historyRecipe()};
        copy.recipe.upscaleProvenance =
            ImageUpscaleProvenance{model.generatedImages()[0].id, 4, u"1"_s, QString(64, u'a'), u"1"_s};
        model.addUpscaledImage(copy);
        // The copy is added and deleted again, which leaves only the generated image, hence the
        // count of 1 below.
        model.deleteImages({copy.image.id});
        model.saveHistory();
        QCOMPARE(model.generatedImages().size(), 1);
        QVERIFY(filesUnder(folder.path()).isEmpty());
        // The file listing would miss an empty folder, so this also checks that the gallery's
        // folder was never created.
        QVERIFY(!QFileInfo::exists(root));
    }
};

// The test class is declared in this source file, so the moc output has to be included after it;
// without that, the code behind Q_OBJECT would be missing at link time.
QTEST_MAIN(tst_ImageHistory)
#include "tst_ImageHistory.moc"
