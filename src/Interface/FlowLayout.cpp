#include "FlowLayout.h"

#include <QWidget>

namespace tessary {

FlowLayout::FlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent)
    , m_horizontalSpacing(horizontalSpacing)
    , m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // One line of everything.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++shown;
    }
    const QMargins margins = contentsMargins();
    return {width + std::max(0, shown - 1) * m_horizontalSpacing + margins.left() + margins.right(),
            height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool place) const
{
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const bool rightToLeft = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
    int y = inner.y();
    QList<std::pair<QLayoutItem *, QSize>> line;
    int lineWidth = 0;
    int lineHeight = 0;
    // Places a finished line, each item centred in the line's height.
    const auto flush = [&] {
        if (place) {
            int x = inner.x();
            if (m_lineAlignment & Qt::AlignRight)
                x += std::max(0, inner.width() - lineWidth);
            else if (m_lineAlignment & Qt::AlignHCenter)
                x += std::max(0, inner.width() - lineWidth) / 2;
            for (const auto &[item, size] : line) {
                QRect frame(QPoint(x, y + (lineHeight - size.height()) / 2), size);
                if (rightToLeft)
                    frame.moveLeft(inner.right() - (x - inner.x()) - size.width() + 1);
                item->setGeometry(frame);
                x += size.width() + m_horizontalSpacing;
            }
        }
        y += lineHeight + m_verticalSpacing;
        line.clear();
        lineWidth = 0;
        lineHeight = 0;
    };
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        QSize size = hint.boundedTo(QSize(std::max(1, inner.width()), QWIDGETSIZE_MAX));
        // Narrowed to the line, an item whose height follows its width (wrapping text) grows.
        if (size.width() < hint.width() && item->hasHeightForWidth())
            size.setHeight(std::max(size.height(), item->heightForWidth(size.width())));
        const int needed = line.isEmpty() ? size.width() : lineWidth + m_horizontalSpacing + size.width();
        if (!line.isEmpty() && needed > inner.width())
            flush();
        lineWidth = line.isEmpty() ? size.width() : lineWidth + m_horizontalSpacing + size.width();
        lineHeight = std::max(lineHeight, size.height());
        line.append({item, size});
    }
    if (!line.isEmpty())
        flush();
    const int used = y > inner.y() ? y - m_verticalSpacing : y;
    const QMargins margins = contentsMargins();
    return used - rect.y() + margins.bottom();
}
} // namespace tessary
