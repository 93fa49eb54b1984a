// The story toolbar, the Story Actions menu, the operation-error banner and the illustration
// tracking buttons, offscreen over the fake coordinator.
#include "AccessibilityAnnouncement.h"
#include "AudioPlaying.h"
#include "IconThemeRestorer.h"
#include "SpeechGenerating.h"
#include "SpeechViewModel.h"
#include "StoriesInterfaceFixtures.h"
#include "StoriesView.h"
#include "StoryIllustrationTrackingButtons.h"
#include "StoryToolbar.h"
#include "../../Local/Bridge/SpeechTestSupport.h"

#include <QCoro/QCoroFuture>

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Holds whoever waits on it until it is opened; once open it holds no one.
class Gate {
public:
    Gate() { m_promise.start(); }
    QCoro::Task<> wait()
    {
        QFuture<void> opened = m_promise.future();
        co_await opened;
    }
    void open()
    {
        if (!m_promise.future().isFinished())
            m_promise.finish();
    }

private:
    QPromise<void> m_promise;
};

// The fake with the stops that wait for confirmation, tracked jobs, and an ended-private release
// that runs until the test lets it finish.
class ToolbarCoordinator final : public FakeStoryWorkspaceCoordinator {
public:
    using FakeStoryWorkspaceCoordinator::FakeStoryWorkspaceCoordinator;
    bool illustrationStopUnconfirmed = false;
    bool writerStopUnconfirmed = false;
    QList<MediaImageJob> jobs;
    // What the release saw when it began: the count left and whether the button still showed.
    std::function<void()> onReleaseStart;
    Gate releaseGate;
    bool releaseRunning = false;

    bool canRetryIllustrationStop() const override { return illustrationStopUnconfirmed; }
    bool canRetryWriterStop() const override { return writerStopUnconfirmed; }
    QList<MediaImageJob> trackedIllustrationJobs() const override { return jobs; }
    void stopGeneration() override
    {
        calls.append(u"stopGeneration"_s);
        FakeStoryWorkspaceCoordinator::stopGeneration();
        Q_EMIT changed();
    }
    void stopIllustration() override
    {
        calls.append(u"stopIllustration"_s);
        FakeStoryWorkspaceCoordinator::stopIllustration();
        Q_EMIT changed();
    }
    void abandonIllustrationTracking(const QUuid &job) override
    {
        FakeStoryWorkspaceCoordinator::abandonIllustrationTracking(job);
        jobs.removeIf([&job](const MediaImageJob &tracked) { return tracked.id == job; });
        Q_EMIT changed();
    }
    QCoro::Task<> abandonEndedPrivateIllustrations(QSet<QUuid> ids) override
    {
        if (onReleaseStart)
            onReleaseStart();
        releaseRunning = true;
        co_await releaseGate.wait();
        releaseRunning = false;
        co_await FakeStoryWorkspaceCoordinator::abandonEndedPrivateIllustrations(std::move(ids));
    }
};

// Speech that holds every clip until the test lets it go, and players that play nothing.
class HeldSpeech final : public SpeechGenerating {
public:
    QStringList texts;
    Gate gate;

    QCoro::Task<QStringList> availableVoices() override { co_return QStringList{u"en-us"_s}; }
    QCoro::Task<QByteArray> generateSpeech(QString text, QString, double, CancellationToken) override
    {
        texts.append(text);
        co_await gate.wait();
        co_return wav(QByteArray(200, '\1'));
    }
    QCoro::Task<> stopSpeech() override { co_return; }
};

class SilentPlayer final : public AudioPlaying {
public:
    bool play() override { return true; }
    void pause() override {}
    void stop() override {}
    bool isPlaying() const override { return false; }
};

MediaImageJob trackedJob(const QString &label)
{
    MediaImageJob job;
    job.id = QUuid::createUuid();
    job.modelLabel = label;
    return job;
}

// A story without scenes, and one of twelve scenes whose newest narrative has markdown.
QList<StoryDocument> toolbarLibrary()
{
    StoryDocument blank = fixtureStory(u"blank"_s, u"Blank Page"_s, u"Nothing yet."_s, u"Quiet"_s, 0);
    StoryDocument tale = fixtureStory(u"tale"_s, u"Twelve Bells"_s, u"A bell tower."_s, u"Mystery"_s, 12);
    tale.scenes.last().narration = u"The **twelfth** bell rings over [the square](https://example.com)."_s;
    return {blank, tale};
}

struct ToolbarFixture {
    std::shared_ptr<HeldSpeech> speech = std::make_shared<HeldSpeech>();
    SpeechViewModel speechModel{speech, [](const QByteArray &) { return std::make_unique<SilentPlayer>(); },
                                [] { return QString(); }};
    ToolbarCoordinator model{toolbarLibrary()};
    std::unique_ptr<StoriesView> view;

    explicit ToolbarFixture(const std::optional<QString> &story = u"tale"_s)
    {
        if (story)
            model.selectStory(*story);
        StoriesView::Environment environment;
        environment.speechModel = &speechModel;
        view = std::make_unique<StoriesView>(model, environment);
        view->resize(1000, 760);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QCoreApplication::processEvents();
        model.calls.clear();
    }
    ~ToolbarFixture()
    {
        // A held clip ends with the test.
        speech->gate.open();
        model.releaseGate.open();
        view.reset();
        QCoreApplication::processEvents();
    }
    StoryToolbar &toolbar() const { return *view->storyToolbar(); }
    void changed() { Q_EMIT model.changed(); }
};

// The toolbar as a line: shown items in order, "-" after a disabled one; then the menu's items
// the same way, "*" after a checked one.
QString describe(const StoryToolbar &toolbar)
{
    QStringList items;
    QList<QPushButton *> buttons{toolbar.speakButton(),
                                 toolbar.undoButton(),
                                 toolbar.stopButton(),
                                 toolbar.stopIllustrationButton(),
                                 toolbar.retryWriterStopButton(),
                                 toolbar.endedPrivateButton()->button()};
    const QList<QPushButton *> checks = toolbar.checkButtons();
    const QList<StoryAbandonIllustrationButton *> abandons = toolbar.abandonButtons();
    for (qsizetype i = 0; i < checks.size(); ++i)
        buttons << checks[i] << abandons[i]->button();
    buttons << toolbar.actionsButton();
    for (QPushButton *button : buttons) {
        if (button->isVisibleTo(&toolbar)
            && (button->parentWidget() == &toolbar || button->parentWidget()->isVisibleTo(&toolbar)))
            items.append((button->accessibleName().isEmpty() ? button->text() : button->accessibleName())
                         + (button->isEnabled() ? QString() : u"-"_s));
    }
    QStringList menu;
    for (QAction *action : toolbar.actionsMenu()->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        menu.append(action->text() + (action->isEnabled() ? QString() : u"-"_s)
                    + (action->isChecked() ? u"*"_s : QString()));
    }
    return items.join(u" | "_s) + u" / "_s + menu.join(u" | "_s);
}

QAbstractButton *messageBoxButton(QMessageBox &box, const QString &text)
{
    for (QAbstractButton *button : box.buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

class tst_StoryToolbar : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void states_data();
    void states();
    void speakScene();
    void stopHandsTheFocusOn();
    void menuActions_data();
    void menuActions();
    void trackedJobs();
    void titlesGiveWayToSymbols();
    void abandonOneJob_data();
    void abandonOneJob();
    void abandonEndedPrivate_data();
    void abandonEndedPrivate();
    void keyboardAndNames();
    void dismissClearsOnlyTheError();
};

void tst_StoryToolbar::states_data()
{
    QTest::addColumn<QString>("story");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("expected");
    const QString fullMenu = u"Special settings… | Rename… | Export Playthrough… | Branch from Here… | "
                             "Rewrite rejected image prompts | Delete Story…"_s;
    QTest::newRow("no story") << QString() << QString()
                              << u"Undo Last Turn- | Story Actions- / Special settings…- | Rename… | Export "
                                 "Playthrough… | Rewrite rejected image prompts | Delete Story…"_s;
    QTest::newRow("no scenes") << u"blank"_s << QString()
                               << u"Undo Last Turn- | Story Actions / Special settings… | Rename… | Export "
                                  "Playthrough… | Rewrite rejected image prompts | Delete Story…"_s;
    QTest::newRow("idle") << u"tale"_s << QString() << u"Speak Scene | Undo Last Turn | Story Actions / "_s + fullMenu;
    QTest::newRow("turn running")
        << u"tale"_s << u"generating"_s
        << u"Speak Scene- | Undo Last Turn- | Stop | Story Actions / Special settings…- | Rename…- | Export "
           "Playthrough… | Branch from Here…- | Rewrite rejected image prompts | Delete Story…-"_s;
    QTest::newRow("illustration running")
        << u"tale"_s << u"illustrating"_s
        << u"Speak Scene | Undo Last Turn- | Stop Illustration | Story Actions / Special settings…- | Rename…- | "
           "Export Playthrough… | Branch from Here…- | Rewrite rejected image prompts | Delete Story…-"_s;
    QTest::newRow("illustration stop unconfirmed")
        << u"tale"_s << u"illustrating unconfirmed"_s
        << u"Speak Scene | Undo Last Turn- | Retry Stop Illustration | Story Actions / Special settings…- | "
           "Rename…- | Export Playthrough… | Branch from Here…- | Rewrite rejected image prompts | Delete Story…-"_s;
    QTest::newRow("writer stop unconfirmed")
        << u"tale"_s << u"writer"_s
        << u"Speak Scene | Undo Last Turn | Retry Stop Writer | Story Actions / "_s + fullMenu;
    QTest::newRow("speech running") << u"tale"_s << u"speaking"_s
                                    << u"Speak Scene- | Undo Last Turn | Story Actions / "_s + fullMenu;
    QTest::newRow("rewrite on") << u"tale"_s << u"rewrite"_s
                                << u"Speak Scene | Undo Last Turn | Story Actions / Special settings… | Rename… | "
                                   "Export Playthrough… | Branch from Here… | Rewrite rejected image prompts* | "
                                   "Delete Story…"_s;
    QTest::newRow("read-only copy")
        << u"tale"_s << u"read only"_s
        << u"Speak Scene | Undo Last Turn- | Story Actions / Special settings…- | Rename… | Export Playthrough… | "
           "Branch from Here…- | Rewrite rejected image prompts | Delete Story…"_s;
    QTest::newRow("ended private")
        << u"tale"_s << u"ended private"_s
        << u"Speak Scene | Undo Last Turn | Abandon Ended Private Illustration Tracking… | Story Actions / "_s
               + fullMenu;
}

void tst_StoryToolbar::states()
{
    QFETCH(QString, story);
    QFETCH(QString, state);
    QFETCH(QString, expected);
    ToolbarFixture fixture(story.isEmpty() ? std::nullopt : std::optional(story));
    ToolbarCoordinator &model = fixture.model;
    if (state == u"generating")
        model.generating = true;
    if (state.startsWith(u"illustrating"))
        model.generatingImage = true;
    model.illustrationStopUnconfirmed = state.endsWith(u"unconfirmed");
    model.writerStopUnconfirmed = state == u"writer";
    model.readOnly = state == u"read only";
    if (state == u"ended private")
        model.endedPrivateIDs = {QUuid::createUuid()};
    if (state == u"rewrite")
        model.setImageRejectionRecoveryEnabled(true);
    if (state == u"speaking")
        fixture.speechModel.generate(u"Something else."_s, u"Chat reply"_s, false);
    fixture.changed();
    QCOMPARE(describe(fixture.toolbar()), expected);
}

void tst_StoryToolbar::speakScene()
{
    ToolbarFixture fixture;
    StoryToolbar &toolbar = fixture.toolbar();
    QVERIFY(toolbar.speakButton()->isEnabled());
    toolbar.speakButton()->click();
    QTRY_COMPARE(fixture.speech->texts, QStringList{u"The twelfth bell rings over the square."_s});
    QVERIFY(fixture.speechModel.isGenerating());
    QVERIFY(!toolbar.speakButton()->isEnabled());
    fixture.speech->gate.open();
    QTRY_VERIFY(!fixture.speechModel.isGenerating());
    QCOMPARE(fixture.speechModel.sourceLabel(), u"Story scene 12"_s);
    QVERIFY(fixture.speechModel.audio().has_value());
    QVERIFY(toolbar.speakButton()->isEnabled());
    QCOMPARE(StoryToolbar::speechLabel(12), u"Story scene 12"_s);
}

void tst_StoryToolbar::stopHandsTheFocusOn()
{
    ToolbarFixture fixture;
    fixture.model.generating = true;
    fixture.changed();
    StoryToolbar &toolbar = fixture.toolbar();
    toolbar.activateWindow();
    toolbar.stopButton()->setFocus();
    QTRY_VERIFY(toolbar.stopButton()->hasFocus());
    QTest::keyClick(toolbar.stopButton(), Qt::Key_Space);
    QCOMPARE(fixture.model.calls, QStringList{u"stopGeneration"_s});
    QVERIFY(!toolbar.stopButton()->isVisible());
    // The focus stays on a command of the toolbar that can still be used.
    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused && toolbar.isAncestorOf(focused));
    QVERIFY(focused->isVisible() && focused->isEnabled());
}

void tst_StoryToolbar::menuActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("expected");
    QTest::newRow("special settings") << u"story-special-settings"_s << u"sheet special,  0"_s;
    QTest::newRow("rename") << u"story-rename"_s << u"sheet rename, Twelve Bells 0"_s;
    QTest::newRow("branch") << u"story-branch-latest"_s << u"sheet branch, Twelve Bells (branch) 12"_s;
    QTest::newRow("export") << u"story-export-open"_s << u"export panel"_s;
    QTest::newRow("rewrite switch") << u"story-rewrite-rejected-prompts"_s << u"rewrite on"_s;
    QTest::newRow("delete") << u"story-delete"_s << u"delete confirmation"_s;
}

void tst_StoryToolbar::menuActions()
{
    QFETCH(QString, action);
    QFETCH(QString, expected);
    ToolbarFixture fixture;
    StoriesView &view = *fixture.view;
    auto *item = fixture.toolbar().actionsMenu()->findChild<QAction *>(action);
    QVERIFY(item);
    QVERIFY(item->isEnabled());
    const QUuid revision = fixture.model.workspaceRevision();
    item->trigger();
    QString outcome;
    if (const auto &sheet = view.activeSheet()) {
        static const QStringList kinds{u"setup"_s,     u"rename"_s,        u"branch"_s,
                                       u"character"_s, u"importPreview"_s, u"special"_s};
        QCOMPARE(sheet->revision, revision);
        QVERIFY(!sheet->character && !sheet->preview && !sheet->startsDraft);
        outcome = u"sheet %1, %2 %3"_s.arg(kinds[int(sheet->kind)], sheet->title).arg(sheet->sceneCount);
    } else if (view.exportPanel()) {
        outcome = u"export panel"_s;
    } else if (view.deleteConfirmation()) {
        outcome = u"delete confirmation"_s;
    } else if (fixture.model.imageRejectionRecoveryEnabled()) {
        outcome = u"rewrite on"_s;
    }
    QCOMPARE(outcome, expected);
    QVERIFY(fixture.model.calls.isEmpty());
}

void tst_StoryToolbar::trackedJobs()
{
    ToolbarFixture fixture;
    ToolbarCoordinator &model = fixture.model;
    const MediaImageJob first = trackedJob(u"Flux"_s);
    const MediaImageJob second = trackedJob(u"Imagen"_s);
    model.jobs = {first, second};
    fixture.changed();
    StoryToolbar &toolbar = fixture.toolbar();
    QCOMPARE(describe(toolbar).section(u" / "_s, 0, 0),
             u"Speak Scene | Undo Last Turn | Check Illustration Result | Abandon Illustration… | Check Illustration "
             "Result | Abandon Illustration… | Story Actions"_s);
    QCOMPARE(toolbar.abandonButtons()[1]->jobID(), second.id);
    toolbar.checkButtons()[1]->click();
    QCOMPARE(model.calls, QStringList{u"check "_s + second.id.toString(QUuid::WithoutBraces)});

    // While an illustration runs nothing of a tracked job can be pressed; the ended-private
    // button stays usable.
    model.generatingImage = true;
    model.endedPrivateIDs = {QUuid::createUuid()};
    fixture.changed();
    QCOMPARE(
        describe(toolbar).section(u" / "_s, 0, 0),
        u"Speak Scene | Undo Last Turn- | Stop Illustration | Abandon Ended Private Illustration Tracking… | Check "
        "Illustration Result- | Abandon Illustration…- | Check Illustration Result- | Abandon Illustration…- | "
        "Story Actions"_s);
    // The same buttons stay while the job list is unchanged; a new list keeps the survivors.
    QPushButton *kept = toolbar.checkButtons()[1];
    model.jobs = {second};
    fixture.changed();
    QCOMPARE(toolbar.checkButtons(), QList<QPushButton *>{kept});
}

// Where one line cannot hold every title, the commands with a symbol show it alone and keep
// their names; with room again, their titles come back.
void tst_StoryToolbar::titlesGiveWayToSymbols()
{
    const IconThemeRestorer restore;
    QIcon::setThemeSearchPaths({u"/usr/share/icons"_s});
    QIcon::setThemeName(u"Adwaita"_s);
    if (QIcon::fromTheme(u"media-playback-stop"_s).isNull())
        QSKIP("no icon theme installed");
    ToolbarFixture fixture;
    StoryToolbar &toolbar = fixture.toolbar();
    QVERIFY(!toolbar.showsSymbolsOnly());
    QCOMPARE(toolbar.speakButton()->text(), u"Speak Scene"_s);
    fixture.model.jobs = {trackedJob(u"Flux"_s), trackedJob(u"Imagen"_s)};
    fixture.changed();
    QCoreApplication::processEvents();
    QVERIFY(toolbar.showsSymbolsOnly());
    for (QPushButton *button : {toolbar.speakButton(), toolbar.undoButton(), toolbar.actionsButton()}) {
        QVERIFY(button->text().isEmpty());
        QVERIFY(!button->accessibleName().isEmpty());
        QVERIFY(button->toolTip().startsWith(button->accessibleName()));
    }
    // Undo names its key whether its title shows or not.
    QCOMPARE(toolbar.undoButton()->toolTip(), u"Undo Last Turn (Ctrl+Z)"_s);
    // A command without a symbol keeps its title.
    QCOMPARE(toolbar.checkButtons().first()->text(), u"Check Illustration Result"_s);
    fixture.model.jobs = {};
    fixture.changed();
    QCoreApplication::processEvents();
    QVERIFY(!toolbar.showsSymbolsOnly());
    QCOMPARE(toolbar.speakButton()->text(), u"Speak Scene"_s);
    QCOMPARE(toolbar.actionsButton()->text(), u"Story Actions"_s);
    QVERIFY(toolbar.speakButton()->toolTip().isEmpty());
}

void tst_StoryToolbar::abandonOneJob_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("abandons");
    QTest::newRow("Abandon") << u"Abandon"_s << true;
    QTest::newRow("Keep Tracking") << u"Keep Tracking"_s << false;
}

void tst_StoryToolbar::abandonOneJob()
{
    QFETCH(QString, answer);
    QFETCH(bool, abandons);
    ToolbarFixture fixture;
    ToolbarCoordinator &model = fixture.model;
    const MediaImageJob first = trackedJob(u"Flux"_s);
    const MediaImageJob second = trackedJob(u"Imagen"_s);
    model.jobs = {first, second};
    fixture.changed();
    QPointer<StoryAbandonIllustrationButton> button = fixture.toolbar().abandonButtons()[0];
    QVERIFY(!button->confirms());
    button->button()->click();
    QMessageBox *box = button->confirmation();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Abandon Illustration Tracking?"_s);
    QCOMPARE(box->informativeText(), u"The provider may still finish and charge for this task. Abandon releases its "
                                     "cloud slot; it does not cancel remote work."_s);
    QCOMPARE(box->buttonRole(messageBoxButton(*box, u"Abandon"_s)), QMessageBox::DestructiveRole);
    QCOMPARE(box->buttonRole(messageBoxButton(*box, u"Keep Tracking"_s)), QMessageBox::RejectRole);
    messageBoxButton(*box, answer)->click();
    QTRY_VERIFY(!button || !button->confirms());
    if (abandons) {
        QCOMPARE(model.calls, QStringList{u"abandonTracking "_s + first.id.toString(QUuid::WithoutBraces)});
        QTRY_COMPARE(fixture.toolbar().abandonButtons().size(), 1);
        QCOMPARE(fixture.toolbar().abandonButtons()[0]->jobID(), second.id);
    } else {
        QVERIFY(model.calls.isEmpty());
        QCOMPARE(model.jobs.size(), 2);
        QCOMPARE(fixture.toolbar().abandonButtons().size(), 2);
    }
}

void tst_StoryToolbar::abandonEndedPrivate_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("abandons");
    QTest::newRow("Abandon") << u"Abandon"_s << true;
    QTest::newRow("Keep") << u"Keep"_s << false;
}

void tst_StoryToolbar::abandonEndedPrivate()
{
    QFETCH(QString, answer);
    QFETCH(bool, abandons);
    ToolbarFixture fixture;
    ToolbarCoordinator &model = fixture.model;
    const QUuid one = QUuid::fromString(u"11111111-1111-1111-1111-111111111111"_s);
    const QUuid two = QUuid::fromString(u"22222222-2222-2222-2222-222222222222"_s);
    model.endedPrivateIDs = {one, two};
    model.generatingImage = true;
    fixture.changed();
    StoryEndedPrivateTrackingButton *button = fixture.toolbar().endedPrivateButton();
    QVERIFY(button->isVisible());
    QVERIFY(button->button()->isEnabled());
    qsizetype countAtRelease = -1;
    bool shownAtRelease = true;
    model.onReleaseStart = [&] {
        countAtRelease = model.endedPrivateIllustrationCount();
        shownAtRelease = button->isVisible();
    };
    button->button()->click();
    QMessageBox *box = button->confirmation();
    QVERIFY(box);
    QCOMPARE(box->text(), u"Abandon Tracking?"_s);
    QCOMPARE(box->informativeText(), u"The provider may still finish and charge. Abandon releases cloud slots without "
                                     "cancelling remote work."_s);
    QCOMPARE(box->buttonRole(messageBoxButton(*box, u"Abandon"_s)), QMessageBox::DestructiveRole);
    QCOMPARE(box->buttonRole(messageBoxButton(*box, u"Keep"_s)), QMessageBox::RejectRole);
    messageBoxButton(*box, answer)->click();
    QTRY_VERIFY(!button->confirms());
    if (!abandons) {
        QCOMPARE(model.endedPrivateIDs, (QSet<QUuid>{one, two}));
        QVERIFY(button->isVisible());
        QVERIFY(model.calls.isEmpty());
        return;
    }
    // The set was emptied and the button gone before the release began; the release runs on.
    QCOMPARE(countAtRelease, 0);
    QVERIFY(!shownAtRelease);
    QVERIFY(model.releaseRunning);
    QVERIFY(!button->isVisible());
    QVERIFY(model.calls.isEmpty());
    model.releaseGate.open();
    QTRY_COMPARE(model.calls, QStringList{u"abandon "_s + one.toString(QUuid::WithoutBraces) + u','
                                          + two.toString(QUuid::WithoutBraces)});
    // An id that comes in later brings the button back.
    model.endedPrivateIDs = {QUuid::createUuid()};
    fixture.changed();
    QVERIFY(button->isVisible());
}

void tst_StoryToolbar::keyboardAndNames()
{
    ToolbarFixture fixture;
    fixture.model.jobs = {trackedJob(u"Flux"_s)};
    fixture.changed();
    StoryToolbar &toolbar = fixture.toolbar();
    // Every command is a Tab stop named by its label, in the order it shows.
    toolbar.activateWindow();
    toolbar.speakButton()->setFocus();
    QTRY_VERIFY(toolbar.speakButton()->hasFocus());
    QStringList visited;
    for (int i = 0; i < 5; ++i) {
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused && toolbar.isAncestorOf(focused));
        QVERIFY(focused->focusPolicy() & Qt::TabFocus);
        visited.append(focused->accessibleName());
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QCOMPARE(visited, (QStringList{u"Speak Scene"_s, u"Undo Last Turn"_s, u"Check Illustration Result"_s,
                                   u"Abandon Illustration…"_s, u"Story Actions"_s}));
    // Space on the menu button opens the menu, where the switch explains itself.
    QPointer<QMenu> opened;
    QTimer::singleShot(0, this, [&opened] {
        opened = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (opened)
            opened->close();
    });
    QTest::keyClick(toolbar.actionsButton(), Qt::Key_Space);
    QTRY_COMPARE(opened.data(), toolbar.actionsMenu());
    QCOMPARE(toolbar.rejectionRecoveryAction()->toolTip(),
             u"For new illustrations only. The selected story text model revises a rejected prompt and retries the "
             "same image model at most twice; requests may cost money."_s);
}

void tst_StoryToolbar::dismissClearsOnlyTheError()
{
    ToolbarFixture fixture;
    StoriesView &view = *fixture.view;
    view.setPane(StoryReaderPane::cast);
    view.setFollowing(false);
    view.setOperationError(u"The export could not be written."_s);
    QCOMPARE(AccessibilityAnnouncement::lastText(view), u"The export could not be written."_s);
    QWidget *banner = view.operationErrorBanner();
    QVERIFY(banner->isVisible());
    QCOMPARE(view.operationErrorLabel()->text(), u"The export could not be written."_s);
    auto *dismiss = banner->findChild<QPushButton *>(banner->objectName() + u"-dismiss"_s);
    QCOMPARE(dismiss->text(), u"Dismiss"_s);
    view.activateWindow();
    dismiss->setFocus();
    QTRY_VERIFY(dismiss->hasFocus());
    QTest::keyClick(dismiss, Qt::Key_Space);
    QVERIFY(!view.operationError());
    QVERIFY(!banner->isVisible());
    QCOMPARE(view.pane(), StoryReaderPane::cast);
    QVERIFY(!view.isFollowing());
    QCOMPARE(fixture.model.selectedStoryID(), std::optional(u"tale"_s));
    QVERIFY(fixture.model.calls.isEmpty());
    // The focus moves on to the pane picker rather than dropping.
    QTRY_VERIFY(view.panePicker()->hasFocus());
}

QTEST_MAIN(tst_StoryToolbar)
#include "tst_StoryToolbar.moc"
