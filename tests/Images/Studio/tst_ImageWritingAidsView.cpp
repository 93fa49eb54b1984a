// The studio's writing aids offscreen: the writer menu and controls, the rewrite status, the
// cloud task rows, the reference images and the recreation, over a workspace with in-memory
// stores and a router that serves no chat model.

#include "ImageQueueTestSupport.h"

#include "AccessibilityAnnouncement.h"
#include "ImageBatchButtons.h"
#include "ImageCloudTaskRows.h"
#include "ImageFixtures.h"
#include "ImageGenerationView.h"
#include "ImagePromptWriterControls.h"
#include "ImageRecreateFromImage.h"
#include "ImageReferenceImagesSection.h"
#include "ImageWritingAidTexts.h"
#include "SystemSecurityScopedResourceAccess.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QToolButton>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Drives the studio's writing-aid widgets by clicking and typing, and checks them by object name,
// displayed text and the state of the view model behind them. The widget tests each build a fresh
// Aids, which leaves a workspace with one cloud and one local image model, the cloud one selected,
// and "a fox" as the prompt. A test then usually puts one widget into the Aids window with show,
// changes the model and reads the reaction through child, shown or rowTexts. Texts that need no
// workspace are checked by calling the ImageStudio functions directly.
const ModelID cloudImageID(u"runware:runware:100@1"_s);
// Selecting this model is how the tests check that the rejection switch and the reference section
// disappear for local rendering.
const ModelID localImageID(u"localKelvo:flux2-klein"_s);

// The number is 10 × 1024 × 1024, the same piece size that referenceImport uses when it fills the
// held references.
ReferenceImageFileLoader aidsLoader()
{
    return ReferenceImageFileLoader(std::make_shared<SystemSecurityScopedResourceAccess>(), 10'485'760);
}

// Takes the descriptor by value, so a freshly built one can be passed in and returned with nothing
// but its display name changed. The widgets' texts quote that name, for example "GPT-5.4" on the
// writer menu.
ModelDescriptor named(ModelDescriptor model, const QString &name)
{
    model.displayName = name;
    return model;
}

// A workspace whose cloud image model takes references, an OpenAI and a local writer.
struct Aids {
    // Members are destroyed in reverse order, so window, declared last, takes the widgets inside
    // it down while the harness still exists. Keep the harness first.
    WorkspaceHarness harness;
    // Set by the constructor from the reference that make() returns; Aids does not delete it.
    ImageGenerationViewModel *model = nullptr;
    ModelDescriptor cloudWriter = named(textModel(u"openAI:gpt-5.4"_s), u"GPT-5.4"_s);
    ModelDescriptor localWriter = named(textModel(u"localKelvo:qwen3"_s), u"Qwen3"_s);
    QWidget window;

    Aids()
    {
        ImageModelOptions options;
        options.supportsReferenceImages = true;
        const ModelDescriptor cloud = named(imageModel(cloudImageID.rawValue(), options), u"Runware 100"_s);
        const ModelDescriptor local = imageModel(localImageID.rawValue(), readyLocalOptions());
        // Providers and router go into the harness before make() is called on it, so keep both
        // assignments above that call.
        harness.useProviders({{ProviderID::runware, {cloud}}, {ProviderID::localKelvo, {local}}});
        harness.configuration.providerRouter = queueRouter(harness.registry);
        model = &harness.make();
        // The order counts: two tests fetch the local model with providerModels().last().
        model->setProviderModels({cloud, local});
        // cloudRows dereferences selectedProviderModel() without a check, so a model has to be
        // selected from the start.
        model->setSelectedProviderModelID(cloudImageID);
        model->setPrompt(u"a fox"_s);
        window.resize(420, 600);
    }

    // Lays the widget out in the window, which thereby becomes its parent and owner, and returns
    // it with its own type so a test can go on using it. Call it once per Aids: a QWidget takes a
    // single layout, and a second QVBoxLayout on the same window would not be installed. A test
    // with two widgets puts them in a box and shows that.
    template <class W>
    W *show(W *widget)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(widget);
        // Showing the window shows its children too, except those that were hidden explicitly.
        // That difference is what the isVisibleTo checks read.
        window.show();
        return widget;
    }
    // Offers the cloud writer first and the local one second, an order writerMenuAndButtons relies
    // on when it picks menu entries. With false both writers are offered but none is chosen, which
    // is a different state from having no writers.
    void useWriters(bool chooseCloud = true)
    {
        model->setPromptWriterModels({cloudWriter, localWriter});
        model->setSelectedPromptWriterID(chooseCloud ? std::optional(cloudWriter.id) : std::nullopt);
    }
};

// Searches all levels below the parent and returns null when nothing has that name and type.
// Callers use the result at once, so the warning is what names the missing widget in the test
// output.
template <class T>
T *child(const QWidget &parent, const QString &name)
{
    T *found = parent.findChild<T *>(name);
    if (!found)
        qWarning("no %s", qPrintable(name));
    return found;
}

// True if the widget would be visible once root is: a hidden widget between the two counts, a
// hidden one above root does not. A missing widget also gives false, so a negated check passes
// whether the piece is hidden or was never created.
bool shown(const QWidget &root, const QString &name)
{
    const QWidget *widget = root.findChild<QWidget *>(name);
    return widget && widget->isVisibleTo(&root);
}

// Builds a job with a random id and a single random task id, so jobs of one test never stand for
// each other. Only state, label and model are chosen by the caller; flags such as
// trackingAbandoned are set afterwards.
MediaImageJob job(MediaJobState state, const QString &label, std::optional<ModelDescriptor> model)
{
    MediaImageJob job;
    job.id = QUuid::createUuid();
    job.state = state;
    job.modelLabel = label;
    job.model = std::move(model);
    job.taskIDs = {QUuid::createUuid()};
    return job;
}

// Collects the status text of each row whose object name is kind, in the order findChildren gives.
// A row handed to deleteLater stays a child until its deletion event is processed, so without that
// step old and new rows would be counted together. Each row must hold a status label.
QStringList rowTexts(const QWidget &rows, const QString &kind)
{
    // Rows replaced by a refresh go at the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList texts;
    for (QWidget *row : rows.findChildren<QWidget *>(kind))
        texts << row->findChild<QLabel *>(u"image-cloud-task-status"_s)->text();
    return texts;
}

} // namespace

// Qt Test runs each private slot as one test, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending.
class tst_ImageWritingAidsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The help texts of the writer menu and the three rewrites, with and without a writer,
    // and the destination note only for a cloud writer.
    void writerTexts_data()
    {
        // The column names must match the QFETCH calls in writerTexts, and each row has to stream
        // its values in this order and with these types.
        QTest::addColumn<QString>("writerID");
        QTest::addColumn<QString>("menuHelp");
        QTest::addColumn<QString>("remixHelp");
        // An empty id stands for no writer. Both texts then fall back to the same request to
        // choose one.
        QTest::newRow("no writer") << QString() << u"Choose a model to write with"_s
                                   << u"Choose a model to write with"_s;
        // The sentence about sending the prompt depends on the writer's provider. With "openAI:"
        // in the id it is part of both texts, and with "localKelvo:" in the next row it is left
        // out while the rest stays the same.
        QTest::newRow("cloud writer")
            << u"openAI:gpt-5.4"_s
            << u"Enhance, Remix, and Steer use W. The prompt is sent to OpenAI. Use the menu to choose another writer."_s
            << u"Writes a different take of this prompt for Runware 100 using W. Same subject, different picture. The "
               u"prompt is sent to OpenAI."_s;
        QTest::newRow("writer on this computer")
            << u"localKelvo:qwen3"_s << u"Enhance, Remix, and Steer use W. Use the menu to choose another writer."_s
            << u"Writes a different take of this prompt for Runware 100 using W. Same subject, different picture."_s;
    }
    // Runs once per row on the text functions alone, without a workspace or a widget.
    void writerTexts()
    {
        QFETCH(QString, writerID);
        QFETCH(QString, menuHelp);
        QFETCH(QString, remixHelp);
        const std::optional<ModelDescriptor> writer =
            writerID.isEmpty() ? std::nullopt : std::optional(named(textModel(writerID), u"W"_s));
        // Writer and target get fixed display names, W and Runware 100, so the expected texts can
        // be spelled out in full in the table.
        const ModelDescriptor target = named(imageModel(cloudImageID.rawValue()), u"Runware 100"_s);
        QCOMPARE(ImageStudio::writerHelpText(writer), menuHelp);
        QCOMPARE(ImageStudio::rewriteHelpText(ImagePromptRewrite::Kind::remix, writer, target), remixHelp);
    }

    void otherTexts()
    {
        // The two calls that follow pass no target model, so the texts say "the selected image
        // model" where the table's rows name Runware 100.
        const ModelDescriptor writer = named(textModel(u"openAI:gpt-5.4"_s), u"W"_s);
        QCOMPARE(ImageStudio::rewriteHelpText(ImagePromptRewrite::Kind::enhance, writer, std::nullopt),
                 u"Rewrites the prompt for the selected image model using W, keeping the subject and adding detail "
                 u"that was implied. The prompt is sent to OpenAI."_s);
        QCOMPARE(ImageStudio::rewriteHelpText(ImagePromptRewrite::Kind::steer, writer, std::nullopt),
                 u"Changes the prompt in the direction you type, for the selected image model, using W. The prompt is "
                 u"sent to OpenAI."_s);
        // The label joins model name, provider name and place. The provider's name is asked from
        // displayName, so this check does not depend on its wording.
        QCOMPARE(ImageStudio::writingModelLabel(named(textModel(u"localKelvo:qwen3"_s), u"Qwen3"_s)),
                 u"Qwen3 · "_s + displayName(ProviderID::localKelvo) + u" · on this computer"_s);
        // Without a known rewrite kind the progress text falls back to enhancing.
        QCOMPARE(ImageStudio::rewriteProgressText(std::nullopt), u"Enhancing…"_s);
        QCOMPARE(ImageStudio::rewriteProgressText(ImagePromptRewrite::steer(u"x"_s)), u"Steering…"_s);
        QCOMPARE(ImageStudio::rewriteProgressText(ImagePromptRewrite::remix()), u"Remixing…"_s);
        QCOMPARE(ImageStudio::visionModelNote(writer).text, u"The image you choose is sent to OpenAI."_s);
        // For a vision model on this computer just the symbol is checked, not the wording of the
        // note.
        QCOMPARE(ImageStudio::visionModelNote(textModel(u"localKelvo:llava"_s)).symbol, u"exclamationmark.circle"_s);
        // The job stays in the accepted state for both checks. Only the flag changes in between,
        // which shows that abandoned tracking takes precedence over the state.
        MediaImageJob abandoned = job(MediaJobState::accepted, u"FLUX"_s, std::nullopt);
        QCOMPARE(ImageStudio::cloudTaskStatus(abandoned), u"FLUX · accepted"_s);
        abandoned.trackingAbandoned = true;
        QCOMPARE(ImageStudio::cloudTaskStatus(abandoned), u"FLUX · Tracking abandoned"_s);
        // Other states appear under their plain enumerator name, however long it is.
        QCOMPARE(ImageStudio::cloudTaskStatus(job(MediaJobState::cancelledBeforeSubmission, u"F"_s, std::nullopt)),
                 u"F · cancelledBeforeSubmission"_s);
    }

    // No writers: neither menu nor rewrite row; writers but none chosen: "Write with", the
    // buttons disabled with the choose-a-model help; a chosen cloud writer enables them.
    void writerMenuAndButtons()
    {
        // Both widgets are created before any writer is offered, so the later checks cover how
        // they follow changes of the model and not just how they start. They share a box because
        // the test reads the menu and the buttons side by side.
        Aids aids;
        auto *box = aids.show(new QWidget);
        auto *row = new QVBoxLayout(box);
        auto *menu = new ImagePromptWriterMenu(*aids.model, box);
        auto *controls = new ImagePromptWriterControls(*aids.model, box);
        row->addWidget(menu);
        row->addWidget(controls);
        QVERIFY(!menu->isVisibleTo(box));
        QVERIFY(!shown(*controls, u"image-enhance"_s));

        aids.useWriters(false);
        QVERIFY(menu->isVisibleTo(box));
        QCOMPARE(menu->text(), u"Write with"_s);
        QCOMPARE(menu->accessibleName(), u"Write with a model"_s);
        QCOMPARE(menu->toolTip(), u"Choose a model to write with"_s);
        // This pointer is used until the end of the test, so the controls have to update the
        // button in place and not replace it on a refresh.
        auto *enhance = child<QPushButton>(*controls, u"image-enhance"_s);
        QVERIFY(enhance->isVisibleTo(controls) && !enhance->isEnabled());
        QCOMPARE(enhance->toolTip(), u"Choose a model to write with"_s);
        QCOMPARE(enhance->accessibleName(), u"Enhance prompt"_s);

        // The writers stand at the end of the menu in the order useWriters gave them: last is the
        // local one, the one before it the cloud one. Counting from the end leaves open what other
        // entries come first.
        const QList<QAction *> choices = menu->menu()->actions();
        QCOMPARE(choices.last()->text(),
                 u"Qwen3 · "_s + displayName(ProviderID::localKelvo) + u" · on this computer"_s);
        choices.at(choices.size() - 2)->trigger();
        // A choice in the menu has to reach both the view model and the settings.
        QCOMPARE(aids.model->selectedPromptWriterID(), aids.cloudWriter.id);
        QCOMPARE(aids.harness.settings->selectedPromptModel(), aids.cloudWriter.id);
        QCOMPARE(menu->text(), u"GPT-5.4"_s);
        QVERIFY(enhance->isEnabled());
        QVERIFY(child<QPushButton>(*controls, u"image-remix"_s)->isEnabled());

        // A prompt of nothing but white space counts as empty, so a chosen writer alone does not
        // enable the button.
        aids.model->setPrompt(u" \n"_s);
        QVERIFY(!enhance->isEnabled());
    }

    // A writer on this computer while a batch runs: the buttons and the steer field are
    // disabled and the note says why; a cloud writer keeps them.
    void localWriterDuringABatch()
    {
        // The buttons belong to the controls and the explaining note to the status widget, so both
        // are needed, and the visibility of the note is asked from the box around them.
        Aids aids;
        auto *box = aids.show(new QWidget);
        auto *column = new QVBoxLayout(box);
        auto *controls = new ImagePromptWriterControls(*aids.model, box);
        auto *status = new ImagePromptRewriteStatus(*aids.model, box);
        column->addWidget(controls);
        column->addWidget(status);
        aids.useWriters();
        // The flag stands in for a running batch. It is set while the cloud writer is chosen, to
        // show that generating alone disables nothing; the switch to the local writer then makes
        // the difference.
        aids.model->setIsGenerating(true);
        QVERIFY(child<QPushButton>(*controls, u"image-steer"_s)->isEnabled());
        QVERIFY(!shown(*box, u"image-local-rewrite-note"_s));
        aids.model->setSelectedPromptWriterID(aids.localWriter.id);
        QVERIFY(!child<QPushButton>(*controls, u"image-steer"_s)->isEnabled());
        QVERIFY(!child<QLineEdit>(*controls, u"image-steer-field"_s)->isEnabled());
        QVERIFY(shown(*box, u"image-local-rewrite-note"_s));
        QCOMPARE(child<QLabel>(*status, u"image-local-rewrite-note"_s)->text(),
                 u"Local rewrites wait for image generation to finish. Choose an available cloud writer such as xAI "
                 u"in Write with to rewrite now."_s);
    }

    // Steer with a blank direction opens the field and focuses it; with a direction it starts
    // a steer rewrite at once. A running rewrite shows its stop button, which stops it.
    void steerAndStop()
    {
        Aids aids;
        auto *controls = aids.show(new ImagePromptWriterControls(*aids.model));
        // A widget gets keyboard focus only in an active window. If activation fails the test
        // merely warns here, and the focus check further down decides.
        aids.window.activateWindow();
        if (!QTest::qWaitForWindowActive(&aids.window))
            qWarning("the window did not become active");
        aids.useWriters();
        auto *field = child<QLineEdit>(*controls, u"image-steer-field"_s);
        QVERIFY(!field->isVisibleTo(controls));
        // Three spaces are a blank direction, so the click opens the field and starts nothing.
        // They stay in the model and become the first characters of the field.
        aids.model->setPromptSteerDirection(u"   "_s);
        child<QPushButton>(*controls, u"image-steer"_s)->click();
        QVERIFY(controls->steerComposerIsOpen());
        QVERIFY(field->isVisibleTo(controls));
        // Focus may arrive with a later event, so this check waits for it.
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(!aids.model->isEnhancingPrompt());
        // Return in the field follows the same rule as the button: a blank direction starts no
        // rewrite.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!aids.model->isEnhancingPrompt());

        QTest::keyClicks(field, u" at night "_s);
        // The field writes its text back untrimmed: the three spaces from before plus the typed "
        // at night " give four spaces in front and one behind. Trimming happens when the rewrite
        // starts, so its kind below carries "at night".
        QCOMPARE(aids.model->promptSteerDirection(), u"    at night "_s);
        child<QPushButton>(*controls, u"image-steer"_s)->click();
        QVERIFY(aids.model->isEnhancingPrompt());
        QCOMPARE(aids.model->promptRewriteKind(), ImagePromptRewrite::steer(u"at night"_s));
        // While a rewrite runs the stop button takes the place of the rewrite buttons. Its caption
        // sits in a label inside the button, so it is read from there and not from text().
        auto *stop = child<QPushButton>(*controls, u"image-rewrite-stop"_s);
        QVERIFY(stop->isVisibleTo(controls));
        QVERIFY(!shown(*controls, u"image-enhance"_s));
        QCOMPARE(stop->findChild<QLabel *>()->text(), u"Steering…"_s);
        QCOMPARE(stop->accessibleName(), u"Stop rewriting the prompt"_s);
        // Stopping takes effect within the click; the checks that follow do not wait. The steer
        // field stays open afterwards, ready for another try.
        stop->click();
        QVERIFY(!aids.model->isEnhancingPrompt());
        QVERIFY(shown(*controls, u"image-enhance"_s));
        QVERIFY(field->isVisibleTo(controls));
    }

    // The rejected-prompt switch: hidden for a local image model; for a cloud one disabled
    // while off without a writer, enabled once on so it can be switched off.
    void rejectionSwitch()
    {
        // The switch is enabled when it is on or when a writer is chosen. The test goes through
        // off without a writer (disabled), on without one (enabled), off again (disabled) and off
        // with a writer (enabled).
        Aids aids;
        auto *controls = aids.show(new ImagePromptWriterControls(*aids.model));
        auto *toggle = child<QCheckBox>(*controls, u"image-rejection-switch"_s);
        QVERIFY(toggle->isVisibleTo(controls));
        QVERIFY(!toggle->isEnabled());
        // The setting is changed behind the widget's back, so the switch has to follow the
        // settings and not just its own clicks.
        aids.harness.settings->setImageRejectionRecoveryEnabled(true);
        QVERIFY(toggle->isChecked() && toggle->isEnabled());
        toggle->click();
        QVERIFY(!aids.harness.settings->imageRejectionRecoveryEnabled());
        QVERIFY(!toggle->isEnabled());
        aids.useWriters();
        QVERIFY(toggle->isEnabled());
        // The writer is still chosen here, so it is the image model alone that hides the switch.
        aids.model->setSelectedProviderModelID(localImageID);
        QVERIFY(!toggle->isVisibleTo(controls));
    }

    // "Retry Stop Writer" shows while a local writer's stop waits for confirmation and retries
    // it; a confirmed stop takes the button away.
    void retryStopWriter()
    {
        Aids aids;
        auto *controls = aids.show(new ImagePromptWriterControls(*aids.model));
        auto *retry = child<QPushButton>(*controls, u"image-retry-writer-stop"_s);
        QVERIFY(!retry->isVisibleTo(controls));
        // Counts the retries, to show that one click runs the stop once.
        int retries = 0;
        // Registers a pending stop with the model, as if a local writer had not confirmed its end.
        // The retry coroutine returns without suspending or failing, which counts as the
        // confirmation.
        aids.model->imageRecoveryStop().add(LocalTextStopPending(
            [&retries]() -> QCoro::Task<> {
                ++retries;
                co_return;
            },
            true));
        QVERIFY(retry->isVisibleTo(controls) && retry->isEnabled());
        retry->click();
        // The confirmation is handled asynchronously, so the test waits for the button to go and
        // counts the retries after that.
        QTRY_VERIFY(!retry->isVisibleTo(controls));
        QCOMPARE(retries, 1);
    }

    // The rewrite's error, then its undo row, which an edit of the prompt removes.
    void rewriteStatus()
    {
        Aids aids;
        auto *status = aids.show(new ImagePromptRewriteStatus(*aids.model));
        // With neither an error nor an undo to offer, the whole status widget is hidden.
        QVERIFY(!status->isVisibleTo(&aids.window));
        aids.model->setPromptEnhancementError(u"Couldn’t remix the prompt: offline"_s);
        QVERIFY(shown(*status, u"image-rewrite-error"_s));
        QCOMPARE(child<QLabel>(*status, u"image-rewrite-error"_s)->text(), u"Couldn’t remix the prompt: offline"_s);
        aids.model->setPromptEnhancementError(std::nullopt);
        // These setters build by hand the state a finished remix leaves: the texts from before,
        // the rewritten prompt, the same text as current prompt, the kind and the note. No writer
        // has to run for it.
        aids.model->setPromptBeforeEnhancement(PromptTextsBeforeEnhancement{u"a fox"_s, u"dull"_s});
        aids.model->setEnhancedPrompt(u"a red fox"_s);
        aids.model->setPrompt(u"a red fox"_s);
        aids.model->setPromptRewriteKind(ImagePromptRewrite::remix());
        aids.model->setPromptEnhancementNote(u"Remixed for Runware 100 by GPT-5.4."_s);
        QVERIFY(shown(*status, u"image-rewrite-undo"_s));
        QCOMPARE(child<QLabel>(*status, u"image-rewrite-note"_s)->text(), u"Remixed for Runware 100 by GPT-5.4."_s);
        // Undo is offered while the prompt equals the rewritten text. A single added full stop
        // makes them differ and removes the row, and setting "a red fox" again restores the match
        // before the click.
        aids.model->setPrompt(u"a red fox."_s);
        QVERIFY(!shown(*status, u"image-rewrite-undo"_s));
        aids.model->setPrompt(u"a red fox"_s);
        child<QPushButton>(*status, u"image-rewrite-undo"_s)->click();
        // Undo brings back both texts that were saved, the prompt and the negative prompt.
        QCOMPARE(aids.model->prompt(), u"a fox"_s);
        QCOMPARE(aids.model->negativePrompt(), u"dull"_s);
        QVERIFY(!shown(*status, u"image-rewrite-undo"_s));
    }

    // One row per job: running jobs with "Stop Waiting", then the tracked ones without those
    // that run; a completed job without results has none.
    void cloudRows()
    {
        Aids aids;
        auto *rows = aids.show(new ImageCloudTaskRows(*aids.model));
        QVERIFY(!rows->isVisibleTo(&aids.window));
        const ModelDescriptor cloud = *aids.model->selectedProviderModel();
        const MediaImageJob running = job(MediaJobState::accepted, u"Running"_s, cloud);
        const MediaImageJob failed = job(MediaJobState::failed, u"Failed"_s, cloud);
        const MediaImageJob done = job(MediaJobState::completed, u"Done"_s, cloud);
        MediaImageJob abandoned = job(MediaJobState::ambiguous, u"Gone"_s, cloud);
        abandoned.trackingAbandoned = true;
        // Of the four jobs, the running one gets a running row because its id is a key in the
        // cloud tasks set next. The failed and the abandoned one get tracked rows in queue order,
        // and the completed one gets none.
        aids.model->setQueueJobs({running, failed, done, abandoned});
        // A default-made handle is enough here, as the rows are told apart by the job id it is
        // stored under.
        aids.model->setCloudMediaTasks({{running.id, TaskHandle()}});
        QCOMPARE(rowTexts(*rows, u"image-cloud-running-row"_s), QStringList{u"Running · accepted"_s});
        QCOMPARE(rowTexts(*rows, u"image-cloud-tracked-row"_s),
                 (QStringList{u"Failed · failed"_s, u"Gone · Tracking abandoned"_s}));
        QVERIFY(!shown(*rows, u"image-ended-private-tracking"_s));
        // The ended-tracking button counts these ids and not the job rows: two ids give "(2)" in
        // its text.
        aids.model->setDetachedPrivateTasks({QUuid::createUuid(), QUuid::createUuid()});
        QVERIFY(qobject_cast<ImageEndedSessionTrackingButton *>(
            child<QPushButton>(*rows, u"image-ended-private-tracking"_s)));
        QCOMPARE(child<QPushButton>(*rows, u"image-ended-private-tracking"_s)->text(),
                 u"Abandon Ended Private Tracking (2)…"_s);
    }

    // The local render under way is a "submitting" job too, but it has the studio's progress and
    // stop: no row offers to check or abandon it. Once it no longer runs, it is interrupted.
    void aRenderUnderWayHasNoTrackedRow()
    {
        Aids aids;
        auto *rows = aids.show(new ImageCloudTaskRows(*aids.model));
        // The local model comes last in the list that Aids sets.
        const MediaImageJob rendering =
            job(MediaJobState::submitting, u"Local render"_s, aids.model->providerModels().last());
        aids.model->setQueueJobs({rendering});
        // The active id is what marks the job as under way. Its state is "submitting" before and
        // after, so clearing the id is all it takes to make the tracked row appear.
        aids.model->setActiveMediaJobID(rendering.id);
        QVERIFY(!rows->isVisibleTo(&aids.window));
        aids.model->setActiveMediaJobID(std::nullopt);
        QCOMPARE(rowTexts(*rows, u"image-cloud-tracked-row"_s), QStringList{u"Local render · submitting"_s});
    }

    // Abandon asks first; "Keep Tracking" changes nothing. For an interrupted local render the
    // question says the record goes, and "Abandon" removes it.
    void abandonAsksFirst()
    {
        Aids aids;
        auto *rows = aids.show(new ImageCloudTaskRows(*aids.model));
        const ModelDescriptor local = aids.model->providerModels().last();
        const MediaImageJob interrupted = job(MediaJobState::submitting, u"Local render"_s, local);
        aids.model->setQueueJobs({interrupted});
        auto *abandon = child<QPushButton>(*rows, u"image-cloud-abandon"_s);
        // The one abandon button of the workspace, not a second one for the same act.
        QVERIFY(qobject_cast<ImageAbandonTaskButton *>(abandon));
        // findChildren counts hidden buttons as well, so the one for ended tracking is among the
        // three although no detached tasks were set.
        QCOMPARE(rows->findChildren<QPushButton *>().size(), 3); // Check Result, Abandon…, the ended tracking
        abandon->click();
        // The box is available right after the click, so it must be opened without blocking; a box
        // run with exec() would hold the test inside click().
        QMessageBox *box = rows->confirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), u"Abandon Tracking?"_s);
        QVERIFY(box->informativeText().startsWith(u"This removes the record of an interrupted local render."_s));
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == u"Keep Tracking")
                button->click();
        }
        // The closed box is let go a little later, so the test waits until confirmation() is null
        // again before it opens a second one.
        QTRY_VERIFY(!rows->confirmation());
        QCOMPARE(aids.model->queueJobs().size(), 1);

        // The button is looked up again, so the test does not depend on the earlier row having
        // survived a refresh.
        child<QPushButton>(*rows, u"image-cloud-abandon"_s)->click();
        box = rows->confirmation();
        for (QAbstractButton *button : box->buttons()) {
            // Finding the button by its role also checks that abandoning is marked as destructive.
            if (box->buttonRole(button) == QMessageBox::DestructiveRole)
                button->click();
        }
        QVERIFY(aids.model->queueJobs().isEmpty());
        // The job has to be gone from the stored queue too, or it would come back when the queue
        // is loaded again.
        QVERIFY(aids.harness.queue->load().isEmpty());
        QTRY_VERIFY(!rows->isVisibleTo(&aids.window));
    }

    // Chips are numbered by position, so a removal renumbers them; "Add…" stops at four.
    void referenceChips()
    {
        Aids aids;
        auto *section = aids.show(new ImageReferenceImagesSection(*aids.model, aidsLoader(), {}));
        QVERIFY(section->isVisibleTo(&aids.window));
        // The four pictures are 1, 2, 3 and 4 pixels wide, so their bytes tell them apart after a
        // removal.
        QList<ImageReference> references;
        for (int i = 0; i < 4; ++i)
            references.append(ImageReference{pngImage(1 + i, 1), u"image/png"_s});
        aids.model->setReferenceImages(references);
        QVERIFY(!child<QPushButton>(*section, u"image-reference-add"_s)->isEnabled());
        QList<QToolButton *> removes = section->findChildren<QToolButton *>(u"image-reference-remove"_s);
        QCOMPARE(removes.size(), 4);
        // This removes the picture 2 pixels wide. Widths 1, 3 and 4 remain, so position 1 now
        // holds the one 3 pixels wide.
        removes.at(1)->click();
        QCOMPARE(aids.model->referenceImages().size(), 3);
        QCOMPARE(aids.model->referenceImages().at(1).data, pngImage(3, 1));
        // The old chips may outlive the click until their deletion is processed, so the names are
        // read only once three buttons are left.
        QTRY_COMPARE(section->findChildren<QToolButton *>(u"image-reference-remove"_s).size(), 3);
        QStringList names;
        for (QToolButton *remove : section->findChildren<QToolButton *>(u"image-reference-remove"_s))
            names << remove->accessibleName();
        QCOMPARE(names, (QStringList{u"Remove reference 1"_s, u"Remove reference 2"_s, u"Remove reference 3"_s}));
        QVERIFY(child<QPushButton>(*section, u"image-reference-add"_s)->isEnabled());
        aids.model->setSelectedProviderModelID(localImageID);
        QVERIFY(!section->isVisibleTo(&aids.window));
    }

    // The importer: the first file only, read within what is left of 32 MiB; each outcome is
    // announced, a failed load with its reason.
    void referenceImport_data()
    {
        QTest::addColumn<qint64>("heldBytes");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("announcement");
        QTest::addColumn<QString>("error");
        // The same sentence is expected as the model's error and as the end of the announcement.
        const QString tooLarge = u"The reference image exceeds the remaining size limit."_s;
        // An empty error marks the row as a success; referenceImport takes from it whether the
        // list should grow.
        QTest::newRow("a png") << qint64(0) << pngImage(3, 3) << u"a.png"_s << u"Reference image added"_s << QString();
        // The bytes are PNG but the name says JPEG, and this mismatch is refused. The announcement
        // stays without a reason here, which is found in the model's error only.
        QTest::newRow("a png named .jpg")
            << qint64(0) << pngImage(3, 3) << u"a.jpg"_s << u"Reference image was not added"_s
            << u"Choose a PNG, JPEG, or WebP image within the reference-image limit."_s;
        // With 30 of 32 MiB held, 2 MiB are left for a file of 3 MiB. The file is filled with the
        // letter p and is no PNG either, so the message also shows that the size is checked before
        // the content.
        QTest::newRow("3 MiB with 30 MiB held")
            << qint64(30 * 1024 * 1024) << QByteArray(3 * 1024 * 1024, 'p') << u"big.png"_s
            << u"Reference image was not added. "_s + tooLarge << tooLarge;
        QTest::newRow("a gif") << qint64(0) << QByteArray("GIF89a") << u"a.gif"_s
                               << u"Reference image was not added. Choose a PNG, JPEG, or WebP image."_s
                               << u"Choose a PNG, JPEG, or WebP image."_s;
    }
    void referenceImport()
    {
        QFETCH(qint64, heldBytes);
        QFETCH(QByteArray, file);
        QFETCH(QString, fileName);
        QFETCH(QString, announcement);
        QFETCH(QString, error);
        Aids aids;
        QTemporaryDir dir;
        QFile out(dir.filePath(fileName));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        // Closing flushes the bytes to disk before the file is copied and imported.
        out.close();
        // A second chosen file with the same bytes under a .webp name. Were the importer to take
        // it as well, the error or the count of references would come out differently.
        const QString second = dir.filePath(u"second.webp"_s);
        QFile::copy(out.fileName(), second);
        QList<ImageReference> held;
        // Splits the held bytes into pieces of at most 10 MiB: 30 MiB become three references, and
        // 0 gives an empty list. The content is filler, as only the sizes matter.
        for (qint64 left = heldBytes; left > 0; left -= 10 * 1024 * 1024)
            held.append(
                ImageReference{QByteArray(qsizetype(std::min<qint64>(left, 10 * 1024 * 1024)), 'h'), u"image/png"_s});
        aids.model->setReferenceImages(held);
        int chooserCalls = 0;
        // The function passed in takes the place of the file dialog and ignores its arguments. It
        // returns two files, like a user who selected both.
        auto *section =
            aids.show(new ImageReferenceImagesSection(*aids.model, aidsLoader(), [&](QWidget *, const QString &) {
                ++chooserCalls;
                return QStringList{out.fileName(), second};
            }));
        child<QPushButton>(*section, u"image-reference-add"_s)->click();
        QCOMPARE(chooserCalls, 1);
        // The import has to be complete when the click returns, as these checks do not wait.
        QCOMPARE(AccessibilityAnnouncement::lastText(*section), announcement);
        QCOMPARE(aids.model->errorMessage().value_or(QString()), error);
        // A success adds one reference to those held and a refusal adds none: with three held, a
        // file that is too large leaves three.
        QCOMPARE(aids.model->referenceImages().size(), held.size() + (error.isEmpty() ? 1 : 0));
    }

    // No vision model: the notice; with the permission function and a provider awaiting
    // consent, the offer instead. "Not Now" keeps the offer; "Allow and Use" asks the host.
    void visionPermission()
    {
        Aids aids;
        // Records each provider the host is asked to allow, so an empty list proves that declining
        // asked for nothing.
        QList<ProviderID> allowed;
        auto *recreate = aids.show(new ImageRecreateFromImage(*aids.model, aidsLoader(),
                                                              [&](ProviderID provider) -> QCoro::Task<> {
                                                                  allowed.append(provider);
                                                                  co_return;
                                                              },
                                                              {}));
        QVERIFY(!recreate->isExpanded());
        // The content has to be unfolded first, since shown() gives false for whatever lies inside
        // a folded section.
        recreate->setExpanded(true);
        QVERIFY(shown(*recreate, u"image-vision-notice"_s));
        QVERIFY(!shown(*recreate, u"image-recreation-drop"_s));
        aids.model->setVisionProvidersAwaitingPermission({ProviderID::gemini});
        QVERIFY(!shown(*recreate, u"image-vision-notice"_s));
        auto *offer = child<QPushButton>(*recreate, u"image-vision-permission-offer"_s);
        QCOMPARE(offer->text(), u"Use "_s + displayName(ProviderID::gemini) + u"…"_s);
        offer->click();
        // The provider stays pending while its question is open, and either answer clears it.
        QCOMPARE(recreate->visionProviderPendingPermission(), ProviderID::gemini);
        QMessageBox *alert = recreate->permissionAlert();
        QVERIFY(alert);
        // The wording is left open; the alert just has to carry a title and an explanation.
        QVERIFY(!alert->text().isEmpty() && !alert->informativeText().isEmpty());
        for (QAbstractButton *button : alert->buttons()) {
            if (button->text() == u"Not Now")
                button->click();
        }
        // The alert closes with a delay, so the test waits for it before checking that the
        // provider is no longer pending.
        QTRY_VERIFY(!recreate->permissionAlert());
        QVERIFY(!recreate->visionProviderPendingPermission());
        QVERIFY(allowed.isEmpty());
        QVERIFY(shown(*recreate, u"image-vision-permission-offer"_s));

        child<QPushButton>(*recreate, u"image-vision-permission-offer"_s)->click();
        for (QAbstractButton *button : recreate->permissionAlert()->buttons()) {
            if (button->text() == u"Allow and Use")
                button->click();
        }
        // The permission function is a coroutine started by the answer, so both its call and the
        // end of the pending state are waited for.
        QTRY_COMPARE(allowed, QList<ProviderID>{ProviderID::gemini});
        QTRY_VERIFY(!recreate->visionProviderPendingPermission());
    }

    // A drop of two files describes the first; the drop area's title and the model note follow
    // the state; "Use as Prompt" copies the text and asks for the prompt's focus.
    void dropAndUse()
    {
        Aids aids;
        const ModelDescriptor vision = named(textModel(u"openAI:gpt-5.4"_s), u"GPT-5.4"_s);
        aids.model->setVisionModels({vision});
        aids.model->setSelectedVisionModelID(vision.id);
        auto *recreate = aids.show(new ImageRecreateFromImage(*aids.model, aidsLoader(), {}, {}));
        recreate->setExpanded(true);
        QCOMPARE(child<QLabel>(*recreate, u"image-vision-model-note"_s)->text(),
                 u"The image you choose is sent to OpenAI."_s);
        QCOMPARE(child<QLabel>(*recreate, u"image-recreation-drop-title"_s)->text(), u"Drop or choose an image"_s);
        QTemporaryDir dir;
        const QByteArray first = pngImage(5, 5);
        // Both files get different bytes, so the stored picture shows which one was taken. The
        // QFile ends with each pass of the loop, which closes it and writes its data out.
        for (const auto &[name, bytes] :
             {std::pair{u"first.png"_s, first}, std::pair{u"second.jpg"_s, jpegImage(2, 2)}}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        // A drop without any file is refused.
        QVERIFY(!recreate->dropRecreationImage({}));
        QVERIFY(recreate->dropRecreationImage(
            {QUrl::fromLocalFile(dir.filePath(u"first.png"_s)), QUrl::fromLocalFile(dir.filePath(u"second.jpg"_s))}));
        QCOMPARE(aids.model->recreationImage()->data, first);
        QCOMPARE(child<QLabel>(*recreate, u"image-recreation-drop-title"_s)->text(), u"Choose another image"_s);
        // The router serves no chat model: the description fails with the router's reason.
        QTRY_VERIFY(aids.model->recreationAnalysisError());
        QVERIFY(shown(*recreate, u"image-recreation-error"_s));

        // The return value says that a file was offered, not that it could be read: a missing one
        // still gives true. The picture from before stays in place.
        QVERIFY(recreate->dropRecreationImage({QUrl::fromLocalFile(dir.filePath(u"missing.png"_s))}));
        QVERIFY(aids.model->recreationAnalysisError());
        QCOMPARE(aids.model->recreationImage()->data, first);

        // Set by hand, since no description can come from a router without chat models.
        aids.model->setRecreationPrompt(u"A small square"_s);
        QVERIFY(shown(*recreate, u"image-recreation-prompt"_s));
        // The spy must exist before the click, or it would miss the signal.
        QSignalSpy focus(recreate, &ImageRecreateFromImage::promptFocusRequested);
        child<QPushButton>(*recreate, u"image-recreation-use"_s)->click();
        QCOMPARE(aids.model->prompt(), u"A small square"_s);
        QCOMPARE(focus.size(), 1);
        // Clearing takes away the picture and the described prompt together.
        child<QPushButton>(*recreate, u"image-recreation-clear"_s)->click();
        QVERIFY(!aids.model->recreationImage());
        QVERIFY(!shown(*recreate, u"image-recreation-prompt"_s));
    }

    // The studio places every piece.
    void theStudioHoldsTheAids()
    {
        Aids aids;
        aids.useWriters();
        ImageGenerationView::Environment env;
        // Declared after aids and env, so the view is destroyed before the model it refers to. It
        // is never shown.
        ImageGenerationView view(*aids.model, env);
        // Looks for existence alone, so a piece that is hidden in the current state still counts
        // as placed.
        for (const QString &name :
             {u"image-writer-menu"_s, u"image-writer-controls"_s, u"image-rewrite-status"_s, u"image-cloud-task-rows"_s,
              u"image-reference-images"_s, u"image-recreate-disclosure"_s})
            QVERIFY2(view.findChild<QWidget *>(name), qPrintable(name));
    }
};

// Supplies main() with an application object and runs the slots of the class. The include after it
// is needed because a Q_OBJECT class defined in a .cpp file gets its generated code from there.
QTEST_MAIN(tst_ImageWritingAidsView)
#include "tst_ImageWritingAidsView.moc"
