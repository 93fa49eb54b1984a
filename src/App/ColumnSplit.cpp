/*
 * Lays out two columns around a divider, fixing the width of one and letting the other stretch.
 * Drags, steps and requested widths all go through setConstrainedWidth, which clamps, stores and
 * calls relayout. Until one of them happens, the preferred width applies. The constrained edge
 * decides which column is fixed and which way a drag counts.
 */
#include "ColumnSplit.h"

#include "ResizeHandle.h"

#include <QBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessary {

ColumnSplit::ColumnSplit(ColumnSplitEdge constrainedEdge, double preferredWidth, double lower, double upper,
                         double flexibleMinimum, const QString &dividerLabel, QWidget *leading, QWidget *trailing,
                         QWidget *parent)
    : QWidget(parent)
    , m_edge(constrainedEdge)
    , m_preferredWidth(preferredWidth)
    , m_lower(lower)
    , m_upper(upper)
    , m_flexibleMinimum(flexibleMinimum)
    , m_leading(leading)
    , m_trailing(trailing)
    , m_divider(new ResizeHandle(dividerLabel, this))
{
    m_divider->setToolTip(dividerLabel);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stretch 0 for the constrained column and 1 for the other sends all spare width to the
    // flexible one.
    layout->addWidget(m_leading, m_edge == ColumnSplitEdge::leading ? 0 : 1);
    layout->addWidget(m_divider);
    layout->addWidget(m_trailing, m_edge == ColumnSplitEdge::trailing ? 0 : 1);

    connect(m_divider, &ResizeHandle::dragChanged, this, &ColumnSplit::dragChanged);
    connect(m_divider, &ResizeHandle::dragEnded, this, &ColumnSplit::dragEnded);
    connect(m_divider, &ResizeHandle::incrementRequested, this, &ColumnSplit::increment);
    connect(m_divider, &ResizeHandle::decrementRequested, this, &ColumnSplit::decrement);
    connect(m_divider, &ResizeHandle::widthRequested, this, [this](double width) { setConstrainedWidth(width); });
    relayout();
}

double ColumnSplit::clamped(double width) const
{
    // The upper bound is applied last, so it wins if the two bounds ever cross.
    return std::min(width <= m_lower ? m_lower : width, m_upper);
}

double ColumnSplit::effectiveWidth() const
{
    // The preferred width is clamped here as well: with bounds 200 to 400, a preferred 500 is laid
    // out as 400.
    return clamped(m_constrainedWidth.value_or(m_preferredWidth));
}

QWidget *ColumnSplit::constrainedColumn() const
{
    return m_edge == ColumnSplitEdge::leading ? m_leading : m_trailing;
}

QWidget *ColumnSplit::flexibleColumn() const
{
    return m_edge == ColumnSplitEdge::leading ? m_trailing : m_leading;
}

void ColumnSplit::dragChanged(double translation)
{
    if (!m_dragOrigin)
        m_dragOrigin = effectiveWidth();
    // Always measured from the width at the drag's start, so going past a bound and coming
    // back accumulates no overshoot.
    const double proposed =
        m_edge == ColumnSplitEdge::leading ? *m_dragOrigin + translation : *m_dragOrigin - translation;
    // From 300, a move of 40 to the right proposes 340 for a leading column and 260 for a trailing
    // one, which shrinks as the divider nears it.
    setConstrainedWidth(proposed);
}

void ColumnSplit::dragEnded()
{
    m_dragOrigin.reset();
}

void ColumnSplit::increment()
{
    setConstrainedWidth(effectiveWidth() + accessibilityStep);
}

void ColumnSplit::decrement()
{
    setConstrainedWidth(effectiveWidth() - accessibilityStep);
}

void ColumnSplit::setConstrainedWidth(double width)
{
    // Storing the clamped value means a step back from a bound takes effect at once: at an upper
    // bound of 400, increment stays at 400 and decrement then gives 380.
    m_constrainedWidth = clamped(width);
    relayout();
}

void ColumnSplit::relayout()
{
    const double width = effectiveWidth();
    constrainedColumn()->setFixedWidth(int(std::lround(width)));
    QWidget *flexible = flexibleColumn();
    // Rounded up so that whole pixels never undercut the minimum: 300.2 becomes 301.
    flexible->setMinimumWidth(int(std::ceil(m_flexibleMinimum)));
    // Qt's largest widget size means no upper limit, so this column can take whatever is left.
    flexible->setMaximumWidth(QWIDGETSIZE_MAX);
    // The divider is told the exact width with its bounds, not the rounded pixels.
    m_divider->setWidthValue(width, m_lower, m_upper);
}

} // namespace tessary
