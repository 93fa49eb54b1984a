#pragma once

#include <QCoro/QCoroTask>

#include "StoryWorkspacePresentations.h"
#include "StoryWorkspaceSheet.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QTimer;

namespace tessary {

class DictationRecognizing;
class PrivateImageReveals;
class PrivateImageVisibility;
class PromptLibraryStore;
class SpeechViewModel;
class StoryCastView;
class StoryLedgerView;
class StoryModelControls;
class StoryReadPane;
class StoryToolbar;
class StoryWorkspaceCoordinating;

// The Stories workspace: the library column beside the reader column, with the workspace
// sheet, the file importer, the export panel and the delete confirmation. It holds no story
// data: it shows what the coordinator answers and asks it for every change. Whatever it opened
// for one workspace revision (a sheet, the importer, a read under way, an export panel, the
// error line) ends when the coordinator renews the revision.
class StoriesView final : public QWidget {
    Q_OBJECT

public:
    struct Environment {
        // Saved prompts offered for the premise; none: the set-up has no library button.
        PromptLibraryStore *promptLibrary = nullptr;
        // Reading aloud, for the Read pane's tools.
        SpeechViewModel *speechModel = nullptr;
        // The resizable split of the library column (leading) and the reader; none: a fixed
        // library column of the preferred width.
        std::function<QWidget *(QWidget *library, QWidget *reader, QWidget *parent)> makeSplit;
        // The window's image reveals and masking, for the Cast pane's portraits; without them
        // portraits stay masked until revealed in the pane itself.
        PrivateImageReveals *imageReveals = nullptr;
        PrivateImageVisibility *imageVisibility = nullptr;
        // A recognizer for the composer's dictation; none: dictation is unavailable.
        std::function<std::shared_ptr<DictationRecognizing>()> makeRecognizer;
    };

    static constexpr double libraryPreferredWidth = 260;
    static constexpr double libraryMinimumWidth = 220;
    static constexpr double libraryMaximumWidth = 320;
    static constexpr double readerMinimumWidth = 520;

    StoriesView(StoryWorkspaceCoordinating &model, Environment environment, QWidget *parent = nullptr);
    ~StoriesView() override;

    StoryWorkspaceCoordinating &model() const { return m_model; }

    // The title of the selected story, else "Stories".
    QString navigationTitle() const;
    // The header viewport's height limit for a content area `height` high: 0.4 of what the
    // scene log does not reserve (at least 100 points, else 0.3 of the height).
    static double headerViewportLimit(double height);
    // What the Cast pane says when editing is unavailable.
    QString castEditUnavailableReason() const;
    // The "Saved copy" line of a row: for titles that two rows of the coordinator's list share
    // in any letter case.
    static std::optional<QString> savedCopyLine(const StoryLibraryPresentation &row,
                                                const QList<StoryLibraryPresentation> &library);
    // How many rows share each title, by the title case-folded.
    static QHash<QString, int> titleCounts(const QList<StoryLibraryPresentation> &library);
    static std::optional<QString> savedCopyLine(const StoryLibraryPresentation &row,
                                                const QHash<QString, int> &titleCounts);
    static QString countsLine(const StoryLibraryPresentation &row, const QDateTime &now);
    // What the character sheet is told: it edits the starting set-up of a story without scenes.
    static bool characterSheetEditsStartingSetup(const std::optional<StoryDocument> &story);
    // What the Special sheet is told: a story with scenes and no edit history needs the upgrade
    // observed first.
    static bool specialSheetNeedsObservedUpgrade(const std::optional<StoryDocument> &story);
    static QString emptyLibraryText(const QString &search);

    // The view's own state.
    StoryReaderPane pane() const { return m_pane; }
    void setPane(StoryReaderPane pane);
    const std::optional<QString> &selectedCharacterID() const { return m_selectedCharacterID; }
    void setSelectedCharacterID(const std::optional<QString> &id) { m_selectedCharacterID = id; }
    const std::optional<StoryWorkspaceSheet> &activeSheet() const { return m_activeSheet; }
    QDialog *sheetDialog() const;
    bool showsImporter() const;
    QFileDialog *importer() const;
    QFileDialog *exportPanel() const;
    const std::optional<QUuid> &importOwner() const { return m_importOwner; }
    const std::optional<QString> &operationError() const { return m_operationError; }
    void setOperationError(const std::optional<QString> &error);
    // Speaks the outcome of a finished action once the workspace has shown it: the sheet gone,
    // the story's panes rebuilt and no refresh for a while. A screen reader drops a notification
    // that comes amid that flood of changes, and the rebuild outlasts the action's return. A
    // newer outcome replaces one still waiting.
    void announceOutcome(const QString &text);
    static constexpr int outcomeAnnouncementDelayMS = 1000;
    const QString &pendingOutcome() const { return m_pendingOutcome; }
    QMessageBox *deleteConfirmation() const;
    const std::optional<qsizetype> &sceneToReveal() const { return m_sceneToReveal; }
    bool isFollowing() const { return m_following; }
    void setFollowing(bool following) { m_following = following; }
    double readerHeaderHeight() const { return m_readerHeaderHeight; }
    // Whether the composer's action field has the keyboard focus; setting it moves the focus.
    bool customActionFocused() const { return *m_customActionFocused; }
    void setCustomActionFocused(bool focused);

    // The controls, for the window's tests.
    QLineEdit *searchField() const { return m_search; }
    QListWidget *libraryList() const { return m_list; }
    QLabel *emptyLibraryLabel() const { return m_emptyLibrary; }
    QPushButton *newStoryButton() const { return m_newStory; }
    QPushButton *importButton() const { return m_import; }
    QWidget *libraryColumn() const { return m_libraryColumn; }
    QWidget *readerColumn() const { return m_readerColumn; }
    QWidget *emptyState() const { return m_emptyState; }
    QPushButton *createStoryButton() const { return m_createStory; }
    QScrollArea *headerViewport() const { return m_headerViewport; }
    QWidget *readerHeader() const { return m_header; }
    QWidget *operationErrorBanner() const;
    QLabel *operationErrorLabel() const;
    QTabBar *panePicker() const { return m_panePicker; }
    QPushButton *reviewSetupButton() const { return m_reviewSetup; }
    StoryCastView *castView() const { return m_castView; }
    StoryLedgerView *ledgerView() const { return m_ledgerView; }
    StoryModelControls *modelControls() const { return m_modelControls; }
    QLabel *continuationNotice() const { return m_notice; }
    QPushButton *recheckButton() const { return m_recheck; }
    QWidget *currentPane() const;
    // The story commands and the Story Actions menu, above the reader.
    StoryToolbar *storyToolbar() const { return m_toolbar; }

    // Actions of the root and its parts; public so menus and tests reach them.
    void presentSheet(std::optional<StoryWorkspaceSheet> sheet);
    void closeSheet();
    void presentNewStorySetup();
    void reviewSetup();
    void presentRename();
    void requestBranch(qsizetype sceneCount);
    void editCharacter(const StoryCharacterPresentation &character);
    void presentSpecialSettings();
    void revealScene(qsizetype sequence);
    void recheck();
    void requestDelete();
    void beginImport();
    // The importer's outcome: a chosen file, or a failure (none: the user cancelled).
    void importChosen(const QUrl &file);
    void importFailed(const std::optional<QString> &error);
    void exportPlaythrough();
    // Undoes the last turn and says so ("Turn undone. 30 scenes.") once the story has it.
    void undoLastTurn();
    // The latest scene's first choice takes the focus once it can (after a branch).
    void focusNextAction();
    // Selects the row's story when needed, then runs `action` only when the selection took.
    void performForLibraryItem(const QString &id, const std::function<void()> &action);
    // The context menu of a row, for the menu key and tests.
    void showLibraryMenu(const QString &id, const QPoint &globalPosition);
    QList<QAction *> libraryMenuActions(const QString &id);

Q_SIGNALS:
    void navigationTitleChanged();
    void sceneToRevealChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildLibraryColumn();
    QWidget *buildReaderColumn();
    QWidget *buildHeader();
    QWidget *makeReadPane(QWidget *parent);
    QWidget *buildCastPane();
    QWidget *buildLedgerPane();
    void refreshCastAndLedger();
    QWidget *makeOperationErrorBanner(const QString &name, QWidget *parent, QLabel *&message);
    void refresh();
    void refreshLibrary();
    void refreshReader();
    void resetForRevision();
    void resetForSelection();
    void leaveWorkspace();
    void updateHeaderViewport();
    double readerContentHeight() const;
    void fitReaderColumn();
    void cancelImportRead() { ++m_importReadGeneration; }
    QDialog *makeSheetDialog(const StoryWorkspaceSheet &sheet);
    void sheetFinished(const QUuid &id);
    void refreshSheet();
    QCoro::Task<> importRead(QUrl file, QUuid owner, quint64 generation);
    QCoro::Task<> writeExport(QUrl file, QUuid revision);
    void noteUndone();
    void noteDeleted();

    StoryWorkspaceCoordinating &m_model;
    // The coordinator may go first when the app quits.
    QPointer<StoryWorkspaceCoordinating> m_modelGuard;
    Environment m_environment;

    StoryReaderPane m_pane = StoryReaderPane::read;
    std::optional<QString> m_selectedCharacterID;
    std::optional<StoryWorkspaceSheet> m_activeSheet;
    QPointer<QDialog> m_sheetDialog;
    QTimer *m_outcomeTimer = nullptr;
    QString m_pendingOutcome;
    QPointer<QFileDialog> m_importer;
    std::optional<QUuid> m_importOwner;
    quint64 m_importReadGeneration = 0;
    QPointer<QFileDialog> m_exportPanel;
    std::optional<QString> m_operationError;
    QPointer<QMessageBox> m_deleteConfirmation;
    std::optional<qsizetype> m_sceneToReveal;
    // An undo asked for and not yet seen in the story.
    struct UndoWatch {
        QString storyID;
        qsizetype scenes = 0;
        bool fromToolbar = false; // the keyboard was on the story's commands
    };
    std::optional<UndoWatch> m_undoWatch;
    // A deletion asked for and not yet written: the story's id.
    std::optional<QString> m_deleteWatch;
    bool m_following = true;
    // Shared with the Read pane, which may report a focus change while the workspace goes.
    std::shared_ptr<bool> m_customActionFocused = std::make_shared<bool>(false);
    double m_readerHeaderHeight = 0;

    // What the last refresh saw, to tell changes from repeats.
    QUuid m_seenRevision;
    std::optional<QString> m_seenSelection;
    QList<StoryLibraryPresentation> m_shownRows;
    QString m_shownTitle;
    bool m_loaded = false;

    StoryCastView *m_castView = nullptr;
    StoryLedgerView *m_ledgerView = nullptr;
    std::optional<QString> m_castStory;

    QWidget *m_libraryColumn = nullptr;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_emptyLibrary = nullptr;
    QPushButton *m_newStory = nullptr;
    QPushButton *m_import = nullptr;
    QWidget *m_readerColumn = nullptr;
    StoryToolbar *m_toolbar = nullptr;
    StoryReadPane *m_readPane = nullptr;
    QStackedWidget *m_readerStack = nullptr;
    QWidget *m_emptyPage = nullptr;
    QWidget *m_emptyErrorBanner = nullptr;
    QLabel *m_emptyErrorLabel = nullptr;
    QWidget *m_emptyState = nullptr;
    QPushButton *m_createStory = nullptr;
    QWidget *m_selectedPage = nullptr;
    QScrollArea *m_headerViewport = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_headerErrorBanner = nullptr;
    QLabel *m_headerErrorLabel = nullptr;
    QTabBar *m_panePicker = nullptr;
    QPushButton *m_reviewSetup = nullptr;
    StoryModelControls *m_modelControls = nullptr;
    QFrame *m_noticeRow = nullptr;
    QLabel *m_notice = nullptr;
    QPushButton *m_recheck = nullptr;
    QStackedWidget *m_panes = nullptr;
};

} // namespace tessary
