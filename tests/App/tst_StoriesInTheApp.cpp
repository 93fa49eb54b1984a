// The Stories destination as a keyboard-only user meets it in the app, over the real story
// coordinator and the harness's in-memory library: reach the library with Tab, search it,
// rename a story with F2, delete one after confirming, and fill in the set-up of a new story.
#include <QCoro/QCoroTask>

#include "AppTestSupport.h"
#include "AwaitTask.h"
#include "ContentView.h"
#include "DictationControls.h"
#include "DictationSession.h"
#include "FutureHand.h"
#include "StoriesView.h"
#include "StoryCoordinator.h"
#include "StoryLibraryStoring.h"
#include "StorySetupView.h"
#include "StoryTitleActionView.h"
#include "TessaryApp.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

StoryDocument savedStory(const QString &id, const QString &title, const QString &premise)
{
    StoryDocument story;
    story.id = id;
    story.title = title;
    story.tone = u"Mystery"_s;
    story.opening = premise;
    story.seed = premise;
    story.facts.title = title;
    story.facts.protagonist = u"Ada"_s;
    story.facts.goal = u"Find out who knocks."_s;
    story.createdAt = double(QDateTime::currentMSecsSinceEpoch());
    story.updatedAt = story.createdAt;
    StoryScene scene;
    scene.narration = u"The tide turns."_s;
    story.scenes.append(scene);
    return story;
}

// Presses Tab until `target` has the focus; false when it never comes.
bool tabTo(QWidget *target, int limit = 80)
{
    for (int step = 0; step < limit; ++step) {
        if (QApplication::focusWidget() == target)
            return true;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return QApplication::focusWidget() == target;
}

// The app on a fresh harness with "Harbour Lights" chosen in the Stories destination.
struct HarbourLightsOpen {
    QTemporaryDir folder;
    TessaryApp app{HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt}};
    StoriesView *stories = nullptr;

    bool open()
    {
        app.storyStore().save(savedStory(u"C0FFEE01-harbour"_s, u"Harbour Lights"_s, u"A keeper hears knocking."_s));
        ContentView &window = app.showMainWindow();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
        stories = window.storiesPage();
        if (!stories)
            return false;
        stories->model().selectStory(u"C0FFEE01-harbour"_s);
        return true;
    }
};

QStringList titles(const StoryWorkspaceCoordinating &model)
{
    QStringList found;
    for (const StoryLibraryPresentation &row : model.libraryPresentations())
        found.append(row.title);
    found.sort();
    return found;
}

} // namespace

class tst_StoriesInTheApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The story composer dictates as the chat composer does: the app hands it the recognizer.
    void theComposerCanDictate()
    {
        HarbourLightsOpen fixture;
        QVERIFY(fixture.open());
        StoriesView *stories = fixture.stories;
        QTRY_VERIFY(stories->findChild<DictationControls *>());
        QVERIFY(!stories->findChild<QWidget *>(u"story-dictation-unavailable"_s));
    }

    // The real recognizer on a recording, through the dictation input switch: the words join the
    // action typed so far, on a line of their own.
    void theComposerDictatesARecordedFile()
    {
        const QString recording = u"/usr/share/pocketsphinx/test/data/goforward.raw"_s;
        if (!QFile::exists(recording))
            QSKIP("pocketsphinx-testdata is not installed");
        qputenv("TESSARY_DICTATION_INPUT", QFile::encodeName(recording));
        HarbourLightsOpen fixture;
        QVERIFY(fixture.open());
        StoriesView *stories = fixture.stories;
        QTRY_VERIFY(stories->findChild<FutureHand *>());
        FutureHand *hand = stories->findChild<FutureHand *>();
        QVERIFY(hand->dictationControls());
        hand->dictationSession()->setLocale(u"en_US"_s);
        stories->model().setCustomAction(u"Then"_s);
        hand->dictationControls()->startButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(hand->dictationSession()->state(), DictationSession::State::readyToFinish, 60000);
        QCOMPARE(hand->dictationControls()->previewLabel()->text(), u"go forward ten meters"_s);
        hand->dictationControls()->finishButton()->click();
        qunsetenv("TESSARY_DICTATION_INPUT");
        QCOMPARE(stories->model().customAction(), u"Then\ngo forward ten meters"_s);
        QCOMPARE(hand->actionField()->toPlainText(), u"Then\ngo forward ten meters"_s);
    }

    void aKeyboardOnlyVisit()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        app.storyStore().save(savedStory(u"C0FFEE01-harbour"_s, u"Harbour Lights"_s, u"A keeper hears knocking."_s));
        app.storyStore().save(savedStory(u"C0FFEE02-orchard"_s, u"The Glass Orchard"_s, u"Fruit that rings."_s));
        ContentView &window = app.showMainWindow();
        window.resize(1300, 800);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // The destinations list: Down walks to Stories, Return opens it.
        auto *chat = window.findChild<QWidget *>(u"workspace-navigation-chat"_s);
        chat->setFocus(Qt::TabFocusReason);
        for (int step = 0; step < 4; ++step)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(window.destination(), WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
        StoriesView *view = window.storiesPage();
        QVERIFY(view);
        StoryWorkspaceCoordinating &model = view->model();
        QTRY_COMPARE(titles(model), (QStringList{u"Harbour Lights"_s, u"The Glass Orchard"_s}));

        // Tab reaches the search; typing narrows the list.
        QVERIFY(tabTo(view->searchField()));
        QTest::keyClicks(view->searchField(), u"rings"_s);
        QCOMPARE(view->libraryList()->count(), 1);
        QTest::keyClick(view->searchField(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view->searchField(), Qt::Key_Backspace);
        QCOMPARE(view->libraryList()->count(), 2);

        // The list: the arrow keys select, F2 renames, Return saves.
        QTest::keyClick(view->searchField(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), view->libraryList());
        QTest::keyClick(view->libraryList(), Qt::Key_Home);
        const QString first = view->libraryList()->currentItem()->data(Qt::UserRole).toString();
        QCOMPARE(model.selectedStoryID(), std::optional(first));
        QTest::keyClick(view->libraryList(), Qt::Key_F2);
        auto *rename = qobject_cast<StoryTitleActionView *>(view->sheetDialog());
        QVERIFY(rename);
        QTRY_VERIFY(rename->isActiveWindow());
        QCOMPARE(QApplication::focusWidget(), rename->titleField());
        QTest::keyClicks(rename->titleField(), u"Lantern Bay"_s);
        QTest::keyClick(rename->titleField(), Qt::Key_Return);
        QTRY_VERIFY(!view->activeSheet());
        QVERIFY(titles(model).contains(u"Lantern Bay"_s));
        window.activateWindow(); // as the window manager does when a sheet closes
        QTRY_VERIFY(window.isActiveWindow());
        QCOMPARE(window.windowTitle(), u"Lantern Bay \u2014 Tessary"_s);

        // Delete asks first; Cancel is the default, Tab reaches "Delete Story".
        view->libraryList()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view->libraryList(), Qt::Key_Delete);
        QMessageBox *box = view->deleteConfirmation();
        QVERIFY(box);
        QTRY_VERIFY(box->isActiveWindow());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!view->deleteConfirmation());
        QCOMPARE(titles(model).size(), 2);
        window.activateWindow(); // as the window manager does when a sheet closes
        QTRY_VERIFY(window.isActiveWindow());
        QTest::keyClick(view->libraryList(), Qt::Key_Delete);
        box = view->deleteConfirmation();
        QTRY_VERIFY(box->isActiveWindow());
        QAbstractButton *remove = box->findChild<QPushButton *>(u"story-delete-confirm"_s);
        QVERIFY(tabTo(remove, 5));
        QTest::keyClick(remove, Qt::Key_Space);
        QTRY_COMPARE(titles(model), QStringList{u"The Glass Orchard"_s});

        // Ctrl+Shift+N opens the set-up with the focus in its title; Escape closes it.
        window.activateWindow(); // as the window manager does when a sheet closes
        QTRY_VERIFY(window.isActiveWindow());
        view->libraryList()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view->libraryList(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        auto *setup = qobject_cast<StorySetupView *>(view->sheetDialog());
        QVERIFY(setup);
        QTRY_VERIFY(setup->isActiveWindow());
        QCOMPARE(QApplication::focusWidget(), setup->titleField());
        QTest::keyClicks(setup->titleField(), u"Night Ferry"_s);
        QTest::keyClick(setup->titleField(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), setup->premiseField());
        QTest::keyClicks(setup->premiseField(), u"The last ferry never docks."_s);
        QVERIFY(setup->beginButton()->isEnabled());
        QCOMPARE(model.setup().title, u"Night Ferry"_s);
        QTest::keyClick(setup, Qt::Key_Escape);
        QTRY_VERIFY(!view->activeSheet());
        // Closing keeps the draft as it was typed.
        QCOMPARE(model.setup().premise, u"The last ferry never docks."_s);
    }
};

QTEST_MAIN(tst_StoriesInTheApp)
#include "tst_StoriesInTheApp.moc"
