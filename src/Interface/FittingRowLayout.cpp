#include "FittingRowLayout.h"

#include <QStyle>
#include <QWidget>

namespace tessary {

FittingRowLayout::FittingRowLayout(QWidget *lead, QWidget *trail, int lineSpacing, int stackSpacing, QWidget *parent)
    : QLayout(parent)
    , m_lineSpacing(lineSpacing)
    , m_stackSpacing(stackSpacing)
{
    setContentsMargins(0, 0, 0, 0);
    addWidget(lead);
    addWidget(trail);
}

FittingRowLayout::~FittingRowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FittingRowLayout::setArrangementChanged(std::function<void(bool)> changed)
{
    m_changed = std::move(changed);
}

void FittingRowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FittingRowLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem *FittingRowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FittingRowLayout::count() const
{
    return int(m_items.size());
}

QList<QLayoutItem *> FittingRowLayout::shown() const
{
    QList<QLayoutItem *> items;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            items.append(item);
    }
    return items;
}

int FittingRowLayout::oneLineWidth() const
{
    const QMargins margins = contentsMargins();
    int width = margins.left() + margins.right();
    const QList<QLayoutItem *> items = shown();
    for (QLayoutItem *item : items)
        width += item->sizeHint().width();
    if (items.size() == 2)
        width += m_lineSpacing;
    return width;
}

bool FittingRowLayout::fitsOnOneLine(int width) const
{
    return width >= oneLineWidth();
}

QSize FittingRowLayout::sizeHint() const
{
    const QMargins margins = contentsMargins();
    int height = 0;
    for (QLayoutItem *item : shown())
        height = std::max(height, item->sizeHint().height());
    return {oneLineWidth(), height + margins.top() + margins.bottom()};
}

QSize FittingRowLayout::minimumSize() const
{
    // Stacked, the row needs only its widest item's minimum.
    const QMargins margins = contentsMargins();
    int width = 0;
    for (QLayoutItem *item : shown())
        width = std::max(width, item->minimumSize().width());
    return {width + margins.left() + margins.right(), heightForWidth(width + margins.left() + margins.right())};
}

int FittingRowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = std::max(0, width - margins.left() - margins.right());
    const auto itemHeight = [inner](QLayoutItem *item) {
        const int available = std::min(inner, item->sizeHint().width());
        return item->hasHeightForWidth() ? item->heightForWidth(std::max(available, item->minimumSize().width()))
                                         : item->sizeHint().height();
    };
    const QList<QLayoutItem *> items = shown();
    int height = 0;
    if (fitsOnOneLine(width)) {
        for (QLayoutItem *item : items)
            height = std::max(height, itemHeight(item));
    } else {
        for (QLayoutItem *item : items)
            height += itemHeight(item);
        if (items.size() == 2)
            height += m_stackSpacing;
    }
    return height + margins.top() + margins.bottom();
}

void FittingRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const bool twoLines = !fitsOnOneLine(rect.width());
    if (twoLines != m_twoLines) {
        m_twoLines = twoLines;
        if (m_changed)
            m_changed(twoLines);
    }
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const QList<QLayoutItem *> items = shown();
    if (items.isEmpty())
        return;
    const auto widthOf = [&inner](QLayoutItem *item) {
        return std::max(item->minimumSize().width(), std::min(inner.width(), item->sizeHint().width()));
    };
    const auto heightOf = [](QLayoutItem *item, int width) {
        return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    };
    if (!twoLines) {
        // Centred vertically on one line: the lead at the leading edge, the trail at the other.
        QLayoutItem *lead = items.first();
        const int leadWidth = lead->sizeHint().width();
        lead->setGeometry(QStyle::alignedRect(
            parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight, Qt::AlignLeft | Qt::AlignVCenter,
            QSize(leadWidth, std::min(inner.height(), heightOf(lead, leadWidth))), inner));
        if (items.size() == 2) {
            QLayoutItem *trail = items.last();
            const int trailWidth = trail->sizeHint().width();
            trail->setGeometry(QStyle::alignedRect(
                parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight, Qt::AlignRight | Qt::AlignVCenter,
                QSize(trailWidth, std::min(inner.height(), heightOf(trail, trailWidth))), inner));
        }
        return;
    }
    int y = inner.top();
    for (QLayoutItem *item : items) {
        const int width = widthOf(item);
        const int height = heightOf(item, width);
        item->setGeometry(QStyle::alignedRect(parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight,
                                              Qt::AlignLeft | Qt::AlignTop, QSize(width, height),
                                              QRect(inner.left(), y, inner.width(), height)));
        y += height + m_stackSpacing;
    }
}

} // namespace tessary
