// The keyboard and the window's events: Tab by region, the arrow keys of the destination list,
// the conversation rows' keys and clicks, and the first paint.
#include "ContentView.h"

#include "ChatInspectorColumn.h"
#include "ConversationListModel.h"
#include "ConversationRowDelegate.h"
#include "TranscriptView.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QToolBar>
#include <algorithm>

namespace tessary {

namespace {

// Which part of the window a widget lies in, in the order Tab visits them.
enum class WindowRegion { toolbar, sidebar, workspace, inspector };

} // namespace

QList<QWidget *> ContentView::tabStops() const
{
    const auto regionOf = [this](const QWidget *widget) {
        for (const QWidget *at = widget; at && at != this; at = at->parentWidget()) {
            if (qobject_cast<const QToolBar *>(at))
                return WindowRegion::toolbar;
            if (at->objectName() == QLatin1String("sidebar"))
                return WindowRegion::sidebar;
            if (at == m_inspector)
                return WindowRegion::inspector;
        }
        return WindowRegion::workspace;
    };
    std::array<QList<QWidget *>, 4> regions;
    // The focus chain is circular; start after the window itself and go once around.
    for (QWidget *widget = nextInFocusChain(); widget && widget != this; widget = widget->nextInFocusChain()) {
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
            && widget->window() == this && !widget->focusProxy())
            regions[size_t(regionOf(widget))].append(widget);
    }
    // Rows of a transcript are made as they scroll into view, so their controls join the chain
    // late; they follow the transcript in the order of the messages instead.
    QList<QWidget *> &workspace = regions[size_t(WindowRegion::workspace)];
    for (qsizetype at = 0; at < workspace.size(); ++at) {
        const auto *transcript = qobject_cast<const TranscriptView *>(workspace[at]);
        if (!transcript)
            continue;
        QHash<const QWidget *, int> rowIndex;
        for (int index = 0; index < transcript->messages().size(); ++index)
            if (const QWidget *row = transcript->rowWidget(transcript->messages()[index].id))
                rowIndex.insert(row, index);
        const auto indexOf = [&rowIndex](const QWidget *widget) {
            for (; widget; widget = widget->parentWidget())
                if (const auto found = rowIndex.constFind(widget); found != rowIndex.cend())
                    return *found;
            return -1;
        };
        QList<QWidget *> inRows;
        for (qsizetype other = workspace.size() - 1; other >= 0; --other)
            if (indexOf(workspace[other]) >= 0)
                inRows.prepend(workspace.takeAt(other));
        std::stable_sort(inRows.begin(), inRows.end(),
                         [&indexOf](const QWidget *a, const QWidget *b) { return indexOf(a) < indexOf(b); });
        at = workspace.indexOf(const_cast<TranscriptView *>(transcript));
        for (qsizetype index = 0; index < inRows.size(); ++index)
            workspace.insert(at + 1 + index, inRows[index]);
        break;
    }
    QList<QWidget *> stops;
    for (const QList<QWidget *> &region : regions)
        stops.append(region);
    return stops;
}

bool ContentView::focusNextPrevChild(bool next)
{
    // Qt's chain follows the order widgets were made; Tab follows the screen instead.
    const QList<QWidget *> stops = tabStops();
    if (stops.isEmpty())
        return QMainWindow::focusNextPrevChild(next);
    QWidget *current = focusWidget();
    while (current && !stops.contains(current) && current != this)
        current = current->parentWidget();
    const qsizetype at = current ? stops.indexOf(current) : -1;
    qsizetype target = 0;
    if (at < 0)
        target = next ? 0 : stops.size() - 1;
    else
        target = (at + (next ? 1 : stops.size() - 1)) % stops.size();
    stops[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool ContentView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched->parent() == m_destinationList) {
        // Up and Down (Home and End) move through the destinations; Return or Space opens the
        // one reached, and the focus stays on it: no page takes it on its own.
        const QList<QAbstractButton *> rows = m_workspaceButtons->buttons();
        const qsizetype at = rows.indexOf(static_cast<QAbstractButton *>(watched));
        qsizetype target = -1;
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Up:
            target = std::max<qsizetype>(0, at - 1);
            break;
        case Qt::Key_Down:
            target = std::min<qsizetype>(rows.size() - 1, at + 1);
            break;
        case Qt::Key_Home:
            target = 0;
            break;
        case Qt::Key_End:
            target = rows.size() - 1;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (at >= 0 && !static_cast<QKeyEvent *>(event)->isAutoRepeat())
                rows[at]->click();
            return at >= 0;
        default:
            break;
        }
        if (at >= 0 && target >= 0) {
            rows[target]->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    if (!m_painted && event->type() == QEvent::Paint && (watched == this || watched == centralWidget())) {
        m_painted = true;
        Q_EMIT firstPainted();
    }
    if (watched == m_conversationList->viewport() && event->type() == QEvent::Resize) {
        // Rows are measured a batch per turn of the event loop; a batch is what the list shows
        // at most, so the first frame measures only that.
        const int shortest = ConversationRowDelegate::shortestRowHeight(m_conversationList->font());
        m_conversationList->setBatchSize(m_conversationList->viewport()->height() / shortest + 1);
    }
    if (watched == m_conversationList->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        // A right-click or the "…" button opens a row's actions without selecting the row: the
        // highlight stays on the conversation that is shown.
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_conversationList->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::RightButton
            || (index.isValid()
                && ConversationRowDelegate::actionsButtonRect(m_conversationList->visualRect(index))
                       .contains(mouse->position().toPoint())))
            return true;
    }
    if (watched == m_conversationList && event->type() == QEvent::KeyPress) {
        // The keyboard reaches a conversation's actions: the Menu key or Shift+F10 opens its
        // menu, F2 renames it and Delete deletes it.
        const auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex index = m_conversationList->currentIndex();
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (index.isValid() && modifiers == Qt::NoModifier && key->key() == Qt::Key_F2) {
            requestRename(m_conversationModel->idAt(index.row()));
            return true;
        }
        if (index.isValid() && modifiers == Qt::NoModifier && key->key() == Qt::Key_Delete) {
            requestDeletion(m_conversationModel->idAt(index.row()));
            return true;
        }
        if (index.isValid()
            && ((modifiers == Qt::NoModifier && key->key() == Qt::Key_Menu)
                || (modifiers == Qt::ShiftModifier && key->key() == Qt::Key_F10))) {
            const QRect row = m_conversationList->visualRect(index);
            showConversationMenu(index, m_conversationList->viewport()->mapToGlobal(row.bottomLeft()));
            return true;
        }
    }
    if (watched == m_conversationList && event->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
        const QModelIndex index = m_conversationList->currentIndex();
        if (index.isValid()) {
            const QRect row = m_conversationList->visualRect(index);
            showConversationMenu(index, m_conversationList->viewport()->mapToGlobal(row.bottomLeft()));
        }
        return true;
    }
    if (watched == m_conversationList->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // The "…" button of a row opens the row's actions.
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_conversationList->indexAt(mouse->position().toPoint());
        if (index.isValid()
            && ConversationRowDelegate::actionsButtonRect(m_conversationList->visualRect(index))
                   .contains(mouse->position().toPoint())) {
            showConversationMenu(index, mouse->globalPosition().toPoint());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tessary
