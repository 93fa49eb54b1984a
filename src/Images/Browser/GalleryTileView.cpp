// Many tiles in a scrolled grid, built only where they show.
#include "GalleryTileView.h"

#include "AccessibilityAnnouncement.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tessary {

GalleryTileView::GalleryTileView(Delegate delegate, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_delegate(std::move(delegate))
{
    // The viewport's focus proxy is the view: its policy is the view's, so it is left alone (setting
    // it to NoFocus took the grid out of the Tab order).
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Window);
}

void GalleryTileView::setCount(int count)
{
    m_count = std::max(count, 0);
    if (m_current >= m_count)
        m_current = m_count - 1;
    if (m_current < 0 && m_count > 0)
        m_current = 0;
    relayout();
}

void GalleryTileView::applyChanges(const QList<GalleryBrowser::RowChange> &changes)
{
    if (changes.isEmpty())
        return;
    const int previous = m_current;
    // A tile removed while it holds the focus (a button of it was used) takes the place of the
    // item after it, so the focus stays where it was rather than falling out of the grid.
    QWidget *focused = nullptr;
    int focusPlace = -1;
    for (const GalleryBrowser::RowChange &change : changes) {
        const bool insert = change.kind == GalleryBrowser::RowChange::Kind::insert;
        if (focused) {
            if (insert && focusPlace >= change.at)
                focusPlace += change.count;
            else if (!insert && focusPlace >= change.at + change.count)
                focusPlace -= change.count;
            else if (!insert && focusPlace >= change.at)
                focusPlace = change.at;
        }
        QHash<int, QWidget *> moved;
        moved.reserve(m_built.size());
        for (auto it = m_built.constBegin(); it != m_built.constEnd(); ++it) {
            int index = it.key();
            if (insert) {
                if (index >= change.at)
                    index += change.count;
            } else if (index >= change.at + change.count) {
                index -= change.count;
            } else if (index >= change.at) {
                if (!focused && it.value()->isAncestorOf(QApplication::focusWidget())) {
                    focused = it.value();
                    focusPlace = change.at;
                } else {
                    it.value()->hide();
                    m_spare.append(it.value());
                }
                continue;
            }
            moved.insert(index, it.value());
        }
        m_built = std::move(moved);
        if (insert) {
            m_count += change.count;
            if (m_current >= change.at)
                m_current += change.count;
        } else {
            m_count = std::max(m_count - change.count, 0);
            if (m_current >= change.at + change.count)
                m_current -= change.count;
            else if (m_current >= change.at)
                m_current = change.at;
        }
    }
    if (m_current >= m_count)
        m_current = m_count - 1;
    if (m_current < 0 && m_count > 0)
        m_current = 0;
    if (focused) {
        const int place = std::min(focusPlace, m_count - 1);
        if (place >= 0) {
            if (QWidget *there = m_built.take(place)) {
                there->hide();
                m_spare.append(there);
            }
            m_built.insert(place, focused);
        } else {
            focused->hide();
            m_spare.append(focused);
        }
    }
    relayout();
    if (m_current != previous)
        Q_EMIT currentIndexChanged(m_current);
}

void GalleryTileView::setSpacing(int horizontal, int vertical)
{
    m_hSpacing = horizontal;
    m_vSpacing = vertical;
    relayout();
}

void GalleryTileView::relayout()
{
    updateGeometryValues();
    // A tile keeps its place in the list, so what it holds (focus, a pressed button) stays.
    placeTiles();
    rebindAll();
}

void GalleryTileView::rebindAll()
{
    for (auto it = m_built.constBegin(); it != m_built.constEnd(); ++it)
        m_delegate.bind(it.value(), it.key(), it.key() == m_current && hasFocus());
}

void GalleryTileView::updateGeometryValues()
{
    const double width = std::max(viewport()->width() - 2 * padding, 1);
    m_columns = std::max(m_delegate.columns ? m_delegate.columns(width) : 1, 1);
    m_columnWidth = std::max(int((width - (m_columns - 1) * m_hSpacing) / m_columns), 1);
    m_rowHeight = std::max(m_delegate.tileHeight ? m_delegate.tileHeight(m_columnWidth) : m_columnWidth, 1);
    const int rows = (m_count + m_columns - 1) / m_columns;
    const int content = rows == 0 ? 0 : 2 * padding + rows * m_rowHeight + (rows - 1) * m_vSpacing;
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, std::max(content - viewport()->height(), 0));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(std::max(m_rowHeight / 4, 20));
}

QRect GalleryTileView::itemRect(int index) const
{
    const int row = index / m_columns;
    const int column = index % m_columns;
    const int usedWidth = m_columns * m_columnWidth + (m_columns - 1) * m_hSpacing;
    const int left = padding + std::max((viewport()->width() - 2 * padding - usedWidth) / 2, 0);
    return {left + column * (m_columnWidth + m_hSpacing), padding + row * (m_rowHeight + m_vSpacing), m_columnWidth,
            m_rowHeight};
}

void GalleryTileView::placeTiles()
{
    const int offset = verticalScrollBar()->value();
    const int height = viewport()->height();
    const int stride = m_rowHeight + m_vSpacing;
    // Half a screen above and below what shows.
    const int top = std::max(offset - height / 2 - padding, 0);
    const int bottom = offset + height + height / 2;
    const int firstRow = top / stride;
    const int lastRow = std::max(bottom - padding, 0) / stride;
    const int first = std::min(firstRow * m_columns, m_count);
    const int last = std::min((lastRow + 1) * m_columns, m_count);

    bool changed = false;
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (it.key() >= first && it.key() < last) {
            ++it;
            continue;
        }
        it.value()->hide();
        m_spare.append(it.value());
        it = m_built.erase(it);
        changed = true;
    }
    for (int index = first; index < last; ++index) {
        QWidget *tile = m_built.value(index);
        if (!tile) {
            if (!m_spare.isEmpty()) {
                tile = m_spare.takeLast();
            } else {
                tile = m_delegate.make(viewport());
                ++m_made;
            }
            m_built.insert(index, tile);
            m_delegate.bind(tile, index, index == m_current && hasFocus());
            changed = true;
        }
        tile->setGeometry(itemRect(index).translated(0, -offset));
        tile->show();
    }
    if (changed)
        Q_EMIT builtChanged();
}

void GalleryTileView::setCurrentIndex(int index)
{
    if (m_count == 0)
        index = -1;
    else
        index = std::clamp(index, 0, m_count - 1);
    if (index == m_current)
        return;
    const int previous = m_current;
    m_current = index;
    if (QWidget *tile = m_built.value(previous))
        m_delegate.bind(tile, previous, false);
    scrollToIndex(index);
    if (QWidget *tile = m_built.value(index))
        m_delegate.bind(tile, index, hasFocus());
    Q_EMIT currentIndexChanged(index);
}

int GalleryTileView::indexOf(const QWidget *tile) const
{
    for (auto it = m_built.constBegin(); it != m_built.constEnd(); ++it) {
        if (it.value() == tile)
            return it.key();
    }
    return -1;
}

QList<int> GalleryTileView::builtIndexes() const
{
    QList<int> indexes = m_built.keys();
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

void GalleryTileView::scrollToIndex(int index)
{
    if (index < 0 || index >= m_count)
        return;
    const QRect rect = itemRect(index);
    QScrollBar *bar = verticalScrollBar();
    if (rect.top() - padding < bar->value())
        bar->setValue(rect.top() - padding);
    else if (rect.bottom() + padding > bar->value() + viewport()->height())
        bar->setValue(rect.bottom() + padding - viewport()->height());
}

QSize GalleryTileView::sizeHint() const
{
    return {480, 360};
}

void GalleryTileView::keyPressEvent(QKeyEvent *event)
{
    if (m_count == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const int current = std::max(m_current, 0);
    const int rowsPerPage = std::max(viewport()->height() / std::max(m_rowHeight + m_vSpacing, 1), 1);
    const bool menu =
        event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menu) {
        const QRect rect = itemRect(current).translated(0, -verticalScrollBar()->value());
        Q_EMIT menuRequested(current, viewport()->mapToGlobal(rect.center()));
        return;
    }
    if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        setCurrentIndex(current - 1);
        break;
    case Qt::Key_Right:
        setCurrentIndex(current + 1);
        break;
    case Qt::Key_Up:
        setCurrentIndex(current >= m_columns ? current - m_columns : current);
        break;
    case Qt::Key_Down:
        setCurrentIndex(current + m_columns < m_count ? current + m_columns : current);
        break;
    case Qt::Key_Home:
        setCurrentIndex(0);
        break;
    case Qt::Key_End:
        setCurrentIndex(m_count - 1);
        break;
    case Qt::Key_PageUp:
        setCurrentIndex(std::max(current - rowsPerPage * m_columns, current % m_columns));
        break;
    case Qt::Key_PageDown: {
        int target = current + rowsPerPage * m_columns;
        while (target >= m_count)
            target -= m_columns;
        setCurrentIndex(std::max(target, current));
        break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Q_EMIT activated(current);
        break;
    case Qt::Key_Space: {
        // A list item's changed state is shown in braille but not spoken here: the change is said.
        const auto checked = [this, current] {
            QAccessibleInterface *tile = QAccessible::queryAccessibleInterface(m_built.value(current));
            return tile && tile->state().checked;
        };
        const bool before = checked();
        Q_EMIT toggleRequested(current);
        if (const bool after = checked(); after != before)
            AccessibilityAnnouncement::post(*this, after ? QStringLiteral("Selected") : QStringLiteral("Not selected"));
        break;
    }
    case Qt::Key_Delete:
        Q_EMIT deleteRequested(current);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void GalleryTileView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void GalleryTileView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() != QEvent::FontChange && event->type() != QEvent::StyleChange)
        return;
    // The tiles' heights follow the text size; the tiles and the measuring prototypes learn of the
    // new font after this view, so the heights are measured once the change has reached them all.
    if (m_relayoutQueued)
        return;
    m_relayoutQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_relayoutQueued = false;
            relayout();
        },
        Qt::QueuedConnection);
}

void GalleryTileView::scrollContentsBy(int, int)
{
    placeTiles();
}

void GalleryTileView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (m_current < 0 && m_count > 0)
        setCurrentIndex(0);
    else if (QWidget *tile = m_built.value(m_current))
        m_delegate.bind(tile, m_current, true);
    // Qt tells assistive technology of the grid's focus after this event; the current tile, the
    // focused item within it, is told after that.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QWidget *tile = m_built.value(m_current);
            if (!hasFocus() || !tile || !QAccessible::isActive())
                return;
            QAccessibleEvent focus(tile, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        },
        Qt::QueuedConnection);
}

void GalleryTileView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    if (QWidget *tile = m_built.value(m_current))
        m_delegate.bind(tile, m_current, false);
}

bool GalleryTileView::viewportEvent(QEvent *event)
{
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace tessary
