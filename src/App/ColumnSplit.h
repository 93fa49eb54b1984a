#pragma once

#include "ColumnSplitEdge.h"

#include <QWidget>

#include <optional>

namespace tessary {

class ResizeHandle;

// The resizable two-column layout of the workspaces. The constrained column's width is set
// by dragging the divider (or adjusting it in steps of 20 with assistive technologies) and
// always stays within `lower`...`upper`; the other column takes the rest and never gets
// narrower than `flexibleMinimum`. When the space is too narrow for both, neither gives way.
// The width is view state only: nothing is stored.
class ColumnSplit final : public QWidget {
    Q_OBJECT

public:
    static constexpr double accessibilityStep = 20;

    // Takes ownership of both columns.
    ColumnSplit(ColumnSplitEdge constrainedEdge, double preferredWidth, double lower, double upper,
                double flexibleMinimum, const QString &dividerLabel, QWidget *leading, QWidget *trailing,
                QWidget *parent = nullptr);

    ColumnSplitEdge constrainedEdge() const { return m_edge; }
    // The width laid out: the last set width, or the preferred one, within the range.
    double effectiveWidth() const;
    ResizeHandle *divider() const { return m_divider; }
    QWidget *constrainedColumn() const;
    QWidget *flexibleColumn() const;

    // The divider's gestures; public so the owner's tests can drive them.
    void dragChanged(double translation);
    void dragEnded();
    void increment();
    void decrement();

private:
    double clamped(double width) const;
    void setConstrainedWidth(double width);
    void relayout();

    ColumnSplitEdge m_edge;
    double m_preferredWidth;
    double m_lower;
    double m_upper;
    double m_flexibleMinimum;
    QWidget *m_leading;
    QWidget *m_trailing;
    ResizeHandle *m_divider;
    std::optional<double> m_constrainedWidth;
    std::optional<double> m_dragOrigin;
};

} // namespace tessary
