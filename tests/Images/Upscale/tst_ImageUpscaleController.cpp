#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "ImageFixtures.h"
#include "ImageUpscaleController.h"
#include "ImageWorkspaceTestSupport.h"
#include "InferenceError.h"
#include "LocalCleanupSignal.h"
#include "ManagedImageUpscaler.h"
#include "OwnedMLXWorkerKind.h"
#include "UpscaleTestSupport.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

GeneratedImage storedImage(const QByteArray &bytes)
{
    GeneratedImage image;
    image.data = bytes;
    image.mimeType = *imageMIMEType(bytes);
    return image;
}

GeneratedImageRecipe recipe()
{
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::local(u"dreamshaper-8"_s);
    recipe.prompt = u"a lighthouse at dusk"_s;
    recipe.negativePrompt = u"fog"_s;
    recipe.steps = 20;
    recipe.size = u"512x768"_s;
    recipe.guidance = 7.5;
    recipe.quality = u"high"_s;
    recipe.imageCount = 4;
    recipe.seed = 42;
    MediaImageOrder order;
    order.batchID = QUuid::createUuid();
    order.requestOrdinal = 1;
    recipe.mediaOrder = order;
    return recipe;
}

} // namespace

class tst_ImageUpscaleController : public QObject {
    Q_OBJECT

    std::shared_ptr<ScriptedUpscaler> backend;
    std::unique_ptr<ImageUpscaleController> controller;
    QList<ImageGalleryEntry> handedOff;

    void startWith(const QList<ImageGalleryEntry> &entries, int scale = 2)
    {
        controller->start(entries, scale, [this](const ImageGalleryEntry &entry) { handedOff.append(entry); });
    }

private Q_SLOTS:
    void init()
    {
        backend = std::make_shared<ScriptedUpscaler>();
        controller = std::make_unique<ImageUpscaleController>();
        controller->setBackend(backend);
        handedOff.clear();
    }

    void withoutABackendItSaysHowToSetUp()
    {
        controller->setBackend(nullptr);
        startWith({{storedImage(pngImage(8, 8)), recipe()}});
        QCOMPARE(controller->errorMessage(), OwnedMLXWorkerKinds::upscaleSetUpMessage());
        QVERIFY(!controller->isRunning());
        // Nothing to upscale: nothing at all, not even the message.
        init();
        startWith({});
        QVERIFY(!controller->isRunning());
        QCOMPARE(controller->errorMessage(), std::nullopt);
    }

    void aRemoteImageStopsTheBatch()
    {
        GeneratedImage remote;
        remote.url = QUrl(u"https://images.example/a.png"_s);
        startWith(
            {{storedImage(pngImage(8, 8)), recipe()}, {remote, recipe()}, {storedImage(pngImage(4, 4)), recipe()}});
        QVERIFY(controller->isRunning());
        await(controller->waitUntilIdle());
        QCOMPARE(handedOff.size(), 1);
        QCOMPARE(controller->completedCount(), 1);
        QCOMPARE(controller->errorMessage(), ImageUpscaleController::remoteImageMessage());
        QCOMPARE(backend->calls.size(), 1); // the third was never looked at
        QVERIFY(!controller->isRunning());
        QVERIFY(!controller->isStopping());
    }

    void theCopyKeepsTheRecipeAndNamesTheUpscaler()
    {
        // Stored 512 x 768, shown a quarter turn round: 768 x 512.
        const GeneratedImage original = storedImage(withOrientation(jpegImage(512, 768), 6));
        startWith({{original, recipe()}}, 4);
        await(controller->waitUntilIdle());
        QCOMPARE(controller->errorMessage(), std::nullopt);
        QCOMPARE(handedOff.size(), 1);
        const ImageGalleryEntry copy = handedOff.at(0);
        QCOMPARE(copy.recipe.size, u"3072x2048"_s);
        QCOMPARE(copy.recipe.imageCount, 1);
        QCOMPARE(copy.recipe.mediaOrder, std::nullopt);
        GeneratedImageRecipe same = recipe();
        same.size = copy.recipe.size;
        same.imageCount = 1;
        same.mediaOrder = std::nullopt;
        same.upscaleProvenance = copy.recipe.upscaleProvenance;
        QCOMPARE(copy.recipe, same);
        const ImageUpscaleProvenance provenance = *copy.recipe.upscaleProvenance;
        QCOMPARE(provenance.originalID, original.id);
        QCOMPARE(provenance.scale, 4);
        QCOMPARE(provenance.algorithmVersion, u"sdapi-extra-single-image:R-ESRGAN General 4xV3"_s);
        // No checkpoint of ours ran.
        QCOMPARE(provenance.revision, QString());
        QCOMPARE(provenance.checkpointSHA256, QString());
        QVERIFY(copy.image.id != original.id);
        QCOMPARE(copy.image.url, std::nullopt);
        QCOMPARE(copy.image.mimeType, u"image/png"_s);
        QCOMPARE(QImage::fromData(*copy.image.data).size(), QSize(3072, 2048));
    }

    // An image the gallery keeps in its file is read from it; one whose file is gone stops the
    // batch with the system's reason.
    void anImageInTheGallerysFileIsReadFromIt()
    {
        QTemporaryDir folder;
        const QByteArray bytes = pngImage(64, 32);
        const QString path = folder.filePath(u"a.image"_s);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        GeneratedImage kept;
        kept.file = StoredFile{path, bytes.size()};
        kept.mimeType = u"image/png"_s;
        GeneratedImage gone = kept;
        gone.id = QUuid::createUuid();
        gone.file->path = folder.filePath(u"gone.image"_s);
        startWith({{kept, recipe()}, {gone, recipe()}}, 2);
        await(controller->waitUntilIdle());
        QCOMPARE(handedOff.size(), 1);
        QCOMPARE(QImage::fromData(*handedOff.at(0).image.data).size(), QSize(128, 64));
        QVERIFY(controller->errorMessage());
        QVERIFY2(controller->errorMessage()->contains(u"No such file or directory"_s),
                 qPrintable(*controller->errorMessage()));
    }

    void aCopyFinishedAfterCancelIsDropped()
    {
        backend->hold = true;
        backend->finishAnyway = true;
        startWith({{storedImage(pngImage(8, 8)), recipe()}, {storedImage(pngImage(8, 8)), recipe()}});
        QTRY_COMPARE_WITH_TIMEOUT(backend->calls.size(), 1, patience);
        // A second start while running changes nothing.
        startWith({{storedImage(pngImage(4, 4)), recipe()}});
        QCOMPARE(backend->calls.size(), 1);
        controller->cancel();
        QVERIFY(controller->isStopping());
        QVERIFY(controller->isRunning());
        await(controller->waitUntilIdle());
        QVERIFY(handedOff.isEmpty());
        QCOMPARE(controller->errorMessage(), std::nullopt);
        QVERIFY(!controller->isRunning());
        QVERIFY(!controller->isStopping());
    }

    void aSessionChangeHidesLateWorkButKeepsAnUnconfirmedStop()
    {
        backend->hold = true;
        int retries = 0;
        bool retrySucceeds = false;
        backend->pendingOnCancel = LocalTextStopPending(
            [&]() -> QCoro::Task<> {
                ++retries;
                if (!retrySucceeds)
                    throw InferenceError::server(u"still stopping"_s);
                co_return;
            },
            true);
        startWith({{storedImage(pngImage(8, 8)), recipe()}});
        QTRY_COMPARE_WITH_TIMEOUT(backend->calls.size(), 1, patience);
        controller->renewSession();
        backend->lastProgress(0.5); // late
        await(controller->waitUntilIdle());
        QCOMPARE(controller->progress(), 0.0);
        QVERIFY(!controller->isRunning());
        QVERIFY(controller->isStopping());
        QVERIFY(controller->hasPendingStop());
        QCOMPARE(controller->errorMessage(), backend->pendingOnCancel->message());

        // While a stop is pending nothing starts.
        startWith({{storedImage(pngImage(4, 4)), recipe()}});
        QCOMPARE(backend->calls.size(), 1);

        controller->retryStop();
        await(controller->waitUntilIdle());
        QCOMPARE(retries, 1);
        QCOMPARE(controller->errorMessage(), u"still stopping"_s);
        QVERIFY(controller->isStopping());

        retrySucceeds = true;
        controller->retryStop();
        await(controller->waitUntilIdle());
        QCOMPARE(retries, 2);
        QVERIFY(!controller->isStopping());
        QVERIFY(!controller->hasPendingStop());
        QCOMPARE(controller->errorMessage(), std::nullopt);

        // Nothing pending and nothing running: nothing happens.
        controller->retryStop();
        QVERIFY(!controller->isStopping());
        QCOMPARE(retries, 2);
    }

    void aLateErrorOfAnOldSessionIsNotShown()
    {
        backend->hold = true;
        backend->failure = std::make_exception_ptr(InferenceError::server(u"the server broke"_s));
        startWith({{storedImage(pngImage(8, 8)), recipe()}});
        QTRY_COMPARE_WITH_TIMEOUT(backend->calls.size(), 1, patience);
        controller->setSession(QUuid::createUuid());
        backend->released.finish();
        await(controller->waitUntilIdle());
        QCOMPARE(controller->errorMessage(), std::nullopt);
        QVERIFY(!controller->isRunning());

        // In its own session the same failure is shown.
        init();
        backend->failure = std::make_exception_ptr(InferenceError::server(u"the server broke"_s));
        startWith({{storedImage(pngImage(8, 8)), recipe()}});
        await(controller->waitUntilIdle());
        QCOMPARE(controller->errorMessage(), u"the server broke"_s);
    }

    void progressIsThatOfTheImageAtHand()
    {
        backend->hold = true;
        startWith({{storedImage(pngImage(8, 8)), recipe()}});
        QTRY_COMPARE_WITH_TIMEOUT(backend->calls.size(), 1, patience);
        QSignalSpy changes(controller.get(), &ImageUpscaleController::fieldChanged);
        backend->lastProgress(0.25);
        backend->lastProgress(0.25);
        QTRY_COMPARE(controller->progress(), 0.25);
        QCoreApplication::processEvents();
        QCOMPARE(changes.count(), 1); // an equal value announces nothing
        backend->released.finish();
        await(controller->waitUntilIdle());
        QCOMPARE(controller->completedCount(), 1);
    }

    void theWorkspaceUpscalesItsSelection()
    {
        WorkspaceHarness harness;
        ImageGenerationViewModel &model = harness.make();
        model.upscaleController().setBackend(backend);
        const GeneratedImage first = storedImage(pngImage(8, 8));
        const GeneratedImage second = storedImage(pngImage(4, 4));
        model.addLocalImagesToGallery({first, second}, recipe());
        GeneratedImage withoutRecipe = storedImage(pngImage(2, 2));
        model.setGeneratedImages(model.generatedImages() + QList<GeneratedImage>{withoutRecipe});

        // Only images without a recipe, or none: nothing starts and nothing is said.
        model.upscaleSelectedImages({withoutRecipe.id}, 2);
        model.upscaleSelectedImages({}, 2);
        QVERIFY(!model.upscaleController().isRunning());
        QCOMPARE(model.upscaleController().errorMessage(), std::nullopt);
        QVERIFY(backend->calls.isEmpty());

        // In gallery order, whatever the order of the selection; through what the gallery is given.
        const GalleryUpscaleActions actions = model.galleryUpscaleActions();
        QCOMPARE(actions.controller.data(), &model.upscaleController());
        actions.start({second.id, withoutRecipe.id, first.id}, 2);
        await(model.upscaleController().waitUntilIdle());
        QCOMPARE(backend->calls, (QList<QByteArray>{*first.data, *second.data}));
        QCOMPARE(model.generatedImages().size(), 5);
        // Each copy went to the front as it came; the originals kept their places.
        QCOMPARE(model.recipeForImage(model.generatedImages().at(0).id)->upscaleProvenance->originalID, second.id);
        QCOMPARE(model.recipeForImage(model.generatedImages().at(1).id)->upscaleProvenance->originalID, first.id);
        QCOMPARE(model.generatedImages().at(2).id, first.id);
        // The gallery's file is written off the interface thread.
        QVERIFY(settleHistory(model));
        QCOMPARE(harness.gallery->entries.first().image.id, model.generatedImages().at(0).id);
    }
};

QTEST_MAIN(tst_ImageUpscaleController)
#include "tst_ImageUpscaleController.moc"
