/*
 * Places its items in one row or one column, choosing afresh from the width at hand.
 * heightForWidth and setGeometry share the fitsRow test, so the height reported belongs to the
 * arrangement that is then placed. Measuring and placing go through shownItems, while count,
 * itemAt and takeAt index all the items, hidden ones included.
 */
#include "ComposerStatusLayout.h"

#include <QWidget>

#include <algorithm>

namespace tessary {

ComposerStatusLayout::ComposerStatusLayout(QWidget *parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

ComposerStatusLayout::~ComposerStatusLayout()
{
    // The layout owns its items but not their widgets, which belong to their parent widget.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void ComposerStatusLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int ComposerStatusLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *ComposerStatusLayout::itemAt(int index) const
{
    // Qt walks a layout by index until it gets null, so an index past the end must be answered,
    // not asserted.
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *ComposerStatusLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QList<QLayoutItem *> ComposerStatusLayout::shownItems() const
{
    QList<QLayoutItem *> shown;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            shown.append(item);
    }
    return shown;
}

int ComposerStatusLayout::rowWidth() const
{
    const QList<QLayoutItem *> items = shownItems();
    int width = 0;
    for (QLayoutItem *item : items)
        width += item->sizeHint().width();
    // Items 100, 80 and 60 wide need 240 + 8 * 2 = 256. The lower bound of 0 keeps an empty layout
    // from counting a spacing of -8.
    width += rowSpacing * std::max<int>(0, int(items.size()) - 1);
    const QMargins margins = contentsMargins();
    return width + margins.left() + margins.right();
}

bool ComposerStatusLayout::fitsRow(int width) const
{
    return rowWidth() <= width;
}

int ComposerStatusLayout::columnHeight(int innerWidth) const
{
    const QList<QLayoutItem *> items = shownItems();
    int height = 0;
    // A wrapping label grows taller as the column narrows, so its height is asked for at this
    // width; other items keep their natural height.
    for (QLayoutItem *item : items)
        height += item->hasHeightForWidth() ? item->heightForWidth(innerWidth) : item->sizeHint().height();
    height += columnSpacing * std::max<int>(0, int(items.size()) - 1);
    return height;
}

QSize ComposerStatusLayout::sizeHint() const
{
    int height = 0;
    for (QLayoutItem *item : shownItems())
        height = std::max(height, item->sizeHint().height());
    const QMargins margins = contentsMargins();
    return {rowWidth(), height + margins.top() + margins.bottom()};
}

QSize ComposerStatusLayout::minimumSize() const
{
    // The column lets every item shrink to its own minimum width.
    int width = 0;
    for (QLayoutItem *item : shownItems())
        width = std::max(width, item->minimumSize().width());
    const QMargins margins = contentsMargins();
    // The height is the one needed at this narrowest width, where the items usually stand in a
    // column.
    return {width + margins.left() + margins.right(), heightForWidth(width + margins.left() + margins.right())};
}

Qt::Orientations ComposerStatusLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

bool ComposerStatusLayout::hasHeightForWidth() const
{
    return true;
}

int ComposerStatusLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // Both sides of this test include the margins, so they come off only for the column.
    if (fitsRow(width))
        return sizeHint().height();
    return columnHeight(width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

void ComposerStatusLayout::setGeometry(const QRect &rect)
{
    // The base class stores the rectangle that geometry() returns.
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const QList<QLayoutItem *> items = shownItems();
    m_isRow = fitsRow(rect.width());
    if (m_isRow) {
        int x = inner.left();
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QSize hint = items[i]->sizeHint();
            // A lone item stays at the left. Otherwise, with an inner right() of 299 and a last
            // item 60 wide, it starts at 299 + 1 - 60 = 240.
            const bool last = i == items.size() - 1 && items.size() > 1;
            // The flexible space sits before the last item, which keeps to the trailing edge.
            const int left = last ? inner.right() + 1 - hint.width() : x;
            items[i]->setGeometry(
                QRect(left, inner.top() + (inner.height() - hint.height()) / 2, hint.width(), hint.height()));
            x += hint.width() + rowSpacing;
        }
        return;
    }
    int y = inner.top();
    for (QLayoutItem *item : items) {
        const int height = item->hasHeightForWidth() ? item->heightForWidth(inner.width()) : item->sizeHint().height();
        // Natural width, at least the minimum, but capped at the column. Items whose height
        // follows their width get the full column instead, matching the width their height was
        // measured at.
        const int width = std::min(inner.width(), std::max(item->sizeHint().width(), item->minimumSize().width()));
        item->setGeometry(QRect(inner.left(), y, item->hasHeightForWidth() ? inner.width() : width, height));
        y += height + columnSpacing;
    }
}

} // namespace tessary
