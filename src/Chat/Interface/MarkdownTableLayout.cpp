/*
 * Works out a table grid's column widths and row heights and places the cells, answering Qt's size
 * questions from the same sums. Each pass takes the ideal widths, given or measured, fits them to
 * the width on offer, then asks the cells for their heights at those column widths. sizeThatFits
 * and setGeometry share columnWidths and rowHeights, so the height reported for a width is the
 * height the rows take when placed. The setters and the item methods only change the stored state
 * and call invalidate(), which makes Qt ask again.
 */
#include "MarkdownTableLayout.h"

#include "MarkdownTextView.h"

#include <QWidget>

#include <cmath>
#include <numeric>

namespace tessary {

namespace {

qreal sum(const QList<qreal> &values)
{
    return std::accumulate(values.begin(), values.end(), qreal(0));
}

} // namespace

MarkdownTableLayout::MarkdownTableLayout(int columnCount, qreal minimumColumnWidth, QWidget *parent)
    : QLayout(parent)
    , m_columnCount(columnCount)
    , m_minimumColumnWidth(minimumColumnWidth)
{
    // The size sums cover columns and rows only, so a margin or spacing set here would not be
    // counted in them.
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    // Keeps the layout from forcing its minimum size on the parent widget, which may therefore
    // become narrower than the columns' minimums.
    setSizeConstraint(QLayout::SetNoConstraint);
}

// The layout owns its items. Deleting a widget item leaves the widget itself alone; that belongs
// to its parent widget.
MarkdownTableLayout::~MarkdownTableLayout()
{
    qDeleteAll(m_items);
}

void MarkdownTableLayout::setColumnCount(int count)
{
    m_columnCount = count;
    invalidate();
}

void MarkdownTableLayout::setMinimumColumnWidth(qreal width)
{
    m_minimumColumnWidth = width;
    invalidate();
}

void MarkdownTableLayout::setIdealColumnWidths(QList<qreal> widths)
{
    // Setting the same widths again causes no new layout pass.
    if (widths == m_givenIdealWidths)
        return;
    m_givenIdealWidths = std::move(widths);
    invalidate();
}

// With two columns, the item widths 10.2, 30, 12 and 8.5 give 12 and 30: items 0 and 2 share the
// first column, items 1 and 3 the second.
QList<qreal> MarkdownTableLayout::idealColumnWidths(const QList<qreal> &itemIdealWidths, int columnCount)
{
    if (columnCount < 1)
        return {};
    QList<qreal> widths(columnCount, 0);
    for (qsizetype i = 0; i < itemIdealWidths.size(); ++i) {
        qreal &column = widths[i % columnCount];
        column = qMax(column, std::ceil(itemIdealWidths[i]));
    }
    return widths;
}

// Ideals 50, 100, 300 with minimums of 40 and 240 available leave 120 spare, a share of 40 each.
// The first column needs only 10 and is done at 50; the other two then split the remaining 110 and
// end at 95 each, 240 in all.
std::optional<QList<qreal>> MarkdownTableLayout::fitColumnWidths(const QList<qreal> &ideal, const QList<qreal> &minimum,
                                                                 qreal available)
{
    if (!std::isfinite(available) || ideal.size() != minimum.size() || ideal.isEmpty())
        return std::nullopt;
    // Half a point of tolerance keeps small rounding differences from rejecting widths that fit;
    // the result may exceed the available width by that much.
    if (available + 0.5 >= sum(ideal))
        return ideal;
    const qreal minimumSum = sum(minimum);
    if (available + 0.5 < minimumSum)
        return std::nullopt;

    QList<qreal> widths = minimum;
    QList<qsizetype> growing;
    for (qsizetype i = 0; i < ideal.size(); ++i) {
        if (ideal[i] > minimum[i])
            growing.append(i);
    }
    // The tolerance above lets the available width fall just short of the minimums, so the spare
    // width is held at zero.
    qreal spare = qMax<qreal>(0, available - minimumSum);
    while (spare > 0.001 && !growing.isEmpty()) {
        const qreal share = spare / qreal(growing.size());
        QList<qsizetype> stillGrowing;
        bool someReachedIdeal = false;
        for (qsizetype column : std::as_const(growing)) {
            // The share stays fixed for the round and no column takes more than it, so the spare
            // width cannot go below zero.
            if (ideal[column] - widths[column] <= share) {
                spare -= ideal[column] - widths[column];
                widths[column] = ideal[column];
                someReachedIdeal = true;
            } else {
                stillGrowing.append(column);
            }
        }
        // When no column can finish, equal shares use up all the spare width. Otherwise at least
        // one column leaves the list, so the loop ends.
        if (!someReachedIdeal) {
            for (qsizetype column : std::as_const(growing))
                widths[column] += share;
            break;
        }
        growing = std::move(stillGrowing);
    }
    return widths;
}

QList<qreal> MarkdownTableLayout::rowHeights(qsizetype itemCount, const QList<qreal> &columnWidths,
                                             const std::function<qreal(qsizetype, qreal)> &heightForWidth)
{
    const qsizetype columns = columnWidths.size();
    if (columns < 1)
        return {};
    // Rounds up so that an incomplete last row counts: five items in two columns make three rows.
    const qsizetype rows = (itemCount + columns - 1) / columns;
    QList<qreal> heights(rows, 0);
    for (qsizetype row = 0; row < rows; ++row) {
        for (qsizetype column = 0; column < columns; ++column) {
            const qsizetype index = row * columns + column;
            if (index >= itemCount)
                break;
            heights[row] = qMax(heights[row], std::ceil(heightForWidth(index, columnWidths[column])));
        }
    }
    return heights;
}

qreal MarkdownTableLayout::itemIdealWidth(qsizetype index) const
{
    QLayoutItem *item = m_items[index];
    // Measured through the widget so a cell of a hidden grid still reports its size. A text
    // view's size hint would also lay its text out at that width, only for a height unused here.
    if (auto *text = qobject_cast<MarkdownTextView *>(item->widget()))
        return std::ceil(text->idealWidth());
    if (QWidget *widget = item->widget())
        return widget->sizeHint().width();
    return item->sizeHint().width();
}

qreal MarkdownTableLayout::itemHeight(qsizetype index, qreal width) const
{
    QLayoutItem *item = m_items[index];
    // Whole pixels: the placed width is never below the measured one.
    const int proposed = qMax(0, int(std::floor(width)));
    // A cell whose height does not depend on its width answers with its size hint.
    if (QWidget *widget = item->widget())
        return widget->hasHeightForWidth() ? widget->heightForWidth(proposed) : widget->sizeHint().height();
    return item->hasHeightForWidth() ? item->heightForWidth(proposed) : item->sizeHint().height();
}

QList<qreal> MarkdownTableLayout::idealColumnWidths() const
{
    // Given widths count only while their number matches the columns, so a list left over from
    // another column count falls back to measuring.
    return m_givenIdealWidths.size() == m_columnCount ? m_givenIdealWidths : measuredIdealColumnWidths();
}

QList<qreal> MarkdownTableLayout::measuredIdealColumnWidths() const
{
    QList<qreal> widths;
    widths.reserve(m_items.size());
    for (qsizetype i = 0; i < m_items.size(); ++i)
        widths.append(itemIdealWidth(i));
    return idealColumnWidths(widths, m_columnCount);
}

// A column never has to be wider than its content: with a minimum of 80, an ideal of 30 gives 30.
QList<qreal> MarkdownTableLayout::minimumColumnWidths() const
{
    QList<qreal> widths = idealColumnWidths();
    for (qreal &width : widths)
        width = qMin(m_minimumColumnWidth, width);
    return widths;
}

QList<qreal> MarkdownTableLayout::columnWidths(std::optional<qreal> proposedWidth) const
{
    if (m_columnCount < 1 || m_items.isEmpty())
        return {};
    const QList<qreal> ideal = idealColumnWidths();
    // Applies the rule of minimumColumnWidths() to the ideals already at hand, which saves
    // measuring every cell a second time.
    QList<qreal> minimum = ideal;
    for (qreal &width : minimum)
        width = qMin(m_minimumColumnWidth, width);
    if (!proposedWidth)
        return minimum;
    // If even the minimums do not fit, they are used anyway and the columns reach past the
    // proposed width.
    return fitColumnWidths(ideal, minimum, *proposedWidth).value_or(minimum);
}

QSizeF MarkdownTableLayout::sizeThatFits(std::optional<qreal> proposedWidth) const
{
    const QList<qreal> widths = columnWidths(proposedWidth);
    if (widths.isEmpty())
        return QSizeF(0, 0);
    const QList<qreal> heights =
        rowHeights(m_items.size(), widths, [this](qsizetype index, qreal width) { return itemHeight(index, width); });
    // The width is that of the columns, which can be smaller or larger than the one proposed.
    return QSizeF(sum(widths), sum(heights));
}

qreal MarkdownTableLayout::minimumWidthSum() const
{
    return sum(minimumColumnWidths());
}

qreal MarkdownTableLayout::idealWidthSum() const
{
    return sum(idealColumnWidths());
}

// Takes ownership of the item. The order of adding decides its row and column.
void MarkdownTableLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *MarkdownTableLayout::itemAt(int index) const
{
    // Qt walks a layout by index until it gets a null pointer, so an index out of range must
    // answer null.
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *MarkdownTableLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // Ownership passes to the caller. Later items move up one place and so change column, and
    // often row.
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

QSize MarkdownTableLayout::sizeHint() const
{
    // With no width proposed the columns stand at their minimums, so the height is that of the
    // narrowest grid.
    const QSizeF size = sizeThatFits(std::nullopt);
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

QSize MarkdownTableLayout::minimumSize() const
{
    return sizeHint();
}

int MarkdownTableLayout::heightForWidth(int width) const
{
    return int(std::ceil(sizeThatFits(qreal(width)).height()));
}

void MarkdownTableLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    if (m_columnCount < 1 || m_items.isEmpty())
        return;
    // Uses the rectangle's width exactly as heightForWidth does, so both arrive at the same
    // columns.
    const QList<qreal> widths = columnWidths(qreal(rect.width()));
    const QList<qreal> heights =
        rowHeights(m_items.size(), widths, [this](qsizetype index, qreal width) { return itemHeight(index, width); });
    const qsizetype columns = widths.size();
    qreal top = rect.top();
    for (qsizetype row = 0; row < heights.size(); ++row) {
        qreal left = rect.left();
        for (qsizetype column = 0; column < columns; ++column) {
            const qsizetype index = row * columns + column;
            if (index >= m_items.size())
                break;
            // Edges are rounded from the running sums so neighbouring cells meet without gaps.
            const int x0 = qRound(left);
            // Two columns of 33.5 starting at 0 get the edges 0, 34 and 67, so they are 34 and 33
            // wide.
            const int x1 = qRound(left + widths[column]);
            const int y0 = qRound(top);
            const int y1 = qRound(top + heights[row]);
            m_items[index]->setGeometry(QRect(x0, y0, x1 - x0, y1 - y0));
            left += widths[column];
        }
        top += heights[row];
    }
}

} // namespace tessary
