#pragma once

#include <QLayout>

#include <functional>

namespace tessary {

// Two items on one line when both fit at their preferred widths, the lead at the leading edge
// and the trail at the trailing one; otherwise the lead above the trail, both at the leading
// edge. A narrow sidebar or a large text size thus wraps a label-and-button row instead of
// clipping it.
class FittingRowLayout final : public QLayout {
public:
    // `lineSpacing` between the two items on one line, `stackSpacing` between the two lines.
    FittingRowLayout(QWidget *lead, QWidget *trail, int lineSpacing, int stackSpacing, QWidget *parent = nullptr);
    ~FittingRowLayout() override;

    // Told whenever the arrangement changes, before the items are placed.
    void setArrangementChanged(std::function<void(bool twoLines)> changed);
    bool isTwoLines() const { return m_twoLines; }
    // The width below which the items go on two lines.
    int oneLineWidth() const;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    // Visible items only; a hidden trail leaves the lead alone.
    QList<QLayoutItem *> shown() const;
    bool fitsOnOneLine(int width) const;

    QList<QLayoutItem *> m_items;
    int m_lineSpacing;
    int m_stackSpacing;
    bool m_twoLines = false;
    std::function<void(bool)> m_changed;
};

} // namespace tessary
