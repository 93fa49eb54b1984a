/*
 * Drives the real VideoView over a workspace fixture, by clicks and key presses as well as direct
 * calls, and checks what it shows and what it changes in the model. A test fills a library, builds
 * a Pane around it, finds controls by their names and compares the model, the scheduler and the
 * visible text. Many changes reach the model at once while rows, boxes and image loading follow in
 * the event loop, so the latter are awaited with the QTRY macros. Names like "Remove Second" carry
 * the shot name, which lets a test pick one row among several.
 */
#include "LineCappedLabel.h"
#include "VideoGalleryView.h"
#include "VideoScreenFixture.h"
#include "VideoView.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Gives the shot a new id, so that several shots made from the same fixture stay separate entries
// in the plan.
VideoShot plannedShot(const QString &name)
{
    VideoShot shot = validShot();
    shot.id = QUuid::createUuid();
    shot.name = name;
    return shot;
}

// The id is left as samplePending() set it; a test that needs it reads it back from the library.
PendingVideo trackedTask(const QString &name, MediaJobState state = MediaJobState::accepted)
{
    PendingVideo task = samplePending();
    task.shot.name = name;
    task.state = state;
    return task;
}

// Holds the workspace and the view for one test. Members are destroyed in reverse order, so the
// view goes before the model it refers to; moving w below view would leave the view with a dead
// model during its destruction.
struct Pane {
    VideoScreenWorkspace w;
    std::unique_ptr<VideoView> view;
    int providerOpenings = 0;

    explicit Pane(VideoLibrary library = {})
    {
        // The library has to be in the store before start(), so that the model begins with the
        // test's shots and tasks.
        w.store->stored = std::move(library);
        w.start();
        VideoInterfaceEnvironment environment = w.environment();
        // Replaces poster extraction with a fixed 48 × 32 picture. The video bytes are ignored, so
        // no decoder is needed.
        environment.extractPoster = [](QByteArray, CancellationToken) -> QCoro::Task<QByteArray> {
            co_return pngImage(48, 32);
        };
        // The callback captures this, so a Pane must stay at its address for as long as the view
        // lives.
        view = std::make_unique<VideoView>(*w.model, environment, [this] { ++providerOpenings; });
        view->resize(1100, 900);
        view->show();
        // Focus changes and the keyboard shortcut depend on an active window, which a test run
        // does not get by itself on every platform.
        QApplication::setActiveWindow(view.get());
    }
    QAbstractButton *button(const QString &label) const { return buttonNamed(*view, label); }
    // A hidden group counts as absent and gives nullptr. Visibility is asked relative to the view,
    // so a group inside a hidden section is skipped too.
    QGroupBox *group(const QString &title) const
    {
        for (QGroupBox *box : view->findChildren<QGroupBox *>())
            if (box->title() == title && box->isVisibleTo(view.get()))
                return box;
        return nullptr;
    }
};

} // namespace

// Each test creates its own Pane, so models, schedulers and windows are not carried from one to
// the next.
class tst_VideoView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // Runs after every test function, when its local Pane is already gone. A false result fails
    // the test that has just ended.
    void cleanup() { QVERIFY(postersSettled()); }

    // Goes from an empty form through a valid draft, a prompt that is too short and image-only
    // mode to a shot in the plan, checking the buttons at each stage.
    void theFormFollowsTheDraftAndItsRules()
    {
        Pane p;
        QVERIFY(p.button(u"Choose Image…"_s));
        QVERIFY(!p.group(u"Shot direction"_s));
        QVERIFY(showsText(*p.view, u"Connect Runware in Provider Settings and allow image and motion-text sharing "
                                   u"before generating. You can plan shots now."_s));
        p.button(u"Provider Settings…"_s)->click();
        QCOMPARE(p.providerOpenings, 1);

        p.w.model->setDraft(validShot());
        QVERIFY(p.button(u"Change Image…"_s));
        QVERIFY(p.group(u"Shot direction"_s));
        QAbstractButton *add = p.button(u"Add to Shot Plan"_s);
        QAbstractButton *make = p.button(u"Make Video…"_s);
        // Planning needs a valid draft; sending also needs the provider to be ready. The two
        // buttons therefore differ until setRunwareIsReady(true).
        QVERIFY(add->isEnabled());
        QVERIFY(!make->isEnabled());
        p.view->setRunwareIsReady(true);
        QVERIFY(make->isEnabled());
        QVERIFY(!showsText(*p.view, u"Connect Runware in Provider Settings and allow image and motion-text sharing "
                                    u"before generating. You can plan shots now."_s));

        // A prompt of one character in blanks is typed: the rule trims it, the counter does not.
        auto *prompt = p.view->findChild<QPlainTextEdit *>();
        prompt->setFocus();
        // Selecting everything first makes the typed text replace the fixture's prompt instead of
        // adding to it.
        prompt->selectAll();
        QTest::keyClicks(prompt, u" x "_s);
        QCOMPARE(p.w.model->draft()->prompt, u" x "_s);
        QVERIFY(!add->isEnabled());
        QVERIFY(!make->isEnabled());
        QVERIFY(showsText(*p.view, u"Describe what moves and how the camera behaves. 3/3000 characters."_s));

        // Image-only mode sends the default direction, so the empty prompt blocks nothing.
        auto *motion = buttonNamed<QCheckBox>(*p.view, u"Add motion direction"_s);
        motion->setFocus();
        // Toggles the box from the keyboard, which also proves that it can be used without a
        // mouse.
        QTest::keyClick(motion, Qt::Key_Space);
        QVERIFY(!p.w.model->draft()->usesMotionPrompt);
        QVERIFY(!prompt->isVisibleTo(p.view.get()));
        QVERIFY(showsText(*p.view, VideoShot::defaultMotionPrompt()));
        QVERIFY(add->isEnabled() && make->isEnabled());

        auto *duration = p.view->findChild<QDoubleSpinBox *>();
        duration->setFocus();
        // One key press is one step of 0.2 seconds, from 5.0 to 5.2. The estimate follows:
        // $0.067–$0.073 for 5 seconds becomes $0.070–$0.076.
        QTest::keyClick(duration, Qt::Key_Up);
        QCOMPARE(p.w.model->draft()->duration, 5.2);
        QVERIFY(showsText(*p.view, u"Duration: 5.2 seconds"_s));
        // Read once, with its unit: the shown title labels nothing and is not read itself.
        QAccessibleInterface *stepper = QAccessible::queryAccessibleInterface(duration);
        QCOMPARE(stepper->text(QAccessible::Name), u"Video duration in seconds"_s);
        QVERIFY(stepper->relations(QAccessible::Label).isEmpty());
        for (QLabel *label : p.view->findChildren<QLabel *>()) {
            if (label->text() == u"Duration: 5.2 seconds"_s)
                QVERIFY(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name).isEmpty());
        }
        QVERIFY(showsText(*p.view, u"The video keeps the starting image’s aspect ratio. Estimated $0.070–$0.076 USD "
                                   u"per clip."_s));

        add->click();
        QCOMPARE(p.w.model->library().shots.size(), 1);
        // Adding copies the draft into the plan and leaves it in the form, ready to be varied for
        // the next shot.
        QVERIFY(p.w.model->draft());
        QVERIFY(p.group(u"Shot plan · 1 shots"_s));
    }

    // Three ways to pick an image: cancelling changes nothing, a file over the limit gives an
    // error at once, and a small picture becomes a draft.
    void startingImagesAreCheckedBeforeTheyAreRead()
    {
        Pane p;
        p.view->chooseStartingImage(); // the chooser is cancelled
        QVERIFY(!p.w.model->error());
        QVERIFY(!p.w.model->draft());

        QTemporaryDir folder;
        const QString large = folder.filePath(u"large.png"_s);
        QFile file(large);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte above the limit of 8,388,608. The refusal must come before any preparation
        // starts, so the error is checked without waiting.
        QVERIFY(file.resize(8'388'609));
        file.close();
        p.view->loadStartingImage(large);
        QCOMPARE(p.w.model->error(), u"This image could not be opened. Choose an image up to 8 MB."_s);
        QVERIFY(showsText(*p.view, *p.w.model->error()));
        QVERIFY(!p.w.model->isPreparingImage());
        QVERIFY(!p.w.model->draft());

        const QString small = folder.filePath(u"small.png"_s);
        QFile image(small);
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(pngImage(64, 48));
        image.close();
        p.view->loadStartingImage(small);
        // A picture is prepared asynchronously, so the draft appears some time after the call has
        // returned.
        QTRY_VERIFY(p.w.model->draft());
        QCOMPARE(p.w.model->draft()->name, u"Untitled shot"_s);
        QVERIFY(p.button(u"Change Image…"_s));
    }

    void makeVideoAsksBeforeSendingTheShotAsItWas()
    {
        Pane p;
        p.view->setRunwareIsReady(true);
        p.w.model->setDraft(validShot());
        p.button(u"Make Video…"_s)->click();
        // A QPointer turns null when the box is deleted, so waiting for !box below means waiting
        // for the box to be gone, not just hidden.
        QPointer<QMessageBox> box = p.view->confirmationBox();
        QVERIFY(box);
        QCOMPARE(box->text(), u"Generate with Runware?"_s);
        QVERIFY(box->informativeText().startsWith(u"Sends this image and its motion text to Runware for Seedance 1.0 "
                                                  u"Pro Fast.\n\nEstimated total: $0.067–$0.073 USD"_s));
        boxButton(box, u"Cancel"_s)->click();
        QTRY_VERIFY(!box);
        QVERIFY(!p.view->confirmation());
        QVERIFY(p.w.model->library().pending.isEmpty());

        p.button(u"Make Video…"_s)->click();
        box = p.view->confirmationBox();
        // The draft is changed while the box is open. What is sent must be the shot the box
        // described, so the pending record still has the old name.
        VideoShot edited = *p.w.model->draft();
        edited.name = u"Edited later"_s;
        p.w.model->setDraft(edited);
        boxButton(box, u"Generate Video"_s)->click();
        QTRY_VERIFY(!box);
        QCOMPARE(p.w.model->library().pending.size(), 1);
        QCOMPARE(p.w.model->library().pending.first().shot.name, u"Harbour at dawn"_s);
        // The pending record is there before the request is counted, so the submission has to be
        // waited for separately.
        QTRY_COMPARE(p.w.runware.totalSubmissions(), 1);
        // Ends the wait before the Pane is torn down, so that no task is still being awaited then.
        p.w.model->stopWaiting();
    }

    // Compares the controls before, during and after a wait, and shows that stopping keeps the
    // record of the task.
    void whileATaskIsAwaited()
    {
        VideoLibrary library;
        library.pending = {trackedTask(u"Earlier task"_s)};
        library.shots = {plannedShot(u"First"_s), plannedShot(u"Second"_s)};
        Pane p(library);
        p.view->setRunwareIsReady(true);
        // The earlier task holds one place; another provider's task takes the other.
        p.w.scheduler.reserve(QUuid::createUuid(), ProviderID::openAI);
        QVERIFY(!p.button(u"Stop Waiting"_s));
        QVERIFY(p.button(u"Check Result Earlier task"_s)->isEnabled());

        // From here one task is awaited. Checking results, moving shots and generating the plan
        // are off, while loading and removing stay available. Abandoning is refused for the
        // awaited task alone.
        p.w.model->renderDraft(validShot());
        QVERIFY(p.w.model->hasActiveTask());
        const QUuid awaited = *p.w.model->activeTaskID();
        QAbstractButton *stop = p.button(u"Stop Waiting"_s);
        QVERIFY(stop);
        QVERIFY(!p.button(u"Check Result Earlier task"_s)->isEnabled());
        QVERIFY(!p.button(u"Check Result Harbour at dawn"_s)->isEnabled());
        QVERIFY(p.button(u"Abandon Tracking Earlier task"_s)->isEnabled());
        QVERIFY(!p.button(u"Abandon Tracking Harbour at dawn"_s)->isEnabled());
        // Second could move up and First could move down by position, so it is the running task
        // that disables them.
        QVERIFY(!p.button(u"Move Second up"_s)->isEnabled());
        QVERIFY(!p.button(u"Move First down"_s)->isEnabled());
        QVERIFY(!p.button(u"Generate Shot Plan…"_s)->isEnabled());
        QVERIFY(p.button(u"Load Shot First"_s)->isEnabled());
        QVERIFY(p.button(u"Remove First"_s)->isEnabled());
        QVERIFY(p.button(u"Load Shot Earlier task"_s)->isEnabled());

        QWidget *focus = p.button(u"Load Shot First"_s);
        focus->setFocus();
        // The key goes to a button that has nothing to do with waiting, which proves that the
        // shortcut works wherever the focus is. On macOS Qt's ControlModifier is the Command key.
        QTest::keyClick(focus, Qt::Key_Period, Qt::ControlModifier);
        QVERIFY(!p.w.model->hasActiveTask());
        QCOMPARE(p.w.model->status(), u"Stopped waiting. Runware may still finish and charge for this task. Planned "
                                      u"shots are kept."_s);
        QVERIFY(showsText(*p.view, p.w.model->status()));
        QVERIFY(!p.button(u"Stop Waiting"_s));
        QVERIFY(p.button(u"Check Result Harbour at dawn"_s)->isEnabled());
        // Stopping ends the local wait only. Both records remain, with the stopped task last, so
        // its result can still be checked.
        QVERIFY(p.w.model->library().pending.size() == 2 && p.w.model->library().pending.last().id == awaited);
    }

    // Covers moving, loading, removing and the question before a whole plan is sent. The provider
    // is not ready at first, which is why generating is disabled despite three shots.
    void planRowsMoveAndAskBeforeTheWholePlanGoes()
    {
        VideoLibrary library;
        library.shots = {plannedShot(u"First"_s), plannedShot(u"Second"_s), plannedShot(u"Third"_s)};
        Pane p(library);
        QVERIFY(p.group(u"Shot plan · 3 shots"_s));
        QVERIFY(showsText(*p.view, u"3. Third"_s));
        QStringList summaries;
        for (const LineCappedLabel *summary : p.view->findChildren<LineCappedLabel *>(u"video-shot-summary"_s))
            summaries.append(summary->text());
        QVERIFY(summaries.contains(u"5 s · 720p · The boats sway gently."_s));
        QVERIFY(!p.button(u"Move First up"_s)->isEnabled());
        QVERIFY(p.button(u"Move First down"_s)->isEnabled());
        QVERIFY(!p.button(u"Move Third down"_s)->isEnabled());
        QVERIFY(!p.button(u"Generate Shot Plan…"_s)->isEnabled());
        // The pair match: two drawn arrows of one kind, their heads at opposite ends.
        auto *up = qobject_cast<QToolButton *>(p.button(u"Move Second up"_s));
        auto *down = qobject_cast<QToolButton *>(p.button(u"Move Second down"_s));
        QCOMPARE(up->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(down->toolButtonStyle(), Qt::ToolButtonIconOnly);
        // Adds up the opacity in the top rows 0–7 or the bottom rows 16–23 of an icon drawn at 24
        // × 24. An arrow head covers more than a shaft, so the larger sum tells which end the head
        // is at.
        const auto inkAt = [](const QIcon &icon, bool top) {
            const QImage image = icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
            int ink = 0;
            for (int y = top ? 0 : 16; y < (top ? 8 : 24); ++y)
                for (int x = 0; x < image.width(); ++x)
                    ink += qAlpha(image.pixel(x, y));
            return ink;
        };
        QVERIFY(inkAt(up->icon(), true) > inkAt(up->icon(), false));
        QVERIFY(inkAt(down->icon(), false) > inkAt(down->icon(), true));
        // The two heads may differ by less than a tenth of the up arrow's head. With a sum of
        // 5,000 the difference must stay below 500.
        QVERIFY(std::abs(inkAt(up->icon(), true) - inkAt(down->icon(), false)) * 10 < inkAt(up->icon(), true));

        p.button(u"Move First down"_s)->click();
        // The model has the new order right after the click; the numbered rows are rebuilt later,
        // hence the wait for "2. First".
        QCOMPARE(p.w.model->library().shots.at(1).name, u"First"_s);
        QTRY_VERIFY(showsText(*p.view, u"2. First"_s));
        p.button(u"Load Shot Third"_s)->click();
        QCOMPARE(p.w.model->draft()->name, u"Third"_s);
        // Loading a planned shot copies it into the form; the plan still holds all three.
        QCOMPARE(p.w.model->library().shots.size(), 3);

        p.view->setRunwareIsReady(true);
        p.button(u"Generate Shot Plan…"_s)->click();
        QPointer<QMessageBox> box = p.view->confirmationBox();
        QVERIFY(box->informativeText().startsWith(u"Sends 3 images and their motion text to Runware"_s));
        QVERIFY(boxButton(box, u"Generate 3 Shots"_s));
        boxButton(box, u"Cancel"_s)->click();
        QTRY_VERIFY(!box);

        p.button(u"Remove Second"_s)->click();
        QCOMPARE(p.w.model->library().shots.size(), 2);
        QTRY_VERIFY(p.group(u"Shot plan · 2 shots"_s));
        // The plan was offered and cancelled, so not a single request may have reached the server.
        QCOMPARE(p.w.runware.server.requestCount(), 0);
    }

    void abandoningKeepsTheRecordAndTheEndedSessionReleaseOutlivesThePane()
    {
        VideoLibrary library;
        library.pending = {trackedTask(u"Earlier task"_s)};
        Pane p(library);
        // Pane took its own copy of the library, so the local one still holds the task and its id.
        const QUuid task = library.pending.first().id;
        // A pending task from the store takes its scheduler place when the workspace starts,
        // before anything is clicked.
        QVERIFY(p.w.scheduler.jobs().contains(task));
        p.button(u"Abandon Tracking Earlier task"_s)->click();
        QPointer<QMessageBox> box = p.view->abandonBox();
        QCOMPARE(box->text(), u"Abandon Tracking?"_s);
        QCOMPARE(box->informativeText(), u"Keeps the recovery record and releases its cloud slot. Runware may still "
                                         u"finish and charge. Check Result explicitly resumes tracking."_s);
        boxButton(box, u"Keep"_s)->click();
        QTRY_VERIFY(!box);
        QVERIFY(p.w.scheduler.jobs().contains(task));
        p.button(u"Abandon Tracking Earlier task"_s)->click();
        boxButton(p.view->abandonBox(), u"Abandon"_s)->click();
        // Abandoning marks the record instead of deleting it, and frees the place in the
        // scheduler. The row must therefore still offer to load its shot.
        QCOMPARE(p.w.model->library().pending.first().trackingAbandoned, true);
        QVERIFY(!p.w.scheduler.jobs().contains(task));
        QTRY_VERIFY(p.button(u"Load Shot Earlier task"_s));

        const QUuid ended = QUuid::createUuid();
        // Sets up a task with a place in the scheduler but no pending record, so its id in the
        // model's list is what makes the release button appear.
        p.w.scheduler.reserve(ended, ProviderID::runware);
        p.w.model->setEndedPrivateTaskIDs({ended});
        QAbstractButton *release = p.button(u"Abandon Ended Session Tracking…"_s);
        QVERIFY(release);
        release->click();
        box = p.view->abandonBox();
        QCOMPARE(box->informativeText(), u"The provider may still finish and charge for these tasks. This releases "
                                         u"their cloud slots without cancelling remote work."_s);
        boxButton(box, u"Abandon"_s)->click();
        QVERIFY(p.w.model->endedPrivateTaskIDs().isEmpty());
        QVERIFY(!p.button(u"Abandon Ended Session Tracking…"_s));
        // The list empties at once, but the place is freed later. Destroying the view in between
        // proves that the release does not depend on it.
        p.view.reset();
        QTRY_VERIFY(!p.w.scheduler.jobs().contains(ended));
    }
};

// Widgets need a QApplication, which this macro creates before running the tests.
QTEST_MAIN(tst_VideoView)
#include "tst_VideoView.moc"
