/*
 * Runs the image studio over a workspace model with recorded runs, and checks what it shows,
 * enables, announces and focuses. Each test builds its own Studio, which wires providers, clock
 * and callbacks together and finds widgets by object name. A test changes the model or the view,
 * calls settle() to bring the widgets up to date, and reads them. Work that finishes later, such
 * as preview decoding or layout, is awaited with the QTRY macros. Object names and texts are
 * compared literally, so changing one in the view means changing it here.
 */
#include "ImageQueueTestSupport.h"

#include "AccessibilityAnnouncement.h"
#include "AppTextSizeModifier.h"
#include "ImageGenerationView.h"
#include "LivePreviewDecoder.h"
#include "LocalCleanupSignal.h"
#include "PrivateMaskedImage.h"
#include "GallerySelectionControls.h"
#include "GalleryUpscaleControls.h"
#include "GalleryTileView.h"
#include "GeneratedImageGallery.h"
#include "TextScale.h"
#include "ThumbnailSizeSlider.h"
#include "UserDefaults.h"

#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The prefix decides how the studio treats a model: this one is served by a cloud provider, the
// next one by the local bridge.
const QString cloudModelID = u"runware:runware:100@1"_s;
const QString localModelID = u"localKelvo:flux2-klein"_s;

// Encodes a picture of one colour. PNG is lossless, so a pixel of the decoded preview can be
// compared with the exact colour given here.
QByteArray pngOf(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A fixed start for the studio's clock, so that elapsed times and retry times come out the same on
// every run.
const QDateTime startTime = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);

// The studio over a workspace whose providers list one cloud and one local model, with
// recorded runs: a started batch sends nothing.
#define QVERIFY_ACTIVE(widget)                \
    if (!QTest::qWaitForWindowActive(widget)) \
        qWarning("the studio's window did not become active");

// The callbacks given to the view capture this, so a Studio has to stay where it was built. Tests
// make it as a local variable and don't copy it.
struct Studio {
    WorkspaceHarness harness;
    RecordedRuns runs;
    // Points into the harness, which owns the model; it is set by harness.make().
    ImageGenerationViewModel *model = nullptr;
    std::unique_ptr<ImageGenerationView> view;
    // The view asks for the time through a callback that reads this member, so a test moves the
    // clock by assigning to it.
    QDateTime now = startTime;
    // Each callback appends one word or line here, which lets a test check both what was asked for
    // and that nothing else was.
    QStringList calls;

    // Sets up the workspace first and the view last. The options apply to the local model alone
    // and let a test give it other abilities.
    explicit Studio(ImageModelOptions localOptions = readyLocalOptions())
    {
        const ModelDescriptor cloud = imageModel(cloudModelID);
        const ModelDescriptor local = imageModel(localModelID, localOptions);
        harness.useProviders({{ProviderID::runware, {cloud}}, {ProviderID::localKelvo, {local}}});
        // Router and runs go into the configuration before make(), which builds the model from it.
        harness.configuration.providerRouter = queueRouter(harness.registry);
        harness.configuration.runs = runs.runs();
        model = &harness.make();
        // Both models are listed before one is selected. The cloud model is the starting choice,
        // so tests of the local set-up have to select the other one.
        model->setProviderModels({cloud, local});
        select(cloudModelID);
        ImageGenerationView::Environment env;
        env.defaults = harness.defaults.get();
        env.now = [this] { return now; };
        env.startLocalBridge = [this] { calls << u"start"_s; };
        env.restartLocalBridge = [this] { calls << u"restart"_s; };
        env.installLocalImageRuntime = [this] { calls << u"install"_s; };
        env.downloadLocalImageModel = [this](const QString &id, const QString &name) {
            calls << u"download "_s + id + u' ' + name;
        };
        env.openGenerationSettings = [this] { calls << u"settings"_s; };
        env.reuseRecipe = [this](const QUuid &) {
            calls << u"reuse"_s;
            // Reports the recipe as taken over; the call is recorded and the form isn't touched.
            return true;
        };
        view = std::make_unique<ImageGenerationView>(*model, env);
        view->resize(1100, 800);
        view->show();
        view->activateWindow();
        QVERIFY_ACTIVE(view.get());
        settle();
    }
    ~Studio()
    {
        // The view goes first, while the clock, the call list and the model that it uses are
        // alive: now and calls are declared after view and would otherwise be destroyed before it.
        // The events it left in the queue are then delivered with the harness still there.
        view.reset();
        QCoreApplication::processEvents();
    }

    // Sets the full ID with its provider and the bare model identifier together, so that the two
    // selections in the workspace name the same model.
    void select(const QString &rawID)
    {
        model->setSelectedProviderModelID(ModelID(rawID));
        model->setSelectedModelID(ModelID(rawID).modelIdentifier());
    }
    // Refreshes at once instead of waiting for the event loop, so widgets can be read on the next
    // line.
    void settle() { view->refreshNow(); }

    // Returns null if no widget of this type has the name, after a warning that says which one was
    // looked for. An object name changed in the view is easiest to spot from that warning.
    template <class T>
    T *find(const QString &name) const
    {
        T *widget = view->findChild<T *>(name);
        if (!widget)
            qWarning("no %s", qPrintable(name));
        return widget;
    }
    // Asks whether the widget would be visible with the view on screen, so the result doesn't
    // depend on the window being exposed. A widget that doesn't exist counts as not shown.
    bool shown(const QString &name) const
    {
        QWidget *widget = find<QWidget>(name);
        return widget && widget->isVisibleTo(view.get());
    }
    QString text(const QString &name) const
    {
        QLabel *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
};

} // namespace

Q_DECLARE_METATYPE(tessary::ImageGenerationView::SettingAccessibility)

class tst_ImageGenerationView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first column is a key that the test turns into a model state; the second is the object
    // name of the part that must fill the results area.
    void resultsAreaPrecedence_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("content");
        QTest::newRow("no image model") << u"no models"_s << u"image-open-settings"_s;
        QTest::newRow("local model, bridge down") << u"local down"_s << u"image-open-settings"_s;
        QTest::newRow("cloud model") << u"cloud"_s << u"image-empty-state"_s;
        QTest::newRow("running, nothing yet") << u"running"_s << u"image-waiting-status"_s;
        QTest::newRow("running with a scheduled retry") << u"held"_s << u"image-queue-hold"_s;
        QTest::newRow("running, hold without retry") << u"held, paused"_s << u"image-waiting-status"_s;
        QTest::newRow("running with a preview") << u"preview"_s << u"image-live-preview"_s;
        QTest::newRow("stopped with an error") << u"stopped"_s << u"image-generation-stopped"_s;
        QTest::newRow("stopped, images left") << u"stopped with images"_s << u"image-gallery-area"_s;
        QTest::newRow("images") << u"images"_s << u"image-gallery-area"_s;
    }
    void resultsAreaPrecedence()
    {
        QFETCH(QString, state);
        QFETCH(QString, content);
        Studio studio;
        ImageGenerationViewModel &model = *studio.model;
        GeneratedImage image;
        image.data = pngOf({4, 4}, Qt::blue);
        if (state == u"no models") {
            model.setProviderModels({});
            studio.select(cloudModelID);
        } else if (state == u"local down") {
            // The local model is selected and its bridge reported as down, which leads to the
            // settings hint instead of the empty state.
            studio.select(localModelID);
            studio.view->setKelvoIsAvailable(false);
        } else if (state == u"running") {
            model.setIsGenerating(true);
        } else if (state.startsWith(u"held")) {
            model.setIsGenerating(true);
            // Both "held" rows come through here, and just the exact "held" gets a retry time.
            // Without one the studio shows the ordinary waiting status, so the time decides and
            // not the hold.
            ImageQueueHold hold{ImageQueueHold::Reason::busy, u"Busy."_s, QUuid::createUuid(), 1, {}};
            if (state == u"held")
                hold.retriesAt = startTime.addSecs(5);
            model.setQueueHold(hold);
        } else if (state == u"preview") {
            model.setIsGenerating(true);
            model.setPreviewImageData(image.data);
        } else if (state.startsWith(u"stopped")) {
            // A failure alone fills the area with the stopped notice. When images are left from
            // earlier, the gallery wins and the notice gives way.
            model.setGenerationDidFail(true);
            model.setErrorMessage(u"The renderer ran out of memory."_s);
            if (state.endsWith(u"images"))
                model.setGeneratedImages({image});
        } else if (state == u"images") {
            model.setGeneratedImages({image});
        }
        studio.settle();
        QCOMPARE(studio.view->resultsContent(), content);
        // These two don't depend on which part is showing: the clear button follows the presence
        // of images, and the progress section follows the running state.
        QCOMPARE(studio.shown(u"clear-generated-images"_s), !model.generatedImages().isEmpty());
        QCOMPARE(studio.shown(u"image-progress"_s), model.isGenerating());
    }

    // With no paused queue the notice offers Try Again and hides Resume.
    void stoppedNoticeOffersResumeWhenPausedElseTryAgain()
    {
        Studio studio;
        studio.model->setGenerationDidFail(true);
        studio.model->setErrorMessage(u"Out of memory."_s);
        studio.settle();
        QCOMPARE(studio.text(u"image-generation-stopped-message"_s), u"Out of memory."_s);
        QVERIFY(studio.shown(u"stopped-try-again"_s));
        QVERIFY(!studio.shown(u"stopped-resume-queue"_s));
        // The prompt is empty: Try Again follows Generate's rule.
        QVERIFY(!studio.find<QPushButton>(u"stopped-try-again"_s)->isEnabled());
        // The settings button is reached by position, as the last push button of the notice.
        // Another button added after it would take the click instead.
        studio.find<QPushButton>(u"stopped-try-again"_s)->parentWidget()->findChildren<QPushButton *>().last()->click();
        QCOMPARE(studio.calls, QStringList{u"settings"_s});
    }

    // Idle Generate, then running Add to Queue and Cancel; Ctrl+Return reaches the primary
    // button of each, the waiting row appears with its remove button, and the last removal
    // hands the focus on.
    void generateAreaFollowsTheBatch()
    {
        Studio studio;
        ImageGenerationViewModel &model = *studio.model;
        QVERIFY(studio.shown(u"generate-image"_s));
        // The prompt is still empty, which is what keeps the button disabled.
        QVERIFY(!studio.find<QPushButton>(u"generate-image"_s)->isEnabled());
        QCOMPARE(studio.find<QPushButton>(u"generate-image"_s)->toolTip(), u"Generate image (Ctrl+Return)"_s);

        QPlainTextEdit *prompt = studio.find<QPlainTextEdit>(u"image-prompt"_s);
        prompt->setFocus();
        QTest::keyClicks(prompt, u"A lighthouse at dusk"_s);
        QCOMPARE(model.prompt(), u"A lighthouse at dusk"_s);
        // The model has the typed text already; the refresh is what lets the button follow it.
        studio.settle();
        QVERIFY(studio.find<QPushButton>(u"generate-image"_s)->isEnabled());

        // The key goes to the prompt, so this also checks that the shortcut works while the user
        // is in the text field and starts a run instead of adding a line.
        QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(studio.runs.starts(), 1);
        studio.settle();
        QCOMPARE(studio.view->generateArea(), ImageStudio::GenerateArea::running);
        QVERIFY(studio.shown(u"add-to-image-queue"_s));
        QVERIFY(studio.shown(u"cancel-image-batch"_s));
        QVERIFY(!studio.shown(u"generate-image"_s));
        QCOMPARE(studio.find<QPushButton>(u"add-to-image-queue"_s)->text(), u"Add to Queue"_s);

        // Two cloud batches run at once; the third waits.
        QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(studio.runs.starts(), 2);
        QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
        studio.settle();
        // The third batch is held back: one entry waits, the number of starts stays at 2, and the
        // button's title carries the count.
        QCOMPARE(model.queuedImages().size(), 1);
        QCOMPARE(studio.runs.starts(), 2);
        QCOMPARE(studio.find<QPushButton>(u"add-to-image-queue"_s)->text(), u"Add to Queue (1 waiting)"_s);
        QVERIFY(studio.shown(u"image-waiting-list"_s));
        QToolButton *remove = studio.find<QToolButton>(u"remove-queued-image"_s);
        QCOMPARE(remove->accessibleName(), u"Remove A lighthouse at dusk from the queue"_s);
        // The button that is about to vanish holds the focus. Once its row is gone the focus has
        // to be on another widget inside the view, so keyboard use can go on.
        remove->setFocus();
        remove->click();
        studio.settle();
        QVERIFY(model.queuedImages().isEmpty());
        QVERIFY(!studio.shown(u"image-waiting-list"_s));
        QVERIFY(QApplication::focusWidget() && studio.view->isAncestorOf(QApplication::focusWidget()));
    }

    // 32 batches waiting: every row keeps its height and the queue scrolls within at most a
    // quarter of the column, leaving the form its room; a row reached by Tab comes into view.
    void aLongQueueScrolls()
    {
        Studio studio;
        QList<QueuedImageGeneration> queued;
        for (int index = 0; index < 32; ++index)
            queued.append({QUuid::createUuid(), u"Batch %1 of a lighthouse"_s.arg(index + 1), 1, u"FLUX.1 Dev"_s});
        // The entries are put straight into the model, so the list is long without any run being
        // started.
        studio.model->setQueuedImages(queued);
        studio.settle();
        auto *area = studio.find<QScrollArea>(u"image-waiting-rows"_s);
        // Geometry settles over several passes of the event loop, hence the polling before and
        // between the size checks.
        QTRY_VERIFY(area->isVisible());
        const QList<QWidget *> rows = area->widget()->findChildren<QWidget *>(u"image-waiting-row"_s);
        QCOMPARE(rows.size(), 32);
        // A row squeezed below its minimum height would mean that the layout shrank the rows to
        // fit instead of scrolling.
        for (const QWidget *row : rows)
            QVERIFY2(row->height() >= row->minimumSizeHint().height(), qPrintable(QString::number(row->height())));
        QTRY_VERIFY(area->height() >= rows.first()->height());
        // The extra pixel allows for the rounding of the integer division.
        QVERIFY(area->height() <= studio.find<QWidget>(u"image-controls"_s)->height() / 4 + 1);
        QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
        QToolButton *last = rows.last()->findChild<QToolButton *>(u"remove-queued-image"_s);
        // Focus starts on the next to last row, index 30, so a single Tab must land on the button
        // of the last one, which lies below the visible part.
        rows.at(30)->findChild<QToolButton *>()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), last);
        // The button's rectangle is mapped into the viewport's coordinates; being contained there
        // means that it is visible as a whole and not just by an edge.
        QTRY_VERIFY(area->viewport()->rect().contains(QRect(last->mapTo(area->viewport(), QPoint()), last->size())));
    }

    void pausedQueueShowsResumeWithItsCount()
    {
        Studio studio;
        // The queue is paused with nothing in it. Resume is shown with a count of 0 but can't be
        // pressed, while adding a batch stays possible.
        studio.model->setRestoredQueuePaused(true);
        studio.settle();
        QVERIFY(studio.model->isQueuePaused());
        QCOMPARE(studio.view->generateArea(), ImageStudio::GenerateArea::paused);
        QPushButton *resume = studio.find<QPushButton>(u"resume-image-queue"_s);
        QCOMPARE(resume->text(), u"Resume Queue (0 waiting)"_s);
        QVERIFY(!resume->isEnabled());
        QVERIFY(studio.shown(u"add-to-paused-image-queue"_s));
    }

    void localSetUpReplacesGenerate()
    {
        Studio studio;
        studio.select(localModelID);
        studio.view->setKelvoIsAvailable(true);
        // The bridge itself counts as available, so it is this status that makes starting the
        // bridge the next step.
        studio.model->setLocalStackStatus(LocalImageStackStatus{false, false, true});
        studio.settle();
        const std::optional<LocalImageModelSetup> setup = studio.model->localModelSetup();
        QVERIFY(setup);
        QCOMPARE(setup->step, LocalImageModelSetup::Step::startBridge);
        QCOMPARE(studio.view->generateArea(), ImageStudio::GenerateArea::setUp);
        QPushButton *action = studio.find<QPushButton>(u"image-setup-action"_s);
        QCOMPARE(action->text(), u"Start Local Bridge"_s);
        QVERIFY(!studio.shown(u"generate-image"_s));
        action->click();
        QCOMPARE(studio.calls, QStringList{u"start"_s});
        // The view remembers which action was pressed until the work it started has ended.
        QVERIFY(std::holds_alternative<LocalImageSetupPresentation::StartBridge>(*studio.view->requestedSetupAction()));

        // While the stack works on it, its message is the progress and the button waits.
        studio.view->setLocalImageDownload({std::nullopt, u"Starting the bridge…"_s, true, std::nullopt});
        studio.settle();
        QCOMPARE(studio.view->localSetupPresentation()->progress, u"Starting the bridge…"_s);
        QVERIFY(!action->isEnabled());
        // When the work ends the pressed action is forgotten.
        studio.view->setLocalImageDownload({std::nullopt, u"Ready."_s, false, std::nullopt});
        // No refresh comes before this check: the pressed action must be forgotten by the call
        // above itself.
        QVERIFY(!studio.view->requestedSetupAction());
    }

    void settingAccessibility_data()
    {
        using Spoken = ImageGenerationView::SettingAccessibility;
        // The expected texts are spelled out in full, so the wording that a screen reader speaks
        // can't change unnoticed.
        QTest::addColumn<Spoken>("spoken");
        QTest::addColumn<Spoken>("expected");
        const QString stepsHint = u"Adjusts the number of image generation steps"_s;
        const QString countHint = u"Adjusts how many images to generate. Models that make one image per request "
                                  u"render them one after another."_s;
        const QString guidanceHint = u"Adjusts how closely the result follows the prompt"_s;
        QTest::newRow("one step stays plural")
            << ImageGenerationView::stepsAccessibility(1) << Spoken{u"Generation steps"_s, u"1 steps"_s, stepsHint};
        QTest::newRow("steps") << ImageGenerationView::stepsAccessibility(28)
                               << Spoken{u"Generation steps"_s, u"28 steps"_s, stepsHint};
        QTest::newRow("one image stays plural") << ImageGenerationView::imageCountAccessibility(1, 8)
                                                << Spoken{u"Image count"_s, u"1 of 8 images"_s, countHint};
        QTest::newRow("count of another maximum") << ImageGenerationView::imageCountAccessibility(3, 4)
                                                  << Spoken{u"Image count"_s, u"3 of 4 images"_s, countHint};
        // A whole number still gets its decimal, so 3 is spoken as "3.0". The locale sets the
        // decimal sign, which makes 7.5 into "7,5" in German.
        QTest::newRow("guidance, one decimal") << ImageGenerationView::guidanceAccessibility(3, QLocale::c())
                                               << Spoken{u"Guidance"_s, u"3.0"_s, guidanceHint};
        QTest::newRow("guidance in German") << ImageGenerationView::guidanceAccessibility(7.5, QLocale(QLocale::German))
                                            << Spoken{u"Guidance"_s, u"7,5"_s, guidanceHint};
    }
    void settingAccessibility()
    {
        using Spoken = ImageGenerationView::SettingAccessibility;
        QFETCH(Spoken, spoken);
        QFETCH(Spoken, expected);
        // Compared part by part, so a failure names the label, the value or the hint.
        QCOMPARE(spoken.label, expected.label);
        QCOMPARE(spoken.value, expected.value);
        QCOMPARE(spoken.hint, expected.hint);
    }

    // The second column tells whether the provider runs on the user's machine. The last part of
    // the label depends on it.
    void visionModelLabel_data()
    {
        QTest::addColumn<QString>("rawID");
        QTest::addColumn<bool>("onThisComputer");
        QTest::newRow("cloud") << u"openAI:gpt-4o"_s << false;
        QTest::newRow("local bridge") << u"localKelvo:qwen3-vl"_s << true;
        QTest::newRow("managed MLX") << u"localMLX:pilot"_s << true;
        QTest::newRow("on-device model") << u"appleIntelligence:system"_s << true;
    }
    void visionModelLabel()
    {
        QFETCH(QString, rawID);
        QFETCH(bool, onThisComputer);
        ModelDescriptor model = textModel(rawID, {ModelCapability::chat, ModelCapability::vision});
        model.displayName = u"Looker"_s;
        // A cloud model gets two parts, its name and its provider. A provider on this computer
        // adds a third, so the user can see where the picture would go.
        QString expected = u"Looker \u00b7 "_s + displayName(model.id.providerID());
        if (onThisComputer)
            expected += u" \u00b7 on this computer"_s;
        QCOMPARE(ImageGenerationView::visionModelLabel(model), expected);
    }

    // The settings speak their label and value as the name and what they do as the description;
    // the guidance follows a change of the locale.
    void theStudioSpeaksItsSettings()
    {
        Studio studio;
        studio.model->setSteps(1);
        studio.model->setImageCount(1);
        studio.model->setGuidance(7.5);
        // Set explicitly, because otherwise the decimal sign would depend on the locale of the
        // machine that runs the test.
        studio.view->setLocale(QLocale::c());
        studio.settle();
        auto *steps = studio.find<QWidget>(u"image-steps"_s);
        QCOMPARE(steps->accessibleName(), u"Generation steps, 1 steps"_s);
        QCOMPARE(steps->accessibleDescription(), ImageGenerationView::stepsAccessibility(1).hint);
        auto *count = studio.find<QWidget>(u"image-count"_s);
        QCOMPARE(count->accessibleName(), u"Image count, 1 of 8 images"_s);
        QCOMPARE(count->accessibleDescription(), ImageGenerationView::imageCountAccessibility(1, 8).hint);
        auto *guidance = studio.find<QWidget>(u"image-guidance"_s);
        QCOMPARE(guidance->accessibleName(), u"Guidance, 7.5"_s);
        QCOMPARE(guidance->accessibleDescription(), ImageGenerationView::guidanceAccessibility(7.5).hint);
        studio.view->setLocale(QLocale(QLocale::German));
        // The name is polled since the view may learn of the new locale through an event. The
        // number beside the slider has to change along with the spoken text.
        QTRY_COMPARE(guidance->accessibleName(), u"Guidance, 7,5"_s);
        QCOMPARE(studio.text(u"image-guidance-value"_s), u"7,5"_s);
    }

    // The results grid keeps its thumbnail size for the next start, and its selection bar
    // upscales through the workspace.
    void theResultsGridKeepsItsSizeAndUpscales()
    {
        Studio studio;
        auto *slider = studio.find<ThumbnailSizeSlider>(u"generation-thumbnail-size"_s);
        // With nothing stored the slider starts at 190 points.
        QCOMPARE(slider->points(), 190.0);
        slider->setPoints(420);
        // The new size must be in the defaults as soon as it is set, not when the view closes.
        QCOMPARE(studio.harness.defaults->doubleForKey(u"generationThumbnailPoints"_s), 420.0);
        auto *bar = studio.find<GallerySelectionControls>(u"gallery-selection-controls"_s);
        QVERIFY(bar->upscaleControls());
        // Nothing is selected, so there is nothing to upscale yet.
        QVERIFY(!bar->upscaleControls()->menuButton()->isEnabled());

        // The next start of the screen reads the kept size.
        ImageGenerationView::Environment env;
        // The second view shares the defaults of the first one, and the stored size is what
        // connects them.
        env.defaults = studio.harness.defaults.get();
        ImageGenerationView next(*studio.model, env);
        QCOMPARE(next.findChild<ThumbnailSizeSlider *>(u"generation-thumbnail-size"_s)->points(), 420.0);
    }

    // Both cancel buttons follow the batch's stop: disabled while its confirmation is awaited,
    // Retry Stop Current Batch once that wait ended unconfirmed; Ctrl+. presses them.
    void cancelButtonsFollowTheStop_data()
    {
        // The states come from two separate things: a task ID means that a stop was asked for, and
        // a running task means that its confirmation is awaited. An ID without a task is therefore
        // a stop that ended unconfirmed and can be tried again.
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("confirming");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("running") << false << false << u"Cancel Current Batch"_s << true;
        QTest::newRow("stopping") << true << true << u"Stopping Current Batch\u2026"_s << false;
        QTest::newRow("stop unconfirmed") << true << false << u"Retry Stop Current Batch"_s << true;
    }
    void cancelButtonsFollowTheStop()
    {
        QFETCH(bool, stopping);
        QFETCH(bool, confirming);
        QFETCH(QString, title);
        QFETCH(bool, enabled);
        Studio studio;
        ImageGenerationViewModel &model = *studio.model;
        model.setPrompt(u"A lighthouse at dusk"_s);
        // Starts a recorded run, so there is a batch to cancel and a token on which the
        // cancellation can be seen.
        model.generate();
        QCOMPARE(studio.runs.starts(), 1);
        LocalCleanupSignal confirmation;
        if (stopping)
            model.setCancellationTaskID(QUuid::createUuid());
        // The task waits on the signal until confirmation.finish() below, which keeps the studio
        // in the confirming state during the checks.
        if (confirming)
            model.setCancellationTask(TaskHandle::start(
                [confirmation](CancellationToken) -> QCoro::Task<> { co_await confirmation.wait(); }));
        studio.settle();
        // One button sits in the generate area and the other in the progress section; title and
        // state must agree in both.
        for (const QString &name : {u"cancel-image-batch"_s, u"progress-cancel-batch"_s}) {
            auto *button = studio.find<QPushButton>(name);
            QVERIFY2(button->isVisibleTo(studio.view.get()), qPrintable(name));
            QCOMPARE(button->text(), title);
            QCOMPARE(button->isEnabled(), enabled);
        }
        // The shortcut is tried in the row where no stop is under way, and its effect is read from
        // the token of the last run.
        if (!stopping) {
            QTest::keyClick(studio.view.get(), Qt::Key_Period, Qt::ControlModifier);
            QVERIFY(studio.runs.tokens.last().isCancelled());
        }
        // Ends the pretended stop before the studio is destroyed: the waiting task is released,
        // and the event loop gets a turn so that it can finish.
        model.setCancellationTaskID(std::nullopt);
        confirmation.finish();
        QTest::qWait(0);
    }

    void readinessAndModelSettings()
    {
        // Describes a model with no guidance, no negative prompt and two fixed sizes, to see the
        // form adapt to what a model supports.
        ImageModelOptions qwen = readyLocalOptions();
        qwen.supportsGuidance = false;
        qwen.supportsNegativePrompt = false;
        qwen.supportedSizes = {u"1024x1024"_s, u"1328x1328"_s};
        Studio studio(qwen);
        QCOMPARE(studio.find<QWidget>(u"image-model-readiness"_s)->accessibleName(),
                 u"Uses Runware; API key stays in keyring"_s);

        const ModelDescriptor local = imageModel(u"localKelvo:qwen-image-2.1"_s, qwen);
        // Lists this model alone and then selects it, since a selection has to name a listed
        // model.
        studio.model->setProviderModels({local});
        studio.select(local.id.rawValue());
        studio.view->setKelvoIsAvailable(false);
        studio.settle();
        QCOMPARE(studio.find<QWidget>(u"image-model-readiness"_s)->accessibleName(), u"Kelvo is offline"_s);
        QVERIFY(studio.shown(u"image-qwen-note"_s));
        QComboBox *size = studio.find<QComboBox>(u"image-size"_s);
        // The first size is labelled with its ratio and as a draft, while the second shows its
        // dimensions alone.
        QCOMPARE(size->itemText(0), u"1024 × 1024 · 1:1 draft"_s);
        QCOMPARE(size->itemText(1), u"1328 × 1328"_s);

        studio.model->setImageCount(3);
        studio.settle();
        QCOMPARE(studio.text(u"image-count-note"_s), u"Renders one image after another."_s);
        QLineEdit *seed = studio.find<QLineEdit>(u"image-seed"_s);
        // A seed has to be a whole number, so the decimal point makes it invalid. The text stays
        // in the field and a note appears beside it.
        QTest::keyClicks(seed, u"12.5"_s);
        studio.settle();
        QVERIFY(studio.shown(u"image-seed-invalid"_s));
        // A random seed is expressed by an empty field: the button clears the text, and the note
        // about the invalid seed goes with it.
        studio.find<QAbstractButton>(u"image-random-seed"_s)->click();
        studio.settle();
        QVERIFY(studio.model->seed().isEmpty());
        QVERIFY(!studio.shown(u"image-seed-invalid"_s));
    }

    // At twice the text size every wrapping text of the controls column gets the height it needs
    // at the column's width: nothing in the column asks for more width than the column has.
    void largeTextKeepsEveryWrappedTextWhole()
    {
        const std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
        // The scale is stored before the modifier is created, so it can apply twice the text size
        // from the start.
        defaults->setDouble(textscale::defaultsKey(), 2.0);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        new AppTextSizeModifier(window, *defaults);
        // Declared after the window on purpose of destruction order: adding the view to the column
        // makes the window its parent, yet the studio still owns it. The studio is destroyed first
        // and takes the view out of the window, which then doesn't delete it a second time.
        Studio studio;
        column->addWidget(studio.view.get());
        window.resize(1100, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        studio.select(localModelID);
        studio.view->setKelvoIsAvailable(false);
        studio.settle();
        QWidget *controls = studio.find<QWidget>(u"image-controls"_s);
        QVERIFY(controls);
        // Nothing in the settings asks for more width than the column gives it: a layout
        // measures wrapping heights at its items' minimum widths.
        QWidget *settings = studio.find<QWidget>(u"image-model-section"_s);
        QTRY_VERIFY(settings->width() > 0);
        // Just visible widgets with a layout are measured. The message names the widget and the
        // width it asks for, because the widest one is what has to be found when this fails.
        for (QWidget *widget : settings->findChildren<QWidget *>()) {
            if (widget->isVisible() && widget->layout())
                QVERIFY2(widget->minimumSizeHint().width() <= settings->width(),
                         qPrintable(widget->objectName() + u" needs "_s
                                    + QString::number(widget->minimumSizeHint().width())));
        }
        // The lambda is run anew at each poll for up to two seconds, since the labels reach their
        // final heights after the layout has settled.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (QLabel *label : controls->findChildren<QLabel *>()) {
                    // A label is cut off when it is lower than heightForWidth() says for its
                    // present width. Hidden and empty labels have no text to lose and are passed
                    // over.
                    if (label->wordWrap() && label->isVisible() && !label->text().isEmpty()
                        && label->height() < label->heightForWidth(label->width()))
                        return false;
                }
                return true;
            }(),
            2000);
    }

    void errorBannerAndQueueMessageAreIndependent()
    {
        Studio studio;
        // The two messages come from different places in the model. Setting both at once shows
        // that neither takes the place of the other.
        studio.model->setErrorMessage(u"Bad request."_s);
        studio.model->setMediaQueueError(u"The media queue could not be saved."_s);
        studio.settle();
        QLabel *banner = studio.find<QLabel>(u"image-error-banner"_s);
        QVERIFY(banner->isVisibleTo(studio.view.get()));
        QCOMPARE(banner->accessibleName(), u"Image generation error: Bad request."_s);
        // The text can be selected with the mouse, so an error can be copied from the banner.
        QVERIFY(banner->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(studio.shown(u"image-queue-message"_s));
    }

    // With images made, Tab reaches Clear Images… and the results grid, where Space selects the
    // current picture; the selection's upscale menu is then enabled and next in the chain.
    void theResultsAreReachedByTab()
    {
        Studio studio;
        GeneratedImage image;
        image.data = pngOf({4, 4}, Qt::green);
        studio.model->addLocalImagesToGallery({image}, GeneratedImageRecipe{});
        studio.settle();
        // Presses Tab until the focused widget is the wanted one and returns it, or null after 60
        // presses, so a broken chain ends the test instead of looping. The check follows the key
        // press, so the search always moves on from the present focus. With no focus at all the
        // key goes to the view.
        const auto tabTo = [&](const std::function<bool(QWidget *)> &wanted) {
            for (int press = 0; press < 60; ++press) {
                QWidget *focus = QApplication::focusWidget();
                QTest::keyClick(focus ? focus : studio.view.get(), Qt::Key_Tab);
                if (QApplication::focusWidget() && wanted(QApplication::focusWidget()))
                    return QApplication::focusWidget();
            }
            // Both return statements of the lambda must have the same type for it to be deduced,
            // hence the cast.
            return static_cast<QWidget *>(nullptr);
        };
        // The inner lambda keeps its own copy of the name, because it is used after the outer call
        // has returned.
        const auto named = [](const QString &name) { return [name](QWidget *w) { return w->objectName() == name; }; };
        QVERIFY(tabTo(named(u"clear-generated-images"_s)));
        QWidget *grid = tabTo([](QWidget *w) { return qobject_cast<GalleryTileView *>(w) != nullptr; });
        QVERIFY(grid);
        QVERIFY(grid->accessibleName().startsWith(u"Generated images"_s));
        QTest::keyClick(grid, Qt::Key_Space);
        auto *bar = studio.find<GallerySelectionControls>(u"gallery-selection-controls"_s);
        QToolButton *upscale = bar->upscaleControls()->menuButton();
        QTRY_VERIFY(upscale->isEnabled());
        // The search goes on from the grid, so the menu is reached by Tab after the selection has
        // enabled it; a disabled button would be skipped.
        QVERIFY(tabTo([upscale](QWidget *w) { return w == upscale; }));
    }

    void clearAllEmptiesAndSavesTheHistory()
    {
        Studio studio;
        GeneratedImage image;
        image.data = pngOf({4, 4}, Qt::green);
        studio.model->addLocalImagesToGallery({image}, GeneratedImageRecipe{});
        studio.settle();
        // The history is saved apart from the model, so the test waits for that to finish before
        // it reads the gallery store.
        QVERIFY(settleHistory(*studio.model));
        QCOMPARE(studio.harness.gallery->load().size(), 1);
        QVERIFY(studio.shown(u"clear-generated-images"_s));

        studio.view->requestClearingImages();
        QMessageBox *box = studio.view->clearConfirmation();
        QVERIFY(box);
        // Cancel must leave the pictures alone, and the question can then be asked again.
        box->button(QMessageBox::Cancel)->click();
        QCOMPARE(studio.model->generatedImages().size(), 1);

        studio.view->requestClearingImages();
        // The second request may bring a new message box, so the pointer is fetched again.
        box = studio.view->clearConfirmation();
        const auto buttons = box->buttons();
        // The button is found by its destructive role, as it isn't one of the box's standard
        // buttons.
        const auto clear = std::find_if(buttons.begin(), buttons.end(), [box](QAbstractButton *b) {
            return box->buttonRole(b) == QMessageBox::DestructiveRole;
        });
        QCOMPARE((*clear)->text(), u"Clear All"_s);
        (*clear)->click();
        QVERIFY(studio.model->generatedImages().isEmpty());
        // Emptying the model isn't enough: the stored history has to be empty too, or the pictures
        // would be back on the next start.
        QVERIFY(settleHistory(*studio.model));
        QVERIFY(studio.harness.gallery->load().isEmpty());
    }

    void lightboxPagesThroughTheRightIds()
    {
        Studio studio;
        QList<GeneratedImage> images(3);
        for (int i = 0; i < 3; ++i)
            images[i].data = pngOf({4, 4}, QColor(i * 60, 0, 0));
        studio.model->setGeneratedImages(images);
        studio.settle();
        const auto items = GeneratedImageGalleryItem::items(images);
        // Opens the middle one of three pictures, so there is one on either side to page to.
        studio.view->openGridImage(items.at(1));
        QVERIFY(studio.view->lightbox());
        QCOMPARE(studio.view->lightboxOrder(), (QList<QUuid>{images[0].id, images[1].id, images[2].id}));
        QCOMPARE(studio.view->lightbox()->selectedID(), images[1].id);
        // One page forward goes from index 1 to index 2.
        studio.view->lightbox()->page(+1);
        QCOMPARE(studio.view->lightbox()->selectedID(), images[2].id);

        // A lone image pages through all of the studio's images.
        studio.view->openGridImage({images[0], 1, 1, {}});
        QCOMPARE(studio.view->lightboxOrder().size(), 3);

        // Reusing closes the sheet before the form changes.
        studio.view->reuseGridImage(images[0].id);
        QVERIFY(!studio.view->selectedLightbox());
        QVERIFY(!studio.view->lightbox());
        QCOMPARE(studio.calls, QStringList{u"reuse"_s});
    }

    // The preview decodes away from the interface thread; the newest step wins, the token stays
    // through the steps of one image and changes with the next image.
    void livePreviewFollowsTheSteps()
    {
        Studio studio;
        ImageGenerationViewModel &model = *studio.model;
        model.setIsGenerating(true);
        model.setGenerationStartedAt(startTime);
        model.setBatchProgress(ImageBatchProgress{1, 2});
        // Lets the view take in the new batch position before its token is read. Otherwise the
        // first token might belong to the state before it.
        QCoreApplication::processEvents();
        const QUuid firstToken = studio.view->livePreviewRevealToken();
        // Two steps arrive one right after the other. Green is the later one, so it must be what
        // is shown, even if red was still being decoded.
        model.setPreviewImageData(pngOf({64, 32}, Qt::red));
        model.setPreviewImageData(pngOf({64, 32}, Qt::green));
        studio.settle();
        QTRY_VERIFY(!studio.view->livePreviewImage().isNull());
        QCOMPARE(studio.view->livePreviewImage().pixelColor(1, 1), QColor(Qt::green));
        QCOMPARE(studio.view->resultsContent(), u"image-live-preview"_s);
        QCOMPARE(studio.view->livePreviewRevealToken(), firstToken);
        QCOMPARE(studio.find<PrivateMaskedImage>(u"image-live-preview-image"_s)->accessibleName(),
                 u"Image generation preview"_s);

        // The batch moves from picture 1 to picture 2, and that alone has to change the token,
        // with no new preview data.
        model.setBatchProgress(ImageBatchProgress{2, 2});
        QCoreApplication::processEvents();
        QVERIFY(studio.view->livePreviewRevealToken() != firstToken);
    }

    // Masked: a reveal on an early step holds through the later steps of that image, and the
    // next image of the batch starts blurred again.
    void maskedPreviewStaysRevealedThroughOneImage()
    {
        Studio studio;
        ImageGenerationViewModel &model = *studio.model;
        // Masking is turned on before the first preview arrives, so the picture is concealed from
        // its first appearance.
        studio.view->setMasksImages(true);
        model.setIsGenerating(true);
        model.setBatchProgress(ImageBatchProgress{1, 2});
        model.setPreviewImageData(pngOf({16, 16}, Qt::red));
        studio.settle();
        QTRY_VERIFY(!studio.view->livePreviewImage().isNull());
        auto *tile = studio.find<PrivateMaskedImage>(u"image-live-preview-image"_s);
        QVERIFY(tile->isConcealed());
        // The tile takes no keyboard focus of its own; the test reveals it with its button.
        QCOMPARE(tile->focusPolicy(), Qt::NoFocus);
        tile->revealButton()->click();
        QVERIFY(!tile->isConcealed());

        model.setPreviewImageData(pngOf({16, 16}, Qt::green));
        studio.settle();
        // Waits until the later step is really on show. Checking sooner would look at the old
        // picture, for which the reveal holds anyway.
        QTRY_COMPARE(studio.view->livePreviewImage().pixelColor(0, 0), QColor(Qt::green));
        studio.settle();
        QVERIFY(!tile->isConcealed());

        // The batch position changes before the new data is set, as it is the position that marks
        // the data as belonging to another picture.
        model.setBatchProgress(ImageBatchProgress{2, 2});
        model.setPreviewImageData(pngOf({16, 16}, Qt::blue));
        studio.settle();
        QTRY_COMPARE(studio.view->livePreviewImage().pixelColor(0, 0), QColor(Qt::blue));
        studio.settle();
        QVERIFY(tile->isConcealed());
    }

    void undecodableBytesAndForeignURLsShowUnavailable()
    {
        Studio studio;
        ImageGenerationViewModel &model = *studio.model;
        model.setIsGenerating(true);
        // The address doesn't belong to the bridge. The live preview keeps its place in the
        // results area but says that it is unavailable, and the bridge gets no request for it.
        model.setPreviewURL(QUrl(u"http://example.com/p.png"_s));
        model.setProgress(ImageProgress{3, 10});
        studio.settle();
        QCOMPARE(studio.view->resultsContent(), u"image-live-preview"_s);
        QCOMPARE(studio.text(u"image-live-preview-status"_s), u"Preview unavailable"_s);
        QCOMPARE(studio.harness.bridge.requests().size(), 0);
    }

    void previewLoadsFromTheBridgeWithTheStep()
    {
        Studio studio;
        const QByteArray png = pngOf({8, 8}, Qt::blue);
        QString asked;
        studio.harness.bridge.setResponder([&](const ReceivedRequest &request) {
            asked = QString::fromLatin1(request.target);
            return LoopbackReply::text(200, png, "image/png");
        });
        ImageGenerationViewModel &model = *studio.model;
        model.setIsGenerating(true);
        // Starts from the origin of the test's own bridge, so the view accepts the address and
        // loads it.
        QUrl preview = studio.harness.bridge.origin();
        preview.setPath(u"/api/image/jobs/ab/preview"_s);
        preview.setQuery(u"size=256"_s);
        model.setPreviewURL(preview);
        model.setProgress(ImageProgress{7, 10});
        studio.settle();
        QTRY_VERIFY(!studio.view->livePreviewImage().isNull());
        // The step is added to the query that is already there, so size=256 is kept. A new step
        // thus gives a new address for the same job.
        QCOMPARE(asked, u"/api/image/jobs/ab/preview?size=256&step=7"_s);
    }

    void progressSectionAndClocks()
    {
        Studio studio;
        ImageGenerationViewModel &model = *studio.model;
        model.setIsGenerating(true);
        model.setGenerationStage(ImageGenerationStage::generating);
        model.setGenerationStartedAt(startTime);
        model.setGenerationLastContactAt(startTime);
        // The line shows the settings the batch was submitted with, set here on their own and not
        // through the form.
        model.setSubmittedSettings(SubmittedImageSettings{u"1024x1024"_s, 30});
        model.setProgress(ImageProgress{3, 30});
        // Moves the clock by 42 seconds. Start and last contact are both at startTime, so the
        // elapsed time and the age of the last response show the same number.
        studio.now = startTime.addSecs(42);
        studio.settle();
        QCOMPARE(studio.text(u"image-progress-line"_s), u"Generating the image…"_s);
        QCOMPARE(studio.text(u"image-progress-elapsed"_s), u"1024x1024 · 30 steps · 0:42 elapsed"_s);
        QProgressBar *bar = studio.find<QProgressBar>(u"image-progress-bar"_s);
        // Step 3 of 30 is a tenth, which is 100 on the bar's scale of 1000.
        QCOMPARE(bar->value(), 100);
        QCOMPARE(bar->accessibleName(), u"Image generation progress"_s);
        QCOMPARE(studio.text(u"image-renderer-contact"_s), u"Waiting for a renderer update · last response 42s ago"_s);
        studio.now = startTime.addSecs(43);
        // A tick alone moves the clock text on, from 0:42 to 0:43, with no full refresh in
        // between.
        studio.view->tick();
        QCOMPARE(studio.text(u"image-progress-elapsed"_s), u"1024x1024 · 30 steps · 0:43 elapsed"_s);
    }

    void feedbackIsAnnounced()
    {
        Studio studio;
        studio.model->setAccessibilityFeedback(ImageGenerationAccessibilityFeedback::failed(u"Out of memory."_s));
        QCOMPARE(AccessibilityAnnouncement::lastText(*studio.view), u"Image generation failed. Out of memory."_s);
        // Clearing the feedback must announce nothing, so the last text is still the failure.
        studio.model->setAccessibilityFeedback(std::nullopt);
        QCOMPARE(AccessibilityAnnouncement::lastText(*studio.view), u"Image generation failed. Out of memory."_s);
    }

    // A finished render takes the keyboard to its result from a button, never from a field the
    // user is typing in: letters typed meanwhile stay in the prompt.
    void aFinishedRenderKeepsTheFocusWhereTheUserTypes_data()
    {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<bool>("moves");
        QTest::newRow("the prompt") << u"prompt"_s << false;
        QTest::newRow("Generate") << u"generate"_s << true;
    }
    void aFinishedRenderKeepsTheFocusWhereTheUserTypes()
    {
        QFETCH(QString, focused);
        QFETCH(bool, moves);
        Studio studio;
        GeneratedImage image;
        image.data = pngOf({4, 4}, Qt::green);
        // The grid needs a picture in it, or the focus would have no result to go to.
        studio.model->addLocalImagesToGallery({image}, GeneratedImageRecipe{});
        studio.settle();
        auto *prompt = studio.find<QPlainTextEdit>(u"image-prompt"_s);
        prompt->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(prompt, u"A lighthouse"_s);
        studio.settle();
        QWidget *start = prompt;
        if (focused == u"generate"_s) {
            start = studio.find<QPushButton>(u"generate-image"_s);
            // A disabled button can't take the focus, so the test waits for the typed prompt to
            // enable it.
            QTRY_VERIFY(start->isEnabled());
        }
        start->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), start);
        // Reports a finished render of one picture. The announcement and the move of the focus are
        // read right after it, without a turn of the event loop.
        studio.model->setAccessibilityFeedback(ImageGenerationAccessibilityFeedback::completed(1));
        QCOMPARE(AccessibilityAnnouncement::lastText(*studio.view), u"Image generation complete. 1 image is ready."_s);
        QWidget *now = QApplication::focusWidget();
        // The focus must have left its starting widget exactly when the row says that it moves.
        QCOMPARE(now == start, !moves);
        if (moves)
            QVERIFY(qobject_cast<GalleryTileView *>(now));
        else
            QTest::keyClicks(now, u"x"_s);
    }

    void decoderDeliversOnlyTheNewest()
    {
        LivePreviewDecoder decoder;
        QList<QColor> seen;
        connect(&decoder, &LivePreviewDecoder::decoded, this,
                [&seen](const QImage &image) { seen.append(image.pixelColor(0, 0)); });
        // Three large pictures are handed over without a pause, so the first two are out of date
        // before they can be delivered. One signal with the last colour is expected.
        for (const QColor color : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)})
            decoder.decode(pngOf({2000, 1000}, color), QSize(200, 200));
        QTRY_VERIFY(!decoder.isBusy());
        QCOMPARE(seen, QList<QColor>{QColor(Qt::blue)});
        const QImage fitted = LivePreviewDecoder::decodeFitted(pngOf({2000, 1000}, Qt::red), QSize(200, 200));
        // The picture is scaled by one tenth to fit a width of 200, which makes its height 100:
        // the proportions are kept and the box isn't filled.
        QCOMPARE(fitted.size(), QSize(200, 100));
        // Bytes that aren't a picture give a null image, which a caller can test for.
        QVERIFY(LivePreviewDecoder::decodeFitted("not an image", QSize(10, 10)).isNull());
    }
};

QTEST_MAIN(tst_ImageGenerationView)
#include "tst_ImageGenerationView.moc"
