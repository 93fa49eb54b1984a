#include "MarkdownTableCellView.h"

#include <QPainter>

namespace tessary {

MarkdownTableCellView::MarkdownTableCellView(int row, int column, QWidget *parent)
    // A long table has many thousands of cells, and only those on screen are painted.
    : MarkdownTextView(OneOfMany{}, parent)
    , m_row(row)
    , m_column(column)
{}

void MarkdownTableCellView::setBottomRule(bool shown)
{
    if (shown == m_bottomRule)
        return;
    m_bottomRule = shown;
    update();
}

void MarkdownTableCellView::paintEvent(QPaintEvent *event)
{
    MarkdownTextView::paintEvent(event);
    if (!m_bottomRule)
        return;
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

} // namespace tessary
