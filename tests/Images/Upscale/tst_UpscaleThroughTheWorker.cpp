#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "GalleryBrowserPane.h"
#include "GallerySelectionControls.h"
#include "GalleryUpscaleControls.h"
#include "TestPaths.h"
#include "ImageFixtures.h"
#include "ImageGalleryWorkspace.h"
#include "ImageUpscaleController.h"
#include "ImageWorkspaceTestSupport.h"
#include "ManagedImageUpscaler.h"
#include "ManualClock.h"
#include "OwnedMLXConfiguration.h"
#include "OwnedMLXWorkerKind.h"
#include "PrivateImageReveals.h"
#include "StandInImageServer.h"
#include "UpscaleTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The worker programs this process started that are still running.
QList<pid_t> runningWorkers()
{
    QList<pid_t> workers;
    // Canonical, because the exe links compared below resolve to real paths. A build folder
    // reached through a symbolic link would otherwise never match.
    const QString program = QFileInfo(tessary::test::builtPath(TESSARY_WORKER_PROGRAM)).canonicalFilePath();
    // Linux lists children by the thread that created them, so every thread of this process is
    // looked at, not just the main one.
    for (const QString &task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(u"/proc/self/task/"_s + task + u"/children"_s);
        // A thread may end between the listing and this open, so a file that can't be opened is
        // skipped.
        if (!children.open(QIODevice::ReadOnly))
            continue;
        // The list is separated by spaces and can end with one, which leaves an empty piece that
        // the check below drops.
        for (const QByteArray &pid : children.readAll().split(' ')) {
            // Comparing the executable leaves out other child processes. A worker that has exited
            // but hasn't been reaped has no readable exe link, so it doesn't count as running.
            if (!pid.trimmed().isEmpty()
                && QFileInfo(u"/proc/"_s + QString::fromLatin1(pid.trimmed()) + u"/exe"_s).canonicalFilePath()
                       == program)
                workers.append(pid_t(pid.trimmed().toInt()));
        }
    }
    return workers;
}

// The size matches the 61 x 37 original made in init(), and a finished copy must have its own size
// in its recipe instead.
GeneratedImageRecipe galleryRecipe()
{
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::local(u"dreamshaper-8"_s);
    recipe.prompt = u"a lighthouse at dusk"_s;
    recipe.steps = 20;
    recipe.size = u"61x37"_s;
    recipe.imageCount = 1;
    return recipe;
}

} // namespace

// The workspace upscales a gallery image through the real worker program and the stand-in
// image server, as the app does.
class tst_UpscaleThroughTheWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<StandInImageServer> server;
    // Stands for the app's folder, where the shared generation lock lies. A new one for each test
    // keeps their locks apart.
    std::unique_ptr<QTemporaryDir> appFolder;
    std::shared_ptr<TessaryAdmission> admission;
    // Passed to the upscaler by address and not reset between tests. Deadlines are reached by
    // advancing it, never by waiting.
    ManualClock clock;
    std::unique_ptr<WorkspaceHarness> harness;
    // The image most tests upscale. Its id is known only once the workspace has added it, at the
    // end of init().
    GeneratedImage original;

    ImageGenerationViewModel &workspace() { return *harness->model; }
    ImageUpscaleController &controller() { return harness->model->upscaleController(); }

    // Starts an upscale of the original and checks that the controller is running as soon as the
    // call returns. That holds even where the run will be refused, as with a busy gate: the
    // refusal shows only after awaitEnd().
    void upscale(int scale = 2)
    {
        workspace().upscaleSelectedImages({original.id}, scale);
        QVERIFY(controller().isRunning());
    }

    // Returns once the controller is idle, however the run ended. Failures aren't thrown here but
    // read from errorMessage().
    void awaitEnd() { await(controller().waitUntilIdle()); }

    // The Gallery destination's images with `selected` chosen in its browser, as a user leaves them.
    std::unique_ptr<PrivateImageReveals> reveals;
    // Built only by tests that go through the user interface, and empty in the others.
    std::unique_ptr<ImageGalleryWorkspace> gallery;
    // Builds a gallery over the harness's workspace and returns the upscale controls of its
    // selection bar. They are reached through the gallery, so use them only while it exists.
    GalleryUpscaleControls *selectInTheGallery(const QUuid &selected)
    {
        reveals = std::make_unique<PrivateImageReveals>();
        ImageGalleryWorkspace::Environment environment;
        environment.defaults = harness->defaults.get();
        environment.exportEnvironment = {};
        gallery = std::make_unique<ImageGalleryWorkspace>(workspace(), *reveals, environment);
        gallery->resize(900, 700);
        gallery->show();
        gallery->browser()->setSelection({{selected}});
        return gallery->browser()->selectionControls()->upscaleControls();
    }

private Q_SLOTS:
    // Builds everything anew for each test and data row, in order: the server, the admission and
    // upscaler configuration, the workspace that uses them, and one original image in its gallery.
    void init()
    {
        server = std::make_unique<StandInImageServer>();
        // The server listens before its origin is copied into the worker's environment further
        // down.
        QVERIFY(server->listen());
        appFolder = std::make_unique<QTemporaryDir>();
        admission = std::make_shared<TessaryAdmission>();

        ManagedImageUpscaler::Configuration configuration;
        configuration.admission = admission;
        configuration.resources = &roomyMachine;
        configuration.clock = &clock;
        const QString folder = QFileInfo(tessary::test::builtPath(TESSARY_WORKER_PROGRAM)).absolutePath();
        const QUrl app = QUrl::fromLocalFile(appFolder->path());
        const QMap<QString, QString> environment{{u"TESSARY_BRIDGE_IMAGE_UPSTREAM"_s, server->origin().toString()},
                                                 {u"PATH"_s, qEnvironmentVariable("PATH")},
                                                 {u"ASAN_OPTIONS"_s, qEnvironmentVariable("ASAN_OPTIONS")},
                                                 {u"LSAN_OPTIONS"_s, qEnvironmentVariable("LSAN_OPTIONS")}};
        // Captures by value, because the coroutine is called during a later upscale, when the
        // locals of init() are gone.
        configuration.configuration = [folder, app, environment]() -> QCoro::Task<OwnedMLXConfiguration> {
            co_return OwnedMLXConfiguration::upscaleWorker({folder}, app, environment);
        };

        harness = std::make_unique<WorkspaceHarness>();
        harness->make();
        // Comes after make(), since controller() reaches through the harness's model.
        controller().setBackend(std::make_shared<ManagedImageUpscaler>(configuration));
        original = GeneratedImage();
        // Both sides are odd, so a server that rounds its output down can't return exactly twice
        // the size by itself.
        original.data = pngImage(61, 37, 0xff2266aa);
        original.mimeType = u"image/png"_s;
        workspace().addLocalImagesToGallery({original}, galleryRecipe());
        // New images go to the front of the list, so the one just added is at 0.
        original.id = workspace().generatedImages().at(0).id;
    }

    // Runs after failed tests too, so a worker left waiting on a stalled server is killed first.
    // The gallery goes before the reveals and the harness, because it was built on references to
    // them.
    void cleanup()
    {
        for (pid_t worker : runningWorkers())
            ::kill(worker, SIGKILL);
        gallery.reset();
        reveals.reset();
        harness.reset();
        server.reset();
    }

    void aGalleryImageIsUpscaled()
    {
        upscale(2);
        awaitEnd();
        QCOMPARE(controller().errorMessage(), std::nullopt);
        QCOMPARE(controller().completedCount(), 1);
        QCOMPARE(workspace().generatedImages().size(), 2);
        const GeneratedImage copy = workspace().generatedImages().at(0);
        // Waits for the history to settle before the stored entries are read. The list in the
        // workspace has the copy already.
        QVERIFY(settleHistory(workspace()));
        QCOMPARE(harness->gallery->entries.first().image.id, copy.id);

        // The server rounds its output down to 120 x 72: the copy is exactly twice the original.
        const QImage image = QImage::fromData(*copy.data, "PNG");
        // Twice 61 x 37. The server's 120 x 72 has been brought up to this size on the way back.
        QCOMPARE(image.size(), QSize(122, 74));
        QVERIFY(image.textKeys().isEmpty()); // nothing the server wrote into its PNG
        const GeneratedImageRecipe made = *workspace().recipeForImage(copy.id);
        QCOMPARE(made.size, u"122x74"_s);
        // The version text ends with the name of the upscaler, the same name that the request must
        // carry below.
        QCOMPARE(made.upscaleProvenance->algorithmVersion, u"sdapi-extra-single-image:R-ESRGAN General 4xV3"_s);
        QCOMPARE(made.upscaleProvenance->originalID, original.id);

        // What the server was asked.
        QCOMPARE(server->log().upscalerAsks, 1);
        QCOMPARE(server->log().upscaleBodies.size(), 1);
        const QJsonObject body = server->log().upscaleBodies.at(0);
        QCOMPARE(body.value(u"upscaler_1"_s).toString(), u"R-ESRGAN General 4xV3"_s);
        QCOMPARE(body.value(u"upscaling_resize"_s).toDouble(), 2.0);
        QCOMPARE(body.value(u"resize_mode"_s).toInt(), 0);
        // The server gets the original at its own size, and the enlargement is asked for through
        // the resize factor alone.
        QCOMPARE(QImage::fromData(QByteArray::fromBase64(body.value(u"image"_s).toString().toLatin1())).size(),
                 QSize(61, 37));
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    // As the user does it: the image chosen in the Gallery, 2× from the selection bar.
    void theGalleryUpscalesItsSelection()
    {
        GalleryUpscaleControls *controls = selectInTheGallery(original.id);
        QVERIFY(controls && controls->menuButton()->isEnabled());
        controls->scaleAction(2)->trigger();
        // Checked before the event loop runs again, so the button has to appear as soon as the
        // action is triggered.
        QVERIFY(controls->cancelButton()->isVisibleTo(gallery.get()));
        awaitEnd();
        QVERIFY(!controls->errorLabel()->isVisibleTo(gallery.get()));
        QCOMPARE(gallery->browser()->visibleItems().size(), 2);
        const GeneratedImage copy = gallery->browser()->visibleItems().at(0).image;
        QCOMPARE(QImage::fromData(*copy.data, "PNG").size(), QSize(122, 74));
        QVERIFY(settleHistory(workspace()));
        QCOMPARE(harness->gallery->entries.first().image.id, copy.id);
        QVERIFY(controls->menuButton()->isEnabled());
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    // Each failure reads as an error under the menu; the gate is free and the gallery as it was.
    void galleryFailuresAreClearErrors_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("worker killed") << u"killed"_s;
        QTest::newRow("server stalls") << u"stalled"_s;
        QTest::newRow("image too large") << u"large"_s;
    }
    void galleryFailuresAreClearErrors()
    {
        QFETCH(QString, failure);
        QUuid chosen = original.id;
        // Only this case needs an image of its own, 2049 pixels wide and so past the side limit.
        // It is refused before a worker starts, which is why the server isn't stalled for it.
        if (failure == u"large") {
            GeneratedImage large;
            large.data = monochromePNG(2049, 1);
            large.mimeType = u"image/png"_s;
            workspace().addLocalImagesToGallery({large}, galleryRecipe());
            chosen = workspace().generatedImages().at(0).id;
        } else {
            // Keeps the worker waiting in the middle of its request, so that the kill or the
            // deadline below hits a run in progress.
            server->behaviour().stallUpscale = true;
        }
        // Counted after the large image was added: 2 in that case and 1 in the others. A failure
        // must leave this number as it is.
        const qsizetype before = workspace().generatedImages().size();
        GalleryUpscaleControls *controls = selectInTheGallery(chosen);
        controls->scaleAction(2)->trigger();
        QString expected = ManagedImageUpscaler::sizeMessage();
        // Once the request is logged, the worker is certainly running and waiting. Killing it or
        // moving the clock earlier would test its start-up instead.
        if (failure != u"large")
            QTRY_COMPARE_WITH_TIMEOUT(server->log().upscaleBodies.size(), 1, patience);
        if (failure == u"killed") {
            const QList<pid_t> workers = runningWorkers();
            QCOMPARE(workers.size(), 1);
            ::kill(workers.at(0), SIGKILL);
            expected = ManagedImageUpscaler::workerEndedMessage();
        } else if (failure == u"stalled") {
            clock.advance(std::chrono::seconds(180));
            expected = OwnedMLXOperation::workerErrorMessage(u"timeout"_s);
        }
        awaitEnd();
        QVERIFY(controls->errorLabel()->isVisibleTo(gallery.get()));
        QCOMPARE(controls->errorLabel()->text(), expected);
        // These runs failed but their stop is settled, so there is nothing to retry.
        QVERIFY(!controls->retryStopButton()->isVisibleTo(gallery.get()));
        QVERIFY(controls->menuButton()->isEnabled());
        QCOMPARE(gallery->browser()->visibleItems().size(), before);
        QVERIFY(settleHistory(workspace()));
        QCOMPARE(harness->gallery->entries.size(), before);
        QCOMPARE(heldBy(*admission), std::nullopt);
        // The process may disappear shortly after the run is reported as ended, so this polls
        // instead of checking once.
        QTRY_VERIFY_WITH_TIMEOUT(runningWorkers().isEmpty(), patience);
    }

    void withoutTheUpscalerNothingIsMade_data()
    {
        QTest::addColumn<bool>("serverRuns");
        QTest::newRow("no such upscaler") << true;
        QTest::newRow("no image server") << false;
    }
    void withoutTheUpscalerNothingIsMade()
    {
        QFETCH(bool, serverRuns);
        // The list has a similar name, "R-ESRGAN 4x+", but not the one wanted. A near match must
        // not be used in its place.
        server->behaviour().upscalers = {u"None"_s, u"Lanczos"_s, u"R-ESRGAN 4x+"_s};
        // Closed before the upscale starts, so the worker finds nobody at the origin it was given.
        // The user gets the same set-up message as for a missing upscaler.
        if (!serverRuns)
            server->close();
        upscale();
        awaitEnd();
        QCOMPARE(controller().errorMessage(), OwnedMLXWorkerKinds::upscaleSetUpMessage());
        QCOMPARE(workspace().generatedImages().size(), 1);
        QCOMPARE(server->log().upscaleBodies.size(), 0);
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    void aStalledServerRunsIntoTheDeadline()
    {
        server->behaviour().stallUpscale = true;
        upscale();
        QTRY_COMPARE_WITH_TIMEOUT(server->log().upscaleBodies.size(), 1, patience);
        // Moves the clock past the run's deadline while the server still hasn't answered.
        clock.advance(std::chrono::seconds(180));
        awaitEnd();
        QCOMPARE(controller().errorMessage(), OwnedMLXOperation::workerErrorMessage(u"timeout"_s));
        QCOMPARE(workspace().generatedImages().size(), 1);
        QCOMPARE(heldBy(*admission), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(runningWorkers().isEmpty(), patience);
    }

    void aKilledWorkerIsAFailure()
    {
        server->behaviour().stallUpscale = true;
        upscale();
        QTRY_COMPARE_WITH_TIMEOUT(server->log().upscaleBodies.size(), 1, patience);
        const QList<pid_t> workers = runningWorkers();
        QCOMPARE(workers.size(), 1);
        ::kill(workers.at(0), SIGKILL);
        awaitEnd();
        QCOMPARE(controller().errorMessage(), ManagedImageUpscaler::workerEndedMessage());
        // A dead worker mustn't leave the controller waiting for a stop to be confirmed.
        QVERIFY(!controller().isStopping());
        QCOMPARE(workspace().generatedImages().size(), 1);
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    void aCancelStopsTheWorker()
    {
        server->behaviour().stallUpscale = true;
        upscale();
        QTRY_COMPARE_WITH_TIMEOUT(server->log().upscaleBodies.size(), 1, patience);
        controller().cancel();
        awaitEnd();
        // A cancel is the user's own choice, so it leaves no error, unlike the deadline and the
        // kill.
        QCOMPARE(controller().errorMessage(), std::nullopt);
        QVERIFY(!controller().isStopping());
        QCOMPARE(workspace().generatedImages().size(), 1);
        QCOMPARE(heldBy(*admission), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(runningWorkers().isEmpty(), patience);
    }

    void aWrongSizeFromTheServerIsRefused()
    {
        // aGalleryImageIsUpscaled accepts an output rounded from 122 to 120 wide. A shortfall of
        // 10 is too much for that, and the worker reports the server as failed.
        server->behaviour().upscaleWidthShortfall = 10;
        upscale();
        awaitEnd();
        QCOMPARE(controller().errorMessage(), OwnedMLXOperation::workerErrorMessage(u"image_server_failed"_s));
        QCOMPARE(workspace().generatedImages().size(), 1);
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    void anImageTooLargeStartsNoWorker()
    {
        GeneratedImage large;
        large.data = monochromePNG(2049, 1);
        large.mimeType = u"image/png"_s;
        workspace().addLocalImagesToGallery({large}, galleryRecipe());
        // Called directly, because upscale() always picks the original and expects a run in
        // progress.
        workspace().upscaleSelectedImages({workspace().generatedImages().at(0).id}, 2);
        awaitEnd();
        QCOMPARE(controller().errorMessage(), ManagedImageUpscaler::sizeMessage());
        // The original and the large image, with no copy added.
        QCOMPARE(workspace().generatedImages().size(), 2);
        QCOMPARE(server->log().upscalerAsks, 0);
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    void anotherGenerationHoldingTheLockIsBusy()
    {
        // Another program of the app's holds the shared generation lock.
        const QString gate = OwnedMLXLocations::gate(QUrl::fromLocalFile(appFolder->path())).toLocalFile();
        // The app folder is new and empty, so the lock's folder has to be made before the file can
        // be opened.
        QVERIFY(QDir().mkpath(QFileInfo(gate).absolutePath()));
        // The lock belongs to this open file, so the worker, which opens the file for itself,
        // finds it taken. O_CLOEXEC keeps the descriptor from passing into the worker program,
        // where it would keep the lock alive.
        const int holder = ::open(QFile::encodeName(gate).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
        upscale();
        awaitEnd();
        ::close(holder);
        QCOMPARE(controller().errorMessage(), OwnedMLXOperation::workerErrorMessage(u"busy"_s));
        // The worker takes the lock before it asks the server anything, so the server has seen no
        // request.
        QCOMPARE(server->log().upscalerAsks, 0);
        QCOMPARE(heldBy(*admission), std::nullopt);
    }

    void aBusyGateNamesItsHolder()
    {
        // Takes the gate inside this process, unlike the file lock in the test above. The label
        // given here is what the message must name as the holder.
        const QUuid render = admission->admitWithoutMemoryCheck(u"image generation"_s);
        upscale();
        awaitEnd();
        QCOMPARE(controller().errorMessage(),
                 u"Local generation is busy with image generation. Wait for it to finish or cancel it before starting "
                 "another local task."_s);
        QCOMPARE(server->log().upscalerAsks, 0);
        admission->release(render);
    }
};

QTEST_MAIN(tst_UpscaleThroughTheWorker)
#include "tst_UpscaleThroughTheWorker.moc"
