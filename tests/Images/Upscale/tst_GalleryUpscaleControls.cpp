#include <QCoro/QCoroTask>

#include "AccessibilityAnnouncement.h"
#include "AwaitTask.h"
#include "GallerySelectionControls.h"
#include "GalleryUpscaleControls.h"
#include "ImageFixtures.h"
#include "ImageUpscaleController.h"
#include "ImageWorkspaceTestSupport.h"
#include "InferenceError.h"
#include "UpscaleTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The selection bar over a workspace whose upscaler is scripted.
struct UpscaleBar {
    WorkspaceHarness harness;
    ImageGenerationViewModel *model = nullptr;
    std::shared_ptr<ScriptedUpscaler> backend = std::make_shared<ScriptedUpscaler>();
    GallerySelection selection;
    std::unique_ptr<GallerySelectionControls> bar;

    UpscaleBar() { make(); }

    void make()
    {
        model = &harness.make();
        model->upscaleController().setBackend(backend);
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::local(u"dreamshaper-8"_s);
        recipe.prompt = u"a lighthouse at dusk"_s;
        recipe.size = u"8x8"_s;
        QList<GeneratedImage> images;
        for (int i = 0; i < 3; ++i) {
            GeneratedImage image;
            image.data = pngImage(8, 8, 0xff000000 + i);
            image.mimeType = u"image/png"_s;
            images.append(image);
        }
        model->addLocalImagesToGallery(images, recipe);
        GallerySelectionControls::Actions actions;
        actions.setSelection = [this](const GallerySelection &next) {
            selection = next;
            update();
        };
        actions.upscale = model->galleryUpscaleActions();
        bar = std::make_unique<GallerySelectionControls>(std::move(actions));
        bar->resize(600, 120);
        bar->show();
        bar->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(bar.get()));
        update();
    }

    void update() { bar->setState(selection, model->generatedImages(), false); }
    GalleryUpscaleControls &controls() { return *bar->upscaleControls(); }
    ImageUpscaleController &controller() { return model->upscaleController(); }
    bool shown(QWidget *widget) { return widget->isVisibleTo(bar.get()); }
};

} // namespace

class tst_GalleryUpscaleControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Shown with nothing selected, disabled until something is; only the shown selected images go.
    void theMenuStartsTheSelectionAtItsScale_data()
    {
        QTest::addColumn<int>("scale");
        QTest::newRow("2x") << 2;
        QTest::newRow("4x") << 4;
    }
    void theMenuStartsTheSelectionAtItsScale()
    {
        QFETCH(int, scale);
        UpscaleBar b;
        GalleryUpscaleControls &controls = b.controls();
        QVERIFY(b.shown(&controls));
        QCOMPARE(controls.menuButton()->text(), u"Upscale Selected"_s);
        QCOMPARE(controls.menuButton()->toolTip(),
                 u"Create local derivatives; originals are kept. Select one image or a batch."_s);
        QCOMPARE(controls.menuButton()->menu()->actions().size(), 2);
        QCOMPARE(controls.scaleAction(2)->text(), u"2\u00d7"_s);
        QCOMPARE(controls.scaleAction(4)->text(), u"4\u00d7"_s);
        QVERIFY(!controls.menuButton()->isEnabled());
        for (QWidget *idle :
             {static_cast<QWidget *>(controls.progressBar()), static_cast<QWidget *>(controls.cancelButton()),
              static_cast<QWidget *>(controls.retryStopButton()), static_cast<QWidget *>(controls.errorLabel())})
            QVERIFY(!b.shown(idle));

        // A selected id that is not shown is not sent.
        const QList<GeneratedImage> images = b.model->generatedImages();
        b.selection.ids = {images.at(2).id, images.at(0).id, QUuid::createUuid()};
        b.update();
        QCOMPARE(controls.selected(), (QSet<QUuid>{images.at(0).id, images.at(2).id}));
        QVERIFY(controls.menuButton()->isEnabled());

        b.backend->hold = true;
        controls.menuButton()->setFocus();
        QList<QWidget *> focusTrail;
        QObject watching;
        connect(qApp, &QApplication::focusChanged, &watching,
                [&focusTrail](QWidget *, QWidget *now) { focusTrail.append(now); });
        controls.scaleAction(scale)->trigger();
        QVERIFY(b.controller().isRunning());
        QVERIFY(!controls.menuButton()->isEnabled());
        QVERIFY(b.shown(controls.progressBar()));
        QCOMPARE(controls.progressBar()->accessibleName(), u"Upscaling progress"_s);
        QCOMPARE(controls.progressBar()->width(), 70);
        QVERIFY(b.shown(controls.cancelButton()));
        // The pressed menu went away: the focus is on what stops the batch.
        QCOMPARE(QApplication::focusWidget(), controls.cancelButton());

        QTRY_COMPARE_WITH_TIMEOUT(b.backend->calls.size(), 1, patience);
        b.backend->lastProgress(0.5);
        QTRY_COMPARE(controls.progressBar()->value(), 500);
        // A second start while running does nothing.
        controls.scaleAction(2)->trigger();
        b.backend->hold = false;
        b.backend->released.finish();
        await(b.controller().waitUntilIdle());
        QCOMPARE(b.backend->calls, (QList<QByteArray>{*images.at(0).data, *images.at(2).data}));
        QCOMPARE(b.model->generatedImages().size(), 5);
        const GeneratedImage copy = b.model->generatedImages().at(0);
        QCOMPARE(QImage::fromData(*copy.data).size(), QSize(8 * scale, 8 * scale));
        QCOMPARE(b.model->recipeForImage(copy.id)->upscaleProvenance->scale, scale);
        QVERIFY(!b.shown(controls.progressBar()));
        QVERIFY(!b.shown(controls.cancelButton()));
        QVERIFY(controls.menuButton()->isEnabled());
        QCOMPARE(QApplication::focusWidget(), controls.menuButton());
        // Straight from the menu to Cancel and back, never through another control.
        QCOMPARE(focusTrail, (QList<QWidget *>{controls.cancelButton(), controls.menuButton()}));
        // The focus stayed on the controls: the end is said.
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(controls), u"2 upscaled copies added to the gallery."_s);
    }

    // Cancel that the worker does not confirm: Retry Stop Upscaling and the message stay, the menu
    // stays disabled, until a retry confirms the stop.
    void anUnconfirmedStopOffersRetry()
    {
        UpscaleBar b;
        GalleryUpscaleControls &controls = b.controls();
        bool confirms = false;
        b.backend->hold = true;
        b.backend->pendingOnCancel = LocalTextStopPending(
            [&confirms]() -> QCoro::Task<> {
                if (!confirms)
                    throw InferenceError::server(u"still stopping"_s);
                co_return;
            },
            true);
        b.selection.ids = {b.model->generatedImages().at(0).id};
        b.update();
        controls.scaleAction(2)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(b.backend->calls.size(), 1, patience);
        controls.cancelButton()->click();
        QVERIFY(b.controller().isStopping());
        QVERIFY(b.shown(controls.retryStopButton()));
        await(b.controller().waitUntilIdle());
        QVERIFY(!b.shown(controls.cancelButton()));
        QVERIFY(!b.shown(controls.progressBar()));
        QVERIFY(b.shown(controls.retryStopButton()));
        QVERIFY(!controls.menuButton()->isEnabled());
        QVERIFY(b.shown(controls.errorLabel()));
        QCOMPARE(controls.errorLabel()->text(), b.backend->pendingOnCancel->message());
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(controls), b.backend->pendingOnCancel->message());
        QVERIFY(controls.errorLabel()->textInteractionFlags() & Qt::TextSelectableByKeyboard);

        controls.retryStopButton()->click();
        await(b.controller().waitUntilIdle());
        QCOMPARE(controls.errorLabel()->text(), u"still stopping"_s);
        QVERIFY(b.shown(controls.retryStopButton()));

        confirms = true;
        controls.retryStopButton()->click();
        await(b.controller().waitUntilIdle());
        QVERIFY(!b.shown(controls.retryStopButton()));
        QVERIFY(!b.shown(controls.errorLabel()));
        QVERIFY(controls.menuButton()->isEnabled());
        QCOMPARE(b.model->generatedImages().size(), 3);
    }

    void theEndOfABatchIsSaid_data()
    {
        QTest::addColumn<int>("completed");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("said");
        QTest::newRow("one copy") << 1 << std::optional<QString>() << u"Upscaled copy added to the gallery."_s;
        QTest::newRow("three copies") << 3 << std::optional<QString>() << u"3 upscaled copies added to the gallery."_s;
        QTest::newRow("stopped before a copy") << 0 << std::optional<QString>() << u"Upscaling stopped."_s;
        QTest::newRow("an error after a copy") << 1 << std::optional(u"The server broke."_s) << u"The server broke."_s;
    }
    void theEndOfABatchIsSaid()
    {
        QFETCH(int, completed);
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, said);
        QCOMPARE(GalleryUpscaleControls::outcomeAnnouncement(completed, error), said);
    }

    void aFailureIsShownUnderTheMenu()
    {
        UpscaleBar b;
        b.backend->failure = std::make_exception_ptr(InferenceError::server(u"the server broke"_s));
        b.selection.ids = {b.model->generatedImages().at(1).id};
        b.update();
        b.controls().scaleAction(4)->trigger();
        await(b.controller().waitUntilIdle());
        QCOMPARE(b.controls().errorLabel()->text(), u"the server broke"_s);
        QVERIFY(b.shown(b.controls().errorLabel()));
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(b.controls()), u"the server broke"_s);
        QVERIFY(b.controls().menuButton()->isEnabled());
        QCOMPARE(b.model->generatedImages().size(), 3);
    }

    // A start refused while the local data is cleaned up says why under the menu, as a failure
    // does, wherever the menu was.
    void aRefusedStartIsShownUnderTheMenu()
    {
        UpscaleBar b;
        b.model->setHeldByCleanup(true);
        b.selection.ids = {b.model->generatedImages().at(0).id};
        b.update();
        b.controls().scaleAction(2)->trigger();
        QVERIFY(!b.controller().isRunning());
        QVERIFY(b.backend->calls.isEmpty());
        const std::optional<QString> reason = b.controller().errorMessage();
        QVERIFY(reason && !reason->isEmpty());
        QCOMPARE(b.controls().errorLabel()->text(), *reason);
        QVERIFY(b.shown(b.controls().errorLabel()));
        QTRY_COMPARE(AccessibilityAnnouncement::lastText(b.controls()), *reason);
    }

    void withoutUpscalingTheBarHasNoControls()
    {
        GallerySelectionControls bar({});
        QCOMPARE(bar.upscaleControls(), nullptr);
        QVERIFY(bar.findChildren<QToolButton *>(u"gallery-upscale-menu"_s).isEmpty());
    }
};

QTEST_MAIN(tst_GalleryUpscaleControls)
#include "tst_GalleryUpscaleControls.moc"
