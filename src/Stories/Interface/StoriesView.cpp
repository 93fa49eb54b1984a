// The Stories workspace's root: its making, its state and what it derives from the coordinator,
// the refresh on every change, the undo of a turn and the workspace's events.
#include "StoriesView.h"

#include "AccessibilityAnnouncement.h"
#include "DetachedTask.h"
#include "StoriesViewParts.h"
#include "StoryReadPane.h"
#include "StoryTabOrder.h"
#include "StoryToolbar.h"
#include "StoryWorkspaceCoordinating.h"
#include "TessaryError.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

using namespace storiesViewParts;

QString storyReaderPaneLabel(StoryReaderPane pane)
{
    switch (pane) {
    case StoryReaderPane::read:
        return u"Read"_s;
    case StoryReaderPane::cast:
        return u"Cast"_s;
    case StoryReaderPane::ledger:
        return u"Ledger"_s;
    }
    return {};
}

StoriesView::StoriesView(StoryWorkspaceCoordinating &model, Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_modelGuard(&model)
    , m_environment(std::move(environment))
{
    setObjectName(u"workspace-detail-stories"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_libraryColumn = buildLibraryColumn();
    m_libraryColumn->installEventFilter(this);
    m_readerColumn = buildReaderColumn();
    if (m_environment.makeSplit) {
        QWidget *split = m_environment.makeSplit(m_libraryColumn, m_readerColumn, this);
        layout->addWidget(split);
        // The split's divider is made after both columns; Tab meets it between them, as it sits.
        for (QWidget *stop : storyTabStops(split)) {
            if (!m_libraryColumn->isAncestorOf(stop) && !m_readerColumn->isAncestorOf(stop) && stop != split)
                QWidget::setTabOrder(m_import, stop);
        }
    } else {
        auto *row = new QHBoxLayout;
        row->setSpacing(0);
        m_libraryColumn->setFixedWidth(int(libraryPreferredWidth));
        row->addWidget(m_libraryColumn);
        row->addWidget(m_readerColumn, 1);
        layout->addLayout(row);
    }

    // Ctrl+Shift+N, the new-story command, while the focus is anywhere in the workspace.
    auto *newStory = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), this);
    newStory->setContext(Qt::WidgetWithChildrenShortcut);
    connect(newStory, &QShortcut::activated, this, &StoriesView::presentNewStorySetup);

    m_seenRevision = m_model.workspaceRevision();
    m_seenSelection = m_model.selectedStoryID();
    connect(&m_model, &StoryWorkspaceCoordinating::changed, this, &StoriesView::refresh);
    refresh();
}

StoriesView::~StoriesView()
{
    if (m_modelGuard)
        leaveWorkspace();
    // The sheets are windows of their own; they go with the workspace.
    delete m_sheetDialog.data();
    delete m_importer.data();
    delete m_exportPanel.data();
    delete m_deleteConfirmation.data();
}

QString StoriesView::navigationTitle() const
{
    const auto item = m_model.selectedLibraryItem();
    return item ? item->title : u"Stories"_s;
}

double StoriesView::headerViewportLimit(double height)
{
    const double reserved = std::max(0.3 * height, 100.0);
    return std::max(0.0, height - reserved) * 0.4;
}

QString StoriesView::castEditUnavailableReason() const
{
    return m_model.continuationBlockReason().value_or(u"Wait for current generation or cleanup to finish."_s);
}

bool StoriesView::characterSheetEditsStartingSetup(const std::optional<StoryDocument> &story)
{
    return story && story->scenes.isEmpty();
}

bool StoriesView::specialSheetNeedsObservedUpgrade(const std::optional<StoryDocument> &story)
{
    return story && !story->extensions.contains(u"narvex.editHistory.v1"_s) && !story->scenes.isEmpty();
}

QWidget *StoriesView::operationErrorBanner() const
{
    return m_model.selectedLibraryItem() ? m_headerErrorBanner : m_emptyErrorBanner;
}

QLabel *StoriesView::operationErrorLabel() const
{
    return m_model.selectedLibraryItem() ? m_headerErrorLabel : m_emptyErrorLabel;
}

QDialog *StoriesView::sheetDialog() const
{
    return m_sheetDialog;
}

bool StoriesView::showsImporter() const
{
    return m_importer != nullptr;
}

QFileDialog *StoriesView::importer() const
{
    return m_importer;
}

QFileDialog *StoriesView::exportPanel() const
{
    return m_exportPanel;
}

QMessageBox *StoriesView::deleteConfirmation() const
{
    return m_deleteConfirmation;
}

QWidget *StoriesView::currentPane() const
{
    return m_readerStack->currentWidget() == m_selectedPage ? m_panes->currentWidget() : nullptr;
}

void StoriesView::setPane(StoryReaderPane pane)
{
    if (m_pane == pane && m_panePicker->currentIndex() == int(pane))
        return;
    m_pane = pane;
    {
        const QSignalBlocker blocker(m_panePicker);
        m_panePicker->setCurrentIndex(int(pane));
    }
    m_panes->setCurrentIndex(int(pane));
}

void StoriesView::announceOutcome(const QString &text)
{
    if (!m_outcomeTimer) {
        m_outcomeTimer = new QTimer(this);
        m_outcomeTimer->setSingleShot(true);
        m_outcomeTimer->setInterval(outcomeAnnouncementDelayMS);
        connect(m_outcomeTimer, &QTimer::timeout, this,
                [this] { AccessibilityAnnouncement::post(*this, std::exchange(m_pendingOutcome, QString())); });
    }
    m_pendingOutcome = text;
    m_outcomeTimer->start();
}

void StoriesView::undoLastTurn()
{
    const auto story = m_model.selectedStory();
    if (!story)
        return;
    const QWidget *focused = QApplication::focusWidget();
    m_undoWatch = UndoWatch{story->id, story->scenes.size(), focused && m_toolbar && m_toolbar->isAncestorOf(focused)};
    m_model.undoLastTurn();
    noteUndone();
}

void StoriesView::noteUndone()
{
    if (!m_undoWatch)
        return;
    const auto story = m_model.selectedStory();
    if (!story || story->id != m_undoWatch->storyID) {
        m_undoWatch.reset();
        return;
    }
    // A refused undo changes nothing and says why in the log.
    if (story->scenes.size() >= m_undoWatch->scenes) {
        if (m_model.errorMessage())
            m_undoWatch.reset();
        return;
    }
    const bool fromToolbar = m_undoWatch->fromToolbar;
    m_undoWatch.reset();
    const qsizetype count = story->scenes.size();
    announceOutcome(u"Turn undone. "_s + QString::number(count) + (count == 1 ? u" scene."_s : u" scenes."_s));
    // Play goes on from the scene now latest: its choice takes the keyboard, rather than the
    // command after Undo, which turns insensitive while the story is checked again.
    if (fromToolbar)
        focusNextAction();
}

void StoriesView::noteDeleted()
{
    if (!m_deleteWatch)
        return;
    if (m_model.selectedStoryID() != m_deleteWatch) {
        m_deleteWatch.reset();
        announceOutcome(u"Story deleted."_s);
    } else if (m_model.isIdle()) {
        // Refused or failed: the log says why.
        m_deleteWatch.reset();
    }
}

void StoriesView::focusNextAction()
{
    if (m_readPane)
        m_readPane->sceneLog()->focusNextAction();
}

void StoriesView::setOperationError(const std::optional<QString> &error)
{
    if (m_operationError == error)
        return;
    m_operationError = error;
    if (error)
        AccessibilityAnnouncement::post(*this, *error);
    refreshReader();
}

void StoriesView::refresh()
{
    // A waiting outcome waits for the workspace to be quiet again.
    if (m_outcomeTimer && m_outcomeTimer->isActive())
        m_outcomeTimer->start();
    noteUndone();
    noteDeleted();
    const QUuid revision = m_model.workspaceRevision();
    const std::optional<QString> selection = m_model.selectedStoryID();
    if (selection != m_seenSelection) {
        m_seenSelection = selection;
        resetForSelection();
    }
    if (revision != m_seenRevision) {
        m_seenRevision = revision;
        resetForRevision();
    }
    refreshLibrary();
    refreshReader();
    refreshSheet();
    const QString title = navigationTitle();
    if (title != m_shownTitle) {
        m_shownTitle = title;
        Q_EMIT navigationTitleChanged();
    }
}

void StoriesView::refreshReader()
{
    const auto item = m_model.selectedLibraryItem();
    m_readerStack->setCurrentWidget(item ? m_selectedPage : m_emptyPage);
    const QString error = m_operationError.value_or(QString());
    for (auto [banner, label] :
         {std::pair{m_emptyErrorBanner, m_emptyErrorLabel}, std::pair{m_headerErrorBanner, m_headerErrorLabel}}) {
        if (label->text() != error)
            label->setText(error);
        banner->setVisible(m_operationError.has_value());
    }
    // Controls out of sight are left as they are: each change is an event for a screen reader,
    // and every turn would send them. They are set again when they come back.
    if (!item) {
        m_createStory->setEnabled(m_model.isIdle());
        return;
    }

    const auto story = m_model.selectedStory();
    auto *reviewRow = qobject_cast<QWidget *>(m_reviewSetup->property("storyRow").value<QObject *>());
    reviewRow->setVisible(story && story->draft);
    if (story && story->draft)
        m_reviewSetup->setEnabled(m_model.isIdle());
    const std::optional<QString> reason = m_model.continuationBlockReason();
    m_noticeRow->setVisible(reason.has_value());
    if (reason && m_notice->text() != *reason)
        m_notice->setText(*reason);
    m_recheck->setVisible(m_model.canRecheckCompatibility());
    setPane(m_pane);
    updateHeaderViewport();
}

void StoriesView::updateHeaderViewport()
{
    const int natural = m_header->layout()->heightForWidth(std::max(1, m_headerViewport->viewport()->width()));
    m_readerHeaderHeight = natural > 0 ? natural : m_header->sizeHint().height();
    const double limit = headerViewportLimit(readerContentHeight());
    m_headerViewport->setFixedHeight(int(std::floor(std::min(m_readerHeaderHeight, limit))));
}

void StoriesView::setCustomActionFocused(bool focused)
{
    // Without a composer there is nothing to focus, and the flag stays false.
    *m_customActionFocused = m_readPane && m_readPane->setComposerFocused(focused) && focused;
}

double StoriesView::readerContentHeight() const
{
    // What the reader has below the story commands.
    return m_readerStack ? double(m_readerStack->height()) : 0.0;
}

void StoriesView::resetForSelection()
{
    setPane(StoryReaderPane::read);
    m_selectedCharacterID.reset();
    m_following = true;
}

void StoriesView::resetForRevision()
{
    cancelImportRead();
    m_model.cancelImport();
    m_importOwner.reset();
    if (QFileDialog *panel = m_exportPanel) {
        m_exportPanel = nullptr;
        panel->reject();
        panel->deleteLater();
    }
    closeSheet();
    if (QFileDialog *importer = m_importer) {
        m_importer = nullptr;
        importer->reject();
        importer->deleteLater();
    }
    m_operationError.reset();
}

void StoriesView::leaveWorkspace()
{
    cancelImportRead();
    m_model.cancelImport();
}

void StoriesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        startDetached(m_model.loadLibrary());
    }
    updateHeaderViewport();
}

void StoriesView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitReaderColumn();
    updateHeaderViewport();
}

void StoriesView::fitReaderColumn()
{
    // The split keeps the reader at least readerMinimumWidth wide. Where the workspace is too
    // narrow for that beside the library column (a large text size in the smallest window), the
    // reader gives way instead of running past the window's edge.
    if (!m_environment.makeSplit || !m_readerColumn->parentWidget())
        return;
    const int left = m_readerColumn->mapTo(this, QPoint(0, 0)).x();
    const int wanted = std::clamp(width() - left, 0, int(std::ceil(readerMinimumWidth)));
    if (m_readerColumn->minimumWidth() != wanted)
        m_readerColumn->setMinimumWidth(wanted);
}

bool StoriesView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_header && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &StoriesView::updateHeaderViewport, Qt::QueuedConnection);
    // The split sets the library column's width (and the reader's minimum) when it is dragged.
    if (watched == m_libraryColumn && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        QMetaObject::invokeMethod(this, &StoriesView::fitReaderColumn, Qt::QueuedConnection);
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier) {
            presentRename();
            return true;
        }
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier && m_model.selectedLibraryItem()) {
            requestDelete();
            return true;
        }
        // The desktop's other key for a context menu, beside the Menu key Qt already turns into one.
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            if (QListWidgetItem *item = m_list->currentItem()) {
                const QRect row = m_list->visualItemRect(item);
                showLibraryMenu(item->data(storyRowIDRole).toString(), m_list->viewport()->mapToGlobal(row.center()));
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tessary
