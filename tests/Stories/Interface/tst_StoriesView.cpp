// The Stories workspace offscreen over the fake coordinator: the root's view state and its
// resets, the import read's ownership, the sheets, the reader header and the library column.
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "AccessibilityAnnouncement.h"
#include "StoriesInterfaceFixtures.h"
#include "StoriesView.h"
#include "StoryToolbar.h"
#include "StoryImportPreviewPresentation.h"
#include "StoryModelControls.h"
#include "StoryTitleActionView.h"
#include "StorySetupView.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QtTest>

#include <memory>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Lets a test finish each prepared import when it chooses, with a preview or an error.
class ImportGate final : public QObject {
    Q_OBJECT

public:
    // Read by the waiting coroutine once it resumes; empty means that the read succeeds.
    std::optional<QString> error;
    void open(std::optional<QString> failure = std::nullopt)
    {
        // Stored before the signal goes out, because the coroutine wakes through that signal and
        // looks at the error straight away.
        error = std::move(failure);
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();
};

// The fake, with import reads that wait for the test and a compatibility recheck to offer.
class StoriesCoordinator final : public FakeStoryWorkspaceCoordinator {
public:
    using FakeStoryWorkspaceCoordinator::FakeStoryWorkspaceCoordinator;

    // One gate for each read, in the order the reads began: at(0) is the oldest. The pointer is
    // shared with the coroutine, so a gate lives as long as either side holds it.
    QList<std::shared_ptr<ImportGate>> reads;
    bool offersRecheck = false;
    // Selecting a story and closing a sheet also end up here, so tests note the count before a
    // step and compare against that, not against zero.
    int cancelledImports = 0;

    // The URL comes by value because it is read after the suspension, when a caller's own object
    // might be gone.
    QCoro::Task<StoryImportPreviewPresentation> prepareImport(QUrl file) override
    {
        auto gate = std::make_shared<ImportGate>();
        // The gate is listed before the wait begins. The task runs up to its first suspension when
        // called, so a test finds the gate as soon as importChosen returns.
        reads.append(gate);
        // The local pointer keeps the sender alive for the whole wait.
        co_await qCoro(gate.get(), &ImportGate::opened);
        if (gate->error)
            throw StoryTransferError::invalid(*gate->error);
        StoryImportPreviewPresentation preview;
        // The title is the file name, which lets a test tell whose result is shown:
        // /tmp/second.json gives "second.json".
        preview.title = file.fileName();
        co_return preview;
    }
    void cancelImport() override { ++cancelledImports; }
    // What a delete does to the library: the story goes (and the first left is selected), or the
    // store refuses and the coordinator says why.
    bool removesOnDelete = false;
    std::optional<QString> deleteRefusal;
    void deleteSelectedStory() override
    {
        // Made in every case, a refusal included, since the tests count the request in the fake's
        // call list.
        FakeStoryWorkspaceCoordinator::deleteSelectedStory();
        if (deleteRefusal) {
            // A refusal leaves the library and the selection as they were and takes precedence
            // over removesOnDelete.
            setErrorMessage(deleteRefusal);
        } else if (removesOnDelete) {
            // Copied before the library changes. With nothing selected the optional is empty,
            // equals no story's id, and so removes nothing.
            const std::optional<QString> id = selectedStoryID();
            library.removeIf([&id](const StoryDocument &story) { return story.id == id; });
            // The shortened list goes in first, so the selection that follows is made among the
            // stories that are left.
            setLibrary(library);
            // Needs at least one story left. Deleting "moon" from the fixture leaves three, and
            // "A1B2C3D4-harbour" becomes the selection.
            selectStory(library.first().id);
        }
    }
    bool canRecheckCompatibility() const override { return offersRecheck; }
    // As a switch of private mode would: the revision renewed, nothing else.
    void changeRevision()
    {
        // Putting the same list back is what renews the revision; the signal after it tells the
        // view to look again.
        setLibrary(library);
        Q_EMIT changed();
    }
    // The list that deletes and changeRevision work from. open() overwrites it with the list it
    // gave the constructor, so that both agree.
    QList<StoryDocument> library = fixtureLibrary();
};

// Reads one role from top to bottom. A row without that data gives an empty string, so the result
// keeps one entry for each row and can be compared by position.
QStringList rowTexts(const QListWidget *list, int role)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->data(role).toString());
    return texts;
}

// These two numbers repeat the roles under which the library list stores its data. If the list's
// roles move, these must move with them, or the row tests read the wrong values.
constexpr int idRole = Qt::UserRole;
constexpr int savedCopyRole = Qt::UserRole + 4;

} // namespace

// Each windowed test gets its own coordinator and view from open(), changes state through the
// model or through real widgets, and checks what the view then shows. Slots ending in _data supply
// the rows for the slot of the same name. Tests of static StoriesView functions open no window.
class tst_StoriesView : public QObject {
    Q_OBJECT

    std::unique_ptr<StoriesCoordinator> m_model;
    // Declared after m_model because it works on that object: members are destroyed in reverse
    // order, so the view goes first.
    std::unique_ptr<StoriesView> m_view;

    // Starts a fresh pair of model and view. The returned reference is good until the next open(),
    // cleanup(), or a test's own reset of m_view.
    StoriesView &open(QList<StoryDocument> library = fixtureLibrary())
    {
        // A view left from before must go while its model still exists, as the next line replaces
        // the model.
        m_view.reset();
        m_model = std::make_unique<StoriesCoordinator>(library);
        m_model->library = library;
        m_view = std::make_unique<StoriesView>(*m_model, StoriesView::Environment{});
        m_view->resize(1100, 800);
        // isVisible() is true only inside a shown window, so without this the visibility checks
        // would fail for every widget.
        m_view->show();
        return *m_view;
    }
    // Goes through the coordinator and not the list, so tests check that the view follows a
    // selection it did not make itself.
    void select(const QString &id) { m_model->selectStory(id); }
    // Setting the flag tells the view nothing by itself; the signal makes it refresh its controls.
    void busy(bool generating)
    {
        m_model->generating = generating;
        Q_EMIT m_model->changed();
    }

private Q_SLOTS:
    // One scene takes the singular; zero and two take the plural.
    void countsLineNamesTheScenes_data()
    {
        QTest::addColumn<int>("scenes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << 0 << u"0 scenes · 3 hours ago"_s;
        QTest::newRow("one") << 1 << u"1 scene · 3 hours ago"_s;
        QTest::newRow("two") << 2 << u"2 scenes · 3 hours ago"_s;
    }

    void countsLineNamesTheScenes()
    {
        QFETCH(int, scenes);
        QFETCH(QString, expected);
        // The same moment serves the row and the call, so the age is exactly three hours however
        // slowly the test runs.
        const QDateTime now = QDateTime::currentDateTime();
        StoryLibraryPresentation row;
        row.sceneCount = scenes;
        row.updatedAt = now.addSecs(-3 * 3600);
        QCOMPARE(StoriesView::countsLine(row, now), expected);
    }

    // Qt Test runs this after each test function and each data row, also when a failed check
    // returned early. The view is released before the model it uses.
    void cleanup()
    {
        m_view.reset();
        m_model.reset();
    }

    void windowTitleFollowsTheSelection()
    {
        StoriesView &view = open();
        QCOMPARE(view.navigationTitle(), u"Stories"_s);
        QVERIFY(view.emptyState()->isVisible());
        QCOMPARE(view.findChild<QLabel *>(u"story-empty-title"_s)->text(), u"Choose your next story"_s);
        QVERIFY(view.createStoryButton()->isEnabled());
        QCOMPARE(view.objectName(), u"workspace-detail-stories"_s);
        // Created after the opening checks, so it counts just the change that the selection
        // causes.
        QSignalSpy titles(&view, &StoriesView::navigationTitleChanged);
        select(u"moon"_s);
        QCOMPARE(view.navigationTitle(), u"Copper Moon"_s);
        // One selection must announce the title once, not once for each part that refreshes.
        QCOMPARE(titles.size(), 1);
        QVERIFY(!view.emptyState()->isVisible());
        QVERIFY(view.panePicker()->isVisible());
        QCOMPARE(view.currentPane()->objectName(), u"story-read-pane"_s);
        // The single load comes from opening the view; selecting a story does not load the library
        // again.
        QCOMPARE(m_model->calls.count(u"loadLibrary"_s), 1);
    }

    // Moves each piece of view state off its default and opens a sheet and the importer, then
    // checks that a single selection puts everything back.
    void aNewSelectionResetsTheViewAndClosesWhatWasOpen()
    {
        StoriesView &view = open();
        select(u"A1B2C3D4-harbour"_s);
        // Goes through the tab bar to check that index 2 means the ledger; the reset is later
        // checked on the pane and on the tab index, which must agree.
        view.panePicker()->setCurrentIndex(2);
        QCOMPARE(view.pane(), StoryReaderPane::ledger);
        view.setSelectedCharacterID(u"ada"_s);
        view.setFollowing(false);
        view.presentRename();
        QVERIFY(view.sheetDialog());
        view.beginImport();
        QVERIFY(view.showsImporter());
        // Taken right before the selection, so a higher count afterwards must come from it. The
        // test asks for at least one cancel, not an exact number.
        const int cancelled = m_model->cancelledImports;
        select(u"moon"_s);
        QCOMPARE(view.pane(), StoryReaderPane::read);
        QCOMPARE(view.panePicker()->currentIndex(), 0);
        QVERIFY(!view.selectedCharacterID());
        QVERIFY(view.isFollowing());
        QVERIFY(!view.activeSheet());
        QVERIFY(!view.showsImporter());
        QVERIFY(!view.importOwner());
        QVERIFY(m_model->cancelledImports > cancelled);
    }

    // Nothing is generating in either row, yet the one without a block reason still gets the
    // waiting text: it is the fallback, and a block reason replaces it.
    void theCastPaneReason_data()
    {
        // QFETCH needs exactly the column's type, so the rows spell out an optional even where it
        // is empty.
        QTest::addColumn<std::optional<QString>>("block");
        QTest::addColumn<QString>("reason");
        QTest::newRow("none") << std::optional<QString>() << u"Wait for current generation or cleanup to finish."_s;
        QTest::newRow("blocked") << std::optional(u"This copy needs a newer version."_s)
                                 << u"This copy needs a newer version."_s;
    }
    void theCastPaneReason()
    {
        QFETCH(std::optional<QString>, block);
        QFETCH(QString, reason);
        StoriesView &view = open();
        // Set before the selection, whose refresh is what brings it into the view.
        m_model->blockReason = block;
        select(u"moon"_s);
        QCOMPARE(view.castEditUnavailableReason(), reason);
    }

    void aSceneOpenedFromTheLedger()
    {
        StoriesView &view = open();
        select(u"A1B2C3D4-harbour"_s);
        view.setPane(StoryReaderPane::ledger);
        QCOMPARE(view.currentPane()->objectName(), u"story-ledger-pane"_s);
        // One call does three things: it switches to the read pane, passes the scene on to the
        // log, and stops following.
        view.revealScene(2);
        QCOMPARE(view.pane(), StoryReaderPane::read);
        QCOMPARE(view.currentPane()->objectName(), u"story-read-pane"_s);
        // The log showed the scene and took the request.
        QCOMPARE(view.sceneToReveal(), std::nullopt);
        QVERIFY(!view.isFollowing());
    }

    // Destroys the view with a pane, an error and a sheet still set, then builds another on the
    // same model. View state must be gone, while the selection, which the coordinator holds, must
    // stay.
    void leavingAndComingBackStartsAfresh()
    {
        // The returned reference is not kept, because m_view is replaced halfway and the reference
        // would dangle.
        open();
        select(u"A1B2C3D4-harbour"_s);
        m_view->setPane(StoryReaderPane::cast);
        m_view->setOperationError(u"Export failed."_s);
        m_view->presentRename();
        m_view.reset();
        // Passes when at most one top-level widget is left, or when none of those left is a
        // visible dialog; the rename sheet must not outlive its view.
        QVERIFY(QApplication::topLevelWidgets().count() <= 1 || !findVisibleSheet());
        m_view = std::make_unique<StoriesView>(*m_model, StoriesView::Environment{});
        m_view->resize(1100, 800);
        m_view->show();
        QCOMPARE(m_view->pane(), StoryReaderPane::read);
        QVERIFY(!m_view->activeSheet());
        QVERIFY(!m_view->operationError());
        QCOMPARE(m_view->libraryColumn()->width(), 260);
        // One load for each view built on this model.
        QCOMPARE(m_model->calls.count(u"loadLibrary"_s), 2);
        // The coordinator kept its selection.
        QCOMPARE(m_view->navigationTitle(), u"Harbour Lights"_s);
    }

    // Import: the importer's outcome and the read are owned by the revision they began in.

    void aCancelledImporterLeavesTheError()
    {
        StoriesView &view = open();
        view.setOperationError(u"Earlier failure."_s);
        view.beginImport();
        view.importer()->reject();
        QVERIFY(!view.showsImporter());
        QCOMPARE(view.operationError(), std::optional(u"Earlier failure."_s));
        view.importFailed(u"The file could not be opened."_s);
        QCOMPARE(view.operationError(), std::optional(u"The file could not be opened."_s));
        QCOMPARE(AccessibilityAnnouncement::lastText(view), u"The file could not be opened."_s);
    }

    // Covers two ways a chosen file can lack a valid owner: no import was begun, or the revision
    // changed while the dialog was open. In both no read starts, and the user sees no error.
    void aFileChosenForAnOlderRevisionIsIgnored()
    {
        StoriesView &view = open();
        view.importChosen(QUrl::fromLocalFile(u"/tmp/none.json"_s));
        QVERIFY(m_model->reads.isEmpty()); // no owner
        view.beginImport();
        // beginImport recorded the revision of that moment; after this the record no longer
        // matches the workspace.
        m_model->changeRevision();
        view.importChosen(QUrl::fromLocalFile(u"/tmp/late.json"_s));
        QVERIFY(m_model->reads.isEmpty());
        QVERIFY(!view.operationError());
        QVERIFY(!view.activeSheet());
    }

    // Two reads overlap and finish in reverse order. The late failure of the first must neither
    // replace the second's preview nor show an error.
    void theSecondReadWins()
    {
        StoriesView &view = open();
        view.beginImport();
        // Closing the dialog does not drop the import's owner, so the files handed over below are
        // still accepted.
        view.importer()->reject();
        view.importChosen(QUrl::fromLocalFile(u"/tmp/first.json"_s));
        view.importChosen(QUrl::fromLocalFile(u"/tmp/second.json"_s));
        QCOMPARE(m_model->reads.size(), 2);
        // Opens the newer gate first, while the older read is still waiting.
        m_model->reads.at(1)->open();
        QTRY_VERIFY(view.activeSheet());
        QCOMPARE(view.activeSheet()->kind, StoryWorkspaceSheet::Kind::importPreview);
        QCOMPARE(view.activeSheet()->preview->title, u"second.json"_s);
        // The id tells more than the title: a sheet that was closed and presented again would
        // carry a new one.
        const QUuid shown = view.activeSheet()->id;
        m_model->reads.at(0)->open(u"The first file is broken."_s);
        // Lets the event loop run once, so that anything the stale read queued arrives before the
        // checks. QTRY would not help, as it passes at once when nothing has changed yet.
        QTest::qWait(0);
        QCOMPARE(view.activeSheet()->id, shown);
        QVERIFY(!view.operationError());
        // The platform's dismissal of the preview still cancels the prepared import.
        const int cancelled = m_model->cancelledImports;
        // Closes the dialog as the window system would, without going through a button of the
        // sheet.
        view.sheetDialog()->close();
        QVERIFY(!view.activeSheet());
        QCOMPARE(m_model->cancelledImports, cancelled + 1);
    }

    // A stale read must stay silent both when it delivers a preview and when it throws.
    void aReadOutlivedByItsRevisionShowsNothing_data()
    {
        QTest::addColumn<std::optional<QString>>("failure");
        QTest::newRow("preview") << std::optional<QString>();
        QTest::newRow("error") << std::optional(u"Unreadable story file."_s);
    }
    void aReadOutlivedByItsRevisionShowsNothing()
    {
        QFETCH(std::optional<QString>, failure);
        StoriesView &view = open();
        view.beginImport();
        view.importChosen(QUrl::fromLocalFile(u"/tmp/story.json"_s));
        // Here the read is already waiting at its gate when the revision changes, so the view has
        // to check the owner again once the result comes in.
        m_model->changeRevision();
        m_model->reads.first()->open(failure);
        QTest::qWait(0);
        QVERIFY(!view.activeSheet());
        QVERIFY(!view.operationError());
    }

    void aCurrentReadThatFailsShowsItsMessage()
    {
        StoriesView &view = open();
        view.beginImport();
        view.importChosen(QUrl::fromLocalFile(u"/tmp/story.json"_s));
        m_model->reads.first()->open(u"Unreadable story file."_s);
        // The error passes through a coroutine, so the test waits for it instead of expecting it
        // on return.
        QTRY_COMPARE(view.operationError(), std::optional(u"Unreadable story file."_s));
        // Shown above the empty state, as nothing is selected.
        QVERIFY(view.operationErrorBanner()->isVisible());
        QCOMPARE(view.operationErrorLabel()->text(), u"Unreadable story file."_s);
        QVERIFY(view.emptyState()->isVisible());
        // The button found in the banner dismisses it: the click clears the stored error as well
        // as hiding the text.
        view.operationErrorBanner()->findChild<QPushButton *>()->click();
        QVERIFY(!view.operationError());
        QVERIFY(!view.operationErrorBanner()->isVisible());
    }

    void deleteAsksOnceAndCancelChangesNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("deletes");
        // The number is how many delete requests must reach the coordinator.
        QTest::newRow("confirmed") << u"story-delete-confirm"_s << 1;
        QTest::newRow("cancelled") << u"story-delete-cancel"_s << 0;
    }
    void deleteAsksOnceAndCancelChangesNothing()
    {
        QFETCH(QString, button);
        QFETCH(int, deletes);
        StoriesView &view = open();
        select(u"moon"_s);
        view.libraryList()->setFocus();
        // Starts from the key press and not from requestDelete(), so the list's key handling is
        // covered too.
        QTest::keyClick(view.libraryList(), Qt::Key_Delete);
        QMessageBox *box = view.deleteConfirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), u"Delete this story and its saved illustrations?"_s);
        // keyClick has returned with the box still open, so the box runs no blocking loop of its
        // own and its buttons can be pressed from here.
        box->findChild<QPushButton *>(button)->click();
        QCOMPARE(m_model->calls.count(u"deleteSelectedStory"_s), deletes);
        // Holds for the confirmed row too: removesOnDelete is off by default, so the request is
        // recorded but the story stays.
        QCOMPARE(m_view->navigationTitle(), u"Copper Moon"_s);
    }

    void aDeleteIsAnnouncedOnceTheStoryIsGone_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("deleted") << false;
        QTest::newRow("refused") << true;
    }
    void aDeleteIsAnnouncedOnceTheStoryIsGone()
    {
        QFETCH(bool, refused);
        StoriesView &view = open();
        // On in both rows; in the refused one deleteRefusal is checked first, so nothing is
        // removed.
        m_model->removesOnDelete = true;
        if (refused)
            m_model->deleteRefusal = u"The story could not be moved to the trash."_s;
        select(u"moon"_s);
        view.requestDelete();
        view.deleteConfirmation()->findChild<QPushButton *>(u"story-delete-confirm"_s)->click();
        // After a real delete the first story left is selected, so the comparison with "moon" is
        // false, as refused is; after a refusal both are true.
        QCOMPARE(m_model->selectedStoryID() == u"moon"_s, refused);
        // The success message may wait to be spoken only when the story really went; a confirmed
        // click alone is not enough.
        QCOMPARE(view.pendingOutcome() == u"Story deleted."_s, !refused);
    }

    // Shift+F10 opens a row's menu as the Menu key does.
    void theKeyboardOpensTheRowMenu()
    {
        StoriesView &view = open();
        select(u"moon"_s);
        view.libraryList()->setFocus();
        QTest::keyClick(view.libraryList(), Qt::Key_F10, Qt::ShiftModifier);
        auto *menu = view.findChild<QMenu *>(u"story-library-menu"_s);
        QVERIFY(menu);
        // The menu may appear after the key press returns, so its visibility is waited for.
        QTRY_VERIFY(menu->isVisible());
        QStringList titles;
        for (const QAction *action : menu->actions())
            titles.append(action->text());
        QCOMPARE(titles, (QStringList{u"Rename…"_s, u"Export Playthrough…"_s}));
        // An open popup grabs the input, so it is closed before the next test starts.
        menu->close();
    }

    // Sheets.

    void theBranchSheetStartsFromTheLibraryTitle()
    {
        StoriesView &view = open();
        select(u"A1B2C3D4-harbour"_s);
        view.requestBranch(3);
        auto *sheet = qobject_cast<StoryTitleActionView *>(view.sheetDialog());
        QVERIFY(sheet);
        // The sheet remembers the revision it was opened in.
        QCOMPARE(view.activeSheet()->revision, m_model->workspaceRevision());
        QCOMPARE(sheet->heading()->text(), u"Branch from scene 3"_s);
        // The suggestion is the library title with " (branch)" added.
        QCOMPARE(sheet->title(), u"Harbour Lights (branch)"_s);
        QCOMPARE(sheet->saveButton()->text(), u"Create Branch"_s);
        sheet->saveButton()->click();
        QTRY_VERIFY(!view.activeSheet());
        // The recorded call holds the scene number and the title, so this one line proves that
        // both arrived unchanged.
        QCOMPARE(m_model->calls.last(), u"branch 3 Harbour Lights (branch)"_s);
    }

    // "moon" has two scenes, so only generating can refuse its branch; "orchard" is idle but has
    // no scene to branch from.
    void renameAndBranchAreRefused_data()
    {
        QTest::addColumn<QString>("story");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<bool>("rename");
        QTest::newRow("rename while generating") << u"moon"_s << true << true;
        QTest::newRow("branch while generating") << u"moon"_s << true << false;
        QTest::newRow("branch without scenes") << u"orchard"_s << false << false;
    }
    void renameAndBranchAreRefused()
    {
        QFETCH(QString, story);
        QFETCH(bool, generating);
        QFETCH(bool, rename);
        StoriesView &view = open();
        select(story);
        busy(generating);
        if (rename)
            view.presentRename();
        else
            view.requestBranch(1);
        QVERIFY(!view.activeSheet());
        QVERIFY(!view.sheetDialog());
    }

    void renameSavesWithItsRevisionAndAStaleSheetCannotSave()
    {
        StoriesView &view = open();
        select(u"moon"_s);
        view.presentRename();
        auto *sheet = qobject_cast<StoryTitleActionView *>(view.sheetDialog());
        QCOMPARE(sheet->heading()->text(), u"Rename story"_s);
        QCOMPARE(sheet->saveButton()->text(), u"Save Name"_s);
        QCOMPARE(sheet->title(), u"Copper Moon"_s);
        // Copied while the sheet is open, since activeSheet() is empty after the save.
        const QUuid revision = view.activeSheet()->revision;
        // Blanks and the line break around the title are trimmed before saving, so the library
        // gets "Silver Moon".
        sheet->titleField()->setPlainText(u"  Silver Moon \n"_s);
        sheet->saveButton()->click();
        QTRY_VERIFY(!view.activeSheet());
        // Comparing the whole list proves that there was one save and that it carried the revision
        // the sheet was opened with.
        QCOMPARE(m_model->savedRevisions, QList<QUuid>{revision});
        QCOMPARE(m_model->selectedLibraryItem()->title, u"Silver Moon"_s);

        // While generating, the open sheet's save is disabled.
        Q_EMIT m_model->changed();
        view.presentRename();
        // Fetched again because the earlier pointer belongs to the dialog that has closed.
        sheet = qobject_cast<StoryTitleActionView *>(view.sheetDialog());
        QVERIFY(sheet->saveButton()->isEnabled());
        busy(true);
        QVERIFY(!sheet->saveButton()->isEnabled());
    }

    void aRefusedRenameKeepsTheTypedTitle()
    {
        StoriesView &view = open();
        select(u"moon"_s);
        view.presentRename();
        auto *sheet = qobject_cast<StoryTitleActionView *>(view.sheetDialog());
        // One character over the limit of 500.
        sheet->titleField()->setPlainText(QString(501, u'x'));
        sheet->saveButton()->click();
        QTRY_VERIFY(sheet->errorLabel()->isVisible());
        QCOMPARE(sheet->errorLabel()->text(), u"Use a title of 1–500 characters."_s);
        // The sheet stays open with the text as typed, so the user can shorten it instead of
        // starting over.
        QCOMPARE(sheet->title(), QString(501, u'x'));
        QVERIFY(view.activeSheet());
    }

    void aSecondSheetReplacesTheFirst()
    {
        StoriesView &view = open();
        select(u"A1B2C3D4-harbour"_s);
        view.presentSpecialSettings();
        // Turns null when the dialog is destroyed, which lets the test see that a replaced sheet
        // is deleted and not merely hidden.
        QPointer<QDialog> first = view.sheetDialog();
        const QUuid firstID = view.activeSheet()->id;
        const int cancelled = m_model->cancelledImports;
        view.presentRename();
        QVERIFY(view.activeSheet()->id != firstID);
        QCOMPARE(view.activeSheet()->kind, StoryWorkspaceSheet::Kind::rename);
        // The old dialog may be deleted later from the event loop, so this waits.
        QTRY_VERIFY(!first);
        QVERIFY(view.sheetDialog());
        // Replacing a sheet that is no import preview ends no import.
        QCOMPARE(m_model->cancelledImports, cancelled);
        // A title sheet replaced by another stays replaced: its own cancel does not run.
        view.requestBranch(2);
        QCOMPARE(view.activeSheet()->kind, StoryWorkspaceSheet::Kind::branch);
        QVERIFY(view.sheetDialog() && view.sheetDialog()->isVisible());
        QCOMPARE(m_model->cancelledImports, cancelled);
        // Closing the rename sheet asks to cancel an import, which changes nothing here.
        qobject_cast<StoryTitleActionView *>(view.sheetDialog())->cancelButton()->click();
        QVERIFY(!view.activeSheet());
        QCOMPARE(m_model->cancelledImports, cancelled + 1);
    }

    // Without scenes the character sheet edits the starting setup. With scenes the special sheet
    // needs the upgrade unless the story has an edit history.
    void whatTheCharacterAndSpecialSheetsAreTold_data()
    {
        QTest::addColumn<int>("scenes");
        QTest::addColumn<bool>("history");
        QTest::addColumn<bool>("startingSetup");
        QTest::addColumn<bool>("upgrade");
        QTest::newRow("no scenes") << 0 << false << true << false;
        QTest::newRow("scenes, no history") << 2 << false << false << true;
        QTest::newRow("scenes and history") << 2 << true << false << false;
    }
    void whatTheCharacterAndSpecialSheetsAreTold()
    {
        QFETCH(int, scenes);
        QFETCH(bool, history);
        QFETCH(bool, startingSetup);
        QFETCH(bool, upgrade);
        StoryDocument story = fixtureStory(u"s"_s, u"S"_s, u"P"_s, u"Adventure"_s, scenes);
        // The key's presence is what counts: the array stored under it is empty and still makes
        // the upgrade unnecessary.
        if (history)
            story.extensions.insert(u"narvex.editHistory.v1"_s, JSONValue(JSONValue::Array()));
        QCOMPARE(StoriesView::characterSheetEditsStartingSetup(story), startingSetup);
        QCOMPARE(StoriesView::specialSheetNeedsObservedUpgrade(story), upgrade);
        // With no story both questions answer false.
        QVERIFY(!StoriesView::characterSheetEditsStartingSetup(std::nullopt));
        QVERIFY(!StoriesView::specialSheetNeedsObservedUpgrade(std::nullopt));
    }

    void theDraftReviewOpensTheSetUpForTheDraft()
    {
        StoriesView &view = open();
        select(u"orchard"_s);
        QVERIFY(view.reviewSetupButton()->isVisible());
        QCOMPARE(view.reviewSetupButton()->text(), u"Review setup and start…"_s);
        view.reviewSetupButton()->click();
        // Being the last call recorded, the coordinator was asked to prepare the draft, and
        // nothing else was recorded after it.
        QCOMPARE(m_model->calls.last(), u"reviewDraftSetup"_s);
        auto *sheet = qobject_cast<StorySetupView *>(view.sheetDialog());
        QVERIFY(sheet);
        // Marks the sheet as one that starts the existing draft; the sheet for a new story uses
        // the same view with this flag off and another heading.
        QVERIFY(view.activeSheet()->startsDraft);
        QCOMPARE(sheet->heading()->text(), u"Review story setup"_s);
    }

    // The reader header.

    void theHeader_data()
    {
        QTest::addColumn<QString>("story");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<std::optional<QString>>("block");
        QTest::addColumn<bool>("reviewShown");
        QTest::addColumn<bool>("reviewEnabled");
        QTest::newRow("not a draft") << u"moon"_s << false << std::optional<QString>() << false << true;
        QTest::newRow("draft") << u"orchard"_s << false << std::optional<QString>() << true << true;
        QTest::newRow("draft, busy") << u"orchard"_s << true << std::optional<QString>() << true << false;
        QTest::newRow("blocked") << u"moon"_s << false << std::optional(u"Recorded copy."_s) << false << true;
    }
    void theHeader()
    {
        QFETCH(QString, story);
        QFETCH(bool, generating);
        QFETCH(std::optional<QString>, block);
        QFETCH(bool, reviewShown);
        QFETCH(bool, reviewEnabled);
        StoriesView &view = open();
        m_model->blockReason = block;
        select(story);
        busy(generating);
        QVERIFY(view.headerViewport()->isVisible());
        // isVisibleTo asks whether the button would show if the header did, so widgets above the
        // header cannot sway the answer.
        QCOMPARE(view.reviewSetupButton()->isVisibleTo(view.readerHeader()), reviewShown);
        QCOMPARE(view.reviewSetupButton()->isEnabled(), reviewEnabled);
        QCOMPARE(view.continuationNotice()->isVisibleTo(view.readerHeader()), block.has_value());
        if (block)
            QCOMPARE(view.continuationNotice()->text(), *block);
        // Hidden in the blocked row too: a block reason alone does not offer the recheck,
        // canRecheckCompatibility() does.
        QVERIFY(!view.recheckButton()->isVisibleTo(view.readerHeader()));
        QCOMPARE(view.panePicker()->accessibleName(), u"Story pane"_s);
        QCOMPARE(view.panePicker()->objectName(), u"story-reader-navigation"_s);
        QStringList labels;
        for (int i = 0; i < view.panePicker()->count(); ++i)
            labels.append(view.panePicker()->tabText(i));
        QCOMPARE(labels, (QStringList{u"Read"_s, u"Cast"_s, u"Ledger"_s}));
        QVERIFY(view.modelControls()->isVisible());
    }

    void aFailedRecheckShowsItsErrorInTheHeader()
    {
        StoriesView &view = open();
        // Switched on before the selection, so the header finds it when it refreshes.
        m_model->offersRecheck = true;
        select(u"moon"_s);
        QVERIFY(view.recheckButton()->isVisibleTo(view.readerHeader()));
        QCOMPARE(view.recheckButton()->objectName(), u"story-recheck-compatibility"_s);
        view.recheckButton()->click();
        QCOMPARE(view.operationError(), std::optional(u"This source is a recorded or restricted copy."_s));
        QVERIFY(view.operationErrorBanner()->isVisibleTo(view.readerHeader()));
        // The message is announced as well as shown, so a screen reader user learns of the
        // failure.
        QCOMPARE(AccessibilityAnnouncement::lastText(view), u"This source is a recorded or restricted copy."_s);
    }

    // The limit is no fixed share of the height: 300 gives 80, while 1000 gives 280. From 100 down
    // it is zero and does not turn negative.
    void theHeaderViewportLimit_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("limit");
        QTest::newRow("1000") << 1000.0 << 280.0;
        QTest::newRow("300") << 300.0 << 80.0;
        QTest::newRow("100") << 100.0 << 0.0;
        QTest::newRow("below 100") << 60.0 << 0.0;
    }
    void theHeaderViewportLimit()
    {
        QFETCH(double, height);
        QFETCH(double, limit);
        QCOMPARE(StoriesView::headerViewportLimit(height), limit);
    }

    // The reader's height below the story commands.
    static int readerHeight(const StoriesView &view)
    {
        // The toolbar sits in the same column, so its height is taken off before the limit is
        // worked out.
        return view.readerColumn()->height() - view.storyToolbar()->height();
    }

    void theHeaderViewportHoldsTheHeaderWithinItsLimit()
    {
        StoriesView &view = open();
        select(u"moon"_s);
        // The viewport gets its height from the layout, which may run after the window is shown.
        QTRY_VERIFY(view.headerViewport()->height() > 0);
        // The viewport takes the smaller of what the header wants and what the limit allows, cut
        // to whole pixels as widget heights are integers.
        QCOMPARE(view.headerViewport()->height(),
                 int(std::min(view.readerHeaderHeight(), StoriesView::headerViewportLimit(readerHeight(view)))));
        // A shorter window gives the header less room.
        const int tall = view.headerViewport()->height();
        // Keeps the width, so the header's text wraps as before and the drop in height comes from
        // the limit.
        view.resize(1100, 420);
        QTRY_VERIFY(view.headerViewport()->height() < tall);
        QCOMPARE(view.headerViewport()->height(),
                 int(std::min(view.readerHeaderHeight(), StoriesView::headerViewportLimit(readerHeight(view)))));
    }

    // The library column.

    void theEmptyListText_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("text");
        QTest::newRow("no search") << QString() << u"No saved stories"_s;
        QTest::newRow("blanks") << u"   "_s << u"No matching stories"_s;
        QTest::newRow("words") << u"moon"_s << u"No matching stories"_s;
    }
    void theEmptyListText()
    {
        QFETCH(QString, search);
        QFETCH(QString, text);
        StoriesView &view = open({});
        // Typing goes through the field's own signals; the check that follows proves that the text
        // reaches the model untrimmed.
        QTest::keyClicks(view.searchField(), search);
        QCOMPARE(m_model->librarySearch(), search);
        QVERIFY(view.emptyLibraryLabel()->isVisible());
        QCOMPARE(view.emptyLibraryLabel()->text(), text);
    }

    // Where the reader column is too narrow for both, the empty library's buttons go one
    // under the other, each whole.
    void theEmptyLibrarysButtonsStayWhole()
    {
        StoriesView &view = open({});
        auto *create = view.findChild<QPushButton *>(u"story-empty-create"_s);
        auto *import = view.findChild<QPushButton *>(u"story-empty-import"_s);
        QVERIFY(create && import);
        QTRY_VERIFY(create->isVisible());
        // Equal tops mean that the buttons start side by side.
        QCOMPARE(create->y(), import->y());
        const int column = view.findChild<QWidget *>(u"story-empty-state"_s)->width();
        // Keeps the width of everything outside the empty state and leaves the state itself one
        // button's width plus 60 pixels, which is too little for two buttons.
        view.resize(view.width() - column + create->sizeHint().width() + 60, view.height());
        QTRY_VERIFY(import->y() > create->y());
        for (QPushButton *button : {create, import})
            QVERIFY(button->width() >= button->sizeHint().width());
    }

    // "Harbour Lights" and "harbour lights" count as the same title, so both rows get a label with
    // the first eight characters of their id. The other two titles are unique and get none.
    void theSearch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("savedCopies");
        QTest::newRow("everything") << QString()
                                    << QStringList{u"A1B2C3D4-harbour"_s, u"E5F6A7B8-twin"_s, u"orchard"_s, u"moon"_s}
                                    << QStringList{u"Saved copy A1B2C3D4"_s, u"Saved copy E5F6A7B8"_s, QString(),
                                                   QString()};
        QTest::newRow("blanks filter nothing")
            << u"  "_s << QStringList{u"A1B2C3D4-harbour"_s, u"E5F6A7B8-twin"_s, u"orchard"_s, u"moon"_s}
            << QStringList{u"Saved copy A1B2C3D4"_s, u"Saved copy E5F6A7B8"_s, QString(), QString()};
        QTest::newRow("premise") << u"rings like"_s << QStringList{u"orchard"_s} << QStringList{QString()};
        // Upper case still finds the tone "cozy noir", so case is ignored.
        QTest::newRow("tone") << u"NOIR"_s << QStringList{u"moon"_s} << QStringList{QString()};
        // With its twin filtered out the remaining row needs no label: duplicates are judged among
        // the rows shown.
        QTest::newRow("one of the twins")
            << u"second crossing"_s << QStringList{u"E5F6A7B8-twin"_s} << QStringList{QString()};
    }
    void theSearch()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, savedCopies);
        StoriesView &view = open();
        QTest::keyClicks(view.searchField(), search);
        QCOMPARE(rowTexts(view.libraryList(), idRole), ids);
        QCOMPARE(rowTexts(view.libraryList(), savedCopyRole), savedCopies);
        QVERIFY(!view.emptyLibraryLabel()->isVisible());
    }

    void aRowReadsAsOneElement()
    {
        StoriesView &view = open();
        // Joins title, premise, counts line and saved-copy label with commas, so a screen reader
        // gets the whole row at once.
        const QString spoken = view.libraryList()->item(0)->data(Qt::AccessibleTextRole).toString();
        QCOMPARE(spoken, u"Harbour Lights, A ship comes in at dusk., 3 scenes · 3 hours ago, Saved copy A1B2C3D4"_s);
        QCOMPARE(view.searchField()->accessibleName(), u"Search stories"_s);
        QCOMPARE(view.searchField()->placeholderText(), u"Search stories"_s);
    }

    void theListSelectsAndKeepsTheCurrentStory()
    {
        StoriesView &view = open();
        // Row 3 is "moon", the last story of the fixture.
        view.libraryList()->setCurrentRow(3);
        QCOMPARE(m_model->selectedStoryID(), std::optional(u"moon"_s));
        // Clearing the list must not clear the story: the view puts the row back, so the list and
        // the coordinator keep agreeing.
        view.libraryList()->clearSelection();
        QCOMPARE(m_model->selectedStoryID(), std::optional(u"moon"_s));
        QCOMPARE(view.libraryList()->selectedItems().size(), 1);
        QCOMPARE(view.libraryList()->selectedItems().first()->data(idRole).toString(), u"moon"_s);
    }

    // Generating disables rename on every row tried here, but export only on a row that is not
    // selected.
    void theRowMenu_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<bool>("renameEnabled");
        QTest::addColumn<bool>("exportEnabled");
        QTest::newRow("selected, idle") << u"moon"_s << false << true << true;
        QTest::newRow("selected, generating") << u"moon"_s << true << false << true;
        QTest::newRow("other, generating") << u"orchard"_s << true << false << false;
        QTest::newRow("other, idle") << u"orchard"_s << false << true << true;
    }
    void theRowMenu()
    {
        QFETCH(QString, row);
        QFETCH(bool, generating);
        QFETCH(bool, renameEnabled);
        QFETCH(bool, exportEnabled);
        StoriesView &view = open();
        select(u"moon"_s);
        busy(generating);
        // The actions come without an owner that would delete them, so the caller does it at the
        // end.
        const QList<QAction *> actions = view.libraryMenuActions(row);
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions.at(0)->text(), u"Rename…"_s);
        QCOMPARE(actions.at(1)->text(), u"Export Playthrough…"_s);
        QCOMPARE(actions.at(0)->isEnabled(), renameEnabled);
        QCOMPARE(actions.at(1)->isEnabled(), exportEnabled);
        qDeleteAll(actions);
    }

    // Rename on another row has to select that story first, which renews the revision. The sheet
    // must take the new revision, since a save with the earlier one would be stale.
    void renameFromTheMenuSelectsFirst()
    {
        StoriesView &view = open();
        select(u"moon"_s);
        const QUuid before = m_model->workspaceRevision();
        const QList<QAction *> actions = view.libraryMenuActions(u"A1B2C3D4-harbour"_s);
        actions.at(0)->trigger();
        QCOMPARE(m_model->selectedStoryID(), std::optional(u"A1B2C3D4-harbour"_s));
        QVERIFY(view.activeSheet());
        QCOMPARE(view.activeSheet()->kind, StoryWorkspaceSheet::Kind::rename);
        QCOMPARE(view.activeSheet()->title, u"Harbour Lights"_s);
        QVERIFY(view.activeSheet()->revision != before);
        QCOMPARE(view.activeSheet()->revision, m_model->workspaceRevision());
        QVERIFY(view.sheetDialog());
        qDeleteAll(actions);
    }

    void exportFromTheMenuOffersTheTitle()
    {
        StoriesView &view = open();
        select(u"moon"_s);
        const QList<QAction *> actions = view.libraryMenuActions(u"moon"_s);
        // trigger() returns with the panel open, so the test can inspect it and then change the
        // selection beneath it.
        actions.at(1)->trigger();
        QFileDialog *panel = view.exportPanel();
        QVERIFY(panel);
        QCOMPARE(panel->findChild<QLabel *>(u"story-export-message"_s)->text(),
                 u"Export preserves the recorded story."_s);
        // A new selection cancels the panel.
        select(u"orchard"_s);
        QVERIFY(!view.exportPanel());
        qDeleteAll(actions);
    }

    void theNewStoryCommandIsInertWhileBusy()
    {
        StoriesView &view = open();
        // Keyboard shortcuts are matched only in the active window, so the test waits until this
        // one is.
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        busy(true);
        QVERIFY(!view.newStoryButton()->isEnabled());
        QVERIFY(!view.createStoryButton()->isEnabled());
        QCOMPARE(view.createStoryButton()->text(), u"Create a Story"_s);
        // Importing adds a story beside the busy one: it stays offered.
        const auto *importStory = view.findChild<QPushButton *>(u"story-empty-import"_s);
        QVERIFY(importStory);
        QCOMPARE(importStory->text(), u"Import Story…"_s);
        QVERIFY(importStory->isEnabled());
        QVERIFY(view.importButton()->isEnabled());
        view.searchField()->setFocus();
        // Sent to the search field, to show that the shortcut works from a text field; while busy
        // it must do nothing.
        QTest::keyClick(view.searchField(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!view.activeSheet());
        busy(false);
        // Leaves text in the draft, so that a missing reset would show in the comparison below.
        m_model->setSetup({u"Left over"_s, u"p"_s});
        QTest::keyClick(view.searchField(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(view.activeSheet());
        QCOMPARE(view.activeSheet()->kind, StoryWorkspaceSheet::Kind::setup);
        QVERIFY(!view.activeSheet()->startsDraft);
        // The draft was reset before the sheet opened.
        QCOMPARE(m_model->setup(), StorySetupDraft());
        QCOMPARE(qobject_cast<StorySetupView *>(view.sheetDialog())->heading()->text(), u"Create a Story"_s);
    }

    // Every control that takes the focus is named, and Tab visits the library column first.
    void controlsAreNamedAndReachable()
    {
        StoriesView &view = open();
        select(u"orchard"_s);
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // Goes through all descendants and skips those that cannot take the focus now: hidden,
        // disabled or without a focus policy.
        for (QWidget *widget : view.findChildren<QWidget *>()) {
            if (!widget->isVisible() || widget->focusPolicy() == Qt::NoFocus || !widget->isEnabled())
                continue;
            QString name = widget->accessibleName();
            // A button without a name of its own is read by its text, so the text counts as its
            // name.
            if (auto *button = qobject_cast<QAbstractButton *>(widget); button && name.isEmpty())
                name = button->text();
            QVERIFY2(!name.isEmpty(), qPrintable(widget->objectName() + u" "_s + widget->metaObject()->className()));
        }
        view.searchField()->setFocus();
        QStringList order;
        for (int i = 0; i < 5; ++i) {
            // The name is noted before Tab is pressed, so the first entry is the search field
            // itself.
            order.append(QApplication::focusWidget()->objectName());
            // Sent to whichever widget holds the focus, so a widget that swallowed Tab would
            // appear twice in the order and fail the test.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // The fifth entry, which lies past the library column, is left out of the comparison.
        QCOMPARE(order.mid(0, 4), (QStringList{u"story-library-search"_s, u"story-library-list"_s, u"story-new"_s,
                                               u"story-import-open"_s}));
    }

private:
    // Looks for any visible dialog in the application. Message boxes and file dialogs count too,
    // as they derive from QDialog.
    static bool findVisibleSheet()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(widget) && widget->isVisible())
                return true;
        }
        return false;
    }
};

// Supplies main() with the application object that widgets need. The include after it brings in
// the meta-object code, which has to be compiled here because the Q_OBJECT classes are defined in
// this source file.
QTEST_MAIN(tst_StoriesView)
#include "tst_StoriesView.moc"
