// The Stories workspace's sheets: set-up, rename, branch, character, Special and import preview,
// what each saves, and the delete confirmation.
#include "StoriesView.h"

#include "StoriesViewParts.h"
#include "StoryCharacterEditView.h"
#include "StoryImportPreviewPresentation.h"
#include "StoryImportPreviewView.h"
#include "StoryReadPane.h"
#include "StorySceneLog.h"
#include "StorySetupView.h"
#include "StorySpecialEditView.h"
#include "StoryTitleActionView.h"
#include "StoryWorkspaceCoordinating.h"
#include "TessaryError.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tessary {

using namespace storiesViewParts;

namespace {

// Like the tasks below, takes its arguments by value, so they live in the coroutine while it is
// suspended. The model and the view are guarded pointers, because either can be destroyed before
// the result arrives. The returned bool tells the sheet whether the change was made.
QCoro::Task<bool> renameTask(QPointer<StoryWorkspaceCoordinating> model, QString title, QUuid revision,
                             QPointer<StoriesView> announcer)
{
    if (!model)
        co_return false;
    QCoro::Task<bool> renaming = model->renameStory(title, revision);
    // The view is tested only after the wait, since it may have gone in the meantime; the result
    // is still returned then.
    const bool renamed = co_await std::move(renaming);
    if (renamed && announcer)
        announcer->announceOutcome(u"Story renamed."_s);
    co_return renamed;
}

QCoro::Task<bool> branchTask(QPointer<StoryWorkspaceCoordinating> model, qsizetype sceneCount, QString title,
                             QUuid revision, QPointer<StoriesView> announcer)
{
    if (!model)
        co_return false;
    // Taken before `title` is moved into the model's call, because the announcement needs it
    // afterwards.
    const QString named = title.trimmed();
    const bool made = co_await model->branchStory(sceneCount, std::move(title), revision);
    if (made && announcer) {
        // The branch is the story shown now; its latest scene is where it goes on.
        announcer->announceOutcome(u"Branch created: "_s + named + u"."_s);
        announcer->focusNextAction();
    }
    co_return made;
}

// Stores the prepared import; its result and its errors go to the preview unchanged.
QCoro::Task<bool> importTask(QPointer<StoryWorkspaceCoordinating> model, QString title, QPointer<StoriesView> announcer)
{
    if (!model)
        co_return false;
    const bool imported = co_await model->commitImport();
    // The model is tested a second time, as it may have been destroyed during the wait. Without a
    // copy to ask, the title from the preview is announced.
    if (imported && announcer) {
        // The copy shown now: its title differs from the file's when the library has that one.
        const std::optional<StoryLibraryPresentation> copy = model ? model->selectedLibraryItem() : std::nullopt;
        announcer->announceOutcome(u"Story imported: "_s + (copy ? copy->title : title) + u"."_s);
    }
    co_return imported;
}

QCoro::Task<bool> saveCharacterTask(QPointer<StoryWorkspaceCoordinating> model, StoryCharacterEditDraft draft,
                                    QUuid revision, QPointer<StoriesView> announcer)
{
    if (!model)
        co_return false;
    const bool saved = co_await model->saveCharacterEdit(draft, revision);
    if (saved && announcer)
        announcer->announceOutcome(u"Character saved."_s);
    co_return saved;
}

QCoro::Task<bool> saveSpecialTask(QPointer<StoryWorkspaceCoordinating> model, StorySpecialEditDraft draft,
                                  QUuid revision, QPointer<StoriesView> announcer)
{
    if (!model)
        co_return false;
    // The draft is passed without a move, because its label is read after the wait to choose
    // between the two announcements.
    const bool saved = co_await model->saveSpecialSettings(draft, revision);
    // A blank name removes the Special.
    if (saved && announcer)
        announcer->announceOutcome(draft.label.trimmed().isEmpty() ? u"Special removed."_s : u"Special saved."_s);
    co_return saved;
}

} // namespace

// Sheets.

void StoriesView::presentSheet(std::optional<StoryWorkspaceSheet> sheet)
{
    // The single way to open, replace or end a sheet; no value means end. The members describe the
    // new state before the old dialog is touched, so a late call from the old one finds its id no
    // longer active.
    QPointer<QDialog> previous = m_sheetDialog;
    const std::optional<StoryWorkspaceSheet> replaced = m_activeSheet;
    m_activeSheet = std::move(sheet);
    m_sheetDialog = nullptr;
    if (previous) {
        // Hidden, not closed: closing would run the old sheet's own cancel.
        previous->disconnect(this);
        previous->hide();
        // This can run from inside the dialog's own finished signal, where deleting it directly
        // would destroy the sender.
        previous->deleteLater();
        // Whatever ends a sheet ends a prepared import. A sheet replaced by another ends it only
        // when it was the import's preview and no newer preview takes its place.
        const auto isPreview = [](const std::optional<StoryWorkspaceSheet> &shown) {
            return shown && shown->kind == StoryWorkspaceSheet::Kind::importPreview;
        };
        // Closing any sheet cancels, and so does going from a preview to rename. Going from one
        // preview to another does not, nor does going from rename to a character sheet.
        if (!m_activeSheet || (isPreview(replaced) && !isPreview(m_activeSheet)))
            m_model.cancelImport();
    }
    if (!m_activeSheet) {
        // The keyboard comes back to the workspace, also where no window manager gives it back.
        if (previous && isVisible())
            window()->activateWindow();
        return;
    }
    m_sheetDialog = makeSheetDialog(*m_activeSheet);
    // The id is copied into the connection, so a finish is matched to the sheet it belongs to and
    // not to whichever is active when it arrives.
    const QUuid id = m_activeSheet->id;
    connect(m_sheetDialog, &QDialog::finished, this, [this, id] { sheetFinished(id); });
    // open() makes the dialog modal to its window and returns at once; the outcome comes through
    // finished.
    m_sheetDialog->open();
    // Typing goes to the sheet at once, whatever the window manager decides.
    m_sheetDialog->activateWindow();
}

void StoriesView::closeSheet()
{
    presentSheet(std::nullopt);
}

// Reached from the dialog's finished signal and from the callbacks given to the sheets, so one
// sheet can report twice. The first report clears the active sheet, and a later one, or one from a
// replaced sheet, is ignored.
void StoriesView::sheetFinished(const QUuid &id)
{
    if (!m_activeSheet || m_activeSheet->id != id)
        return;
    presentSheet(std::nullopt);
}

// Always returns a dialog, owned by this view. Each save callback carries the revision at which
// the sheet was made, and the sheet can save at first only if the workspace is still at that
// revision; refreshSheet() repeats the check for some kinds while they are open.
QDialog *StoriesView::makeSheetDialog(const StoryWorkspaceSheet &sheet)
{
    using Kind = StoryWorkspaceSheet::Kind;
    QPointer<StoryWorkspaceCoordinating> model(&m_model);
    const QUuid revision = sheet.revision;
    switch (sheet.kind) {
    case Kind::setup: {
        auto *setup = new StorySetupView(m_model, m_environment.promptLibrary, sheet.startsDraft, this);
        // A story begun goes on from its opening scene's choice, wherever the sheet's closing
        // leaves the keyboard (the window's first control when Begin's button goes away).
        connect(setup, &QDialog::accepted, this, [this] {
            if (m_readPane)
                m_readPane->sceneLog()->focusNextActionOnceGenerated();
        });
        return setup;
    }
    case Kind::rename:
        return new StoryTitleActionView(
            {u"Rename story"_s, u"Save Name"_s,
             u"Changes the library title and story title together. Scenes and media stay attached to this copy."_s},
            sheet.title, m_model.isIdle() && m_model.workspaceRevision() == revision,
            [model, revision, self = QPointer<StoriesView>(this)](QString title) {
                return renameTask(model, std::move(title), revision, self);
            },
            [this, id = sheet.id] { sheetFinished(id); }, this);
    case Kind::branch: {
        const qsizetype sceneCount = sheet.sceneCount;
        return new StoryTitleActionView(
            {u"Branch from scene "_s + QString::number(sceneCount), u"Create Branch"_s,
             u"Creates a separate sandbox from this recorded prefix. The source story stays unchanged. No generation "
             "starts until you choose an action."_s},
            sheet.title, m_model.canBranch() && m_model.workspaceRevision() == revision,
            [model, sceneCount, revision, self = QPointer<StoriesView>(this)](QString title) {
                return branchTask(model, sceneCount, std::move(title), revision, self);
            },
            [this, id = sheet.id] { sheetFinished(id); }, this);
    }
    case Kind::importPreview:
        // A sheet without its content gets an empty dialog instead of null, because presentSheet()
        // connects to the result and opens it without a check.
        if (!sheet.preview)
            return new QDialog(this);
        // Cancel ends the prepared import through the sheet's closing, and only while this
        // preview is the one shown: a newer preview keeps its own.
        return new StoryImportPreviewView(
            *sheet.preview, m_model.isIdle() && m_model.workspaceRevision() == revision,
            [model, title = sheet.preview->title, self = QPointer<StoriesView>(this)] {
                return importTask(model, title, self);
            },
            [this, id = sheet.id] { sheetFinished(id); }, this);
    case Kind::character:
        // As with the preview, a missing character gives an empty dialog, which also keeps the
        // dereference below valid.
        if (!sheet.character)
            return new QDialog(this);
        return new StoryCharacterEditView(
            *sheet.character, m_model.canEditSelectedStory() && m_model.workspaceRevision() == revision,
            characterSheetEditsStartingSetup(m_model.selectedStory()),
            [model, revision, self = QPointer<StoriesView>(this)](StoryCharacterEditDraft draft) {
                return saveCharacterTask(model, std::move(draft), revision, self);
            },
            [this, id = sheet.id] { sheetFinished(id); }, this);
    case Kind::special:
        return new StorySpecialEditView(
            m_model.canEditSelectedStory() && m_model.workspaceRevision() == revision,
            specialSheetNeedsObservedUpgrade(m_model.selectedStory()),
            [model, revision, self = QPointer<StoriesView>(this)](StorySpecialEditDraft draft) {
                return saveSpecialTask(model, std::move(draft), revision, self);
            },
            StorySpecialEditDraft(m_model.specialRecord()), this);
    }
    // Every kind of sheet returned above.
    Q_UNREACHABLE();
    return nullptr;
}

// Updates whether the open sheet may save, as the model becomes busy or idle or its revision moves
// on. A sheet opened at one revision stays blocked once the workspace is at another, even when the
// model is idle.
void StoriesView::refreshSheet()
{
    if (!m_activeSheet)
        return;
    const bool current = m_model.workspaceRevision() == m_activeSheet->revision;
    if (auto *characterSheet = qobject_cast<StoryCharacterEditView *>(m_sheetDialog.data())) {
        characterSheet->setCanSave(m_model.canEditSelectedStory() && current);
        return;
    }
    if (auto *preview = qobject_cast<StoryImportPreviewView *>(m_sheetDialog.data())) {
        preview->setCanImport(m_model.isIdle() && current);
        return;
    }
    // Rename and branch share one view class, so the dialog type cannot tell them apart and the
    // sheet's kind picks the rule below. Other dialogs are left as they are.
    auto *titleSheet = qobject_cast<StoryTitleActionView *>(m_sheetDialog.data());
    if (!titleSheet)
        return;
    const bool allowed =
        m_activeSheet->kind == StoryWorkspaceSheet::Kind::branch ? m_model.canBranch() : m_model.isIdle();
    titleSheet->setCanSave(allowed && current);
}

void StoriesView::presentNewStorySetup()
{
    if (!m_model.isIdle())
        return;
    // Comes before the sheet is made, so that the sheet carries the revision the workspace has
    // after starting the new story.
    m_model.startNewStory();
    presentSheet(newWorkspaceSheet(StoryWorkspaceSheet::Kind::setup, m_model.workspaceRevision()));
}

void StoriesView::reviewSetup()
{
    // Also runs before the revision is read, for the same reason as in presentNewStorySetup(). The
    // `startsDraft` flag is handed on to the set-up view by makeSheetDialog().
    m_model.reviewDraftSetup();
    StoryWorkspaceSheet sheet = newWorkspaceSheet(StoryWorkspaceSheet::Kind::setup, m_model.workspaceRevision());
    sheet.startsDraft = true;
    presentSheet(std::move(sheet));
}

void StoriesView::presentRename()
{
    // The menu's action was enabled when the menu opened, and the model may have become busy
    // since, so this is asked again here.
    if (!m_model.isIdle())
        return;
    const auto item = m_model.selectedLibraryItem();
    if (!item)
        return;
    StoryWorkspaceSheet sheet = newWorkspaceSheet(StoryWorkspaceSheet::Kind::rename, m_model.workspaceRevision());
    sheet.title = item->title;
    presentSheet(std::move(sheet));
}

void StoriesView::requestBranch(qsizetype sceneCount)
{
    if (!m_model.canBranch())
        return;
    const auto item = m_model.selectedLibraryItem();
    if (!item)
        return;
    StoryWorkspaceSheet sheet = newWorkspaceSheet(StoryWorkspaceSheet::Kind::branch, m_model.workspaceRevision());
    // Only a proposal the user can edit: branching "The Lake" offers "The Lake (branch)".
    sheet.title = item->title + u" (branch)"_s;
    sheet.sceneCount = sceneCount;
    presentSheet(std::move(sheet));
}

void StoriesView::editCharacter(const StoryCharacterPresentation &character)
{
    // The sheet keeps its own copy of the character as it was when opened, together with the
    // revision it belongs to.
    StoryWorkspaceSheet sheet = newWorkspaceSheet(StoryWorkspaceSheet::Kind::character, m_model.workspaceRevision());
    sheet.character = character;
    presentSheet(std::move(sheet));
}

void StoriesView::presentSpecialSettings()
{
    presentSheet(newWorkspaceSheet(StoryWorkspaceSheet::Kind::special, m_model.workspaceRevision()));
}

void StoriesView::revealScene(qsizetype sequence)
{
    // The read pane is chosen and the scene stored before the signal goes out, so a listener finds
    // both in place.
    setPane(StoryReaderPane::read);
    m_sceneToReveal = sequence;
    Q_EMIT sceneToRevealChanged();
}

void StoriesView::recheck()
{
    // Only a TessaryError becomes a message in the view; any other exception passes through to the
    // caller.
    try {
        m_model.recheckCompatibility(m_model.workspaceRevision());
    } catch (const TessaryError &error) {
        setOperationError(error.message());
    }
}

void StoriesView::requestDelete()
{
    // A second request while the question is still pending opens no second box.
    if (m_deleteConfirmation)
        return;
    auto *box = new QMessageBox(this);
    box->setObjectName(u"story-delete-confirmation"_s);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(u"Delete this story and its saved illustrations?"_s);
    box->setText(u"Delete this story and its saved illustrations?"_s);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *remove = box->addButton(u"Delete Story"_s, QMessageBox::DestructiveRole);
    remove->setObjectName(u"story-delete-confirm"_s);
    QPushButton *cancel = box->addButton(u"Cancel"_s, QMessageBox::RejectRole);
    cancel->setObjectName(u"story-delete-cancel"_s);
    // Both Enter on the untouched box and Escape mean Cancel, so deleting takes a deliberate
    // choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton *button) {
        if (button != remove)
            return;
        // Announced once the story has left the library; a refused delete says why in the log.
        m_deleteWatch = m_model.selectedStoryID();
        m_model.deleteSelectedStory();
        noteDeleted();
    });
    // The box was made on the heap and open() does not wait, so it is deleted when it finishes,
    // whichever button ended it.
    connect(box, &QMessageBox::finished, box, &QObject::deleteLater);
    m_deleteConfirmation = box;
    box->open();
    box->activateWindow();
}

} // namespace tessary
