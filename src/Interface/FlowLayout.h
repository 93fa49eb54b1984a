#pragma once

#include <QLayout>

namespace tessary {

// Items left to right at their preferred sizes, wrapping onto a new line where the width ends,
// so a row of buttons stays whole at any text size and window width.
class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int horizontalSpacing = 8, int verticalSpacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;
    // Where each line sits across the width: left (the default), centred or right.
    void setLineAlignment(Qt::Alignment alignment) { m_lineAlignment = alignment & Qt::AlignHorizontal_Mask; }

private:
    // Places the items (or only measures them) in `rect`; the height used.
    int arrange(const QRect &rect, bool place) const;

    QList<QLayoutItem *> m_items;
    int m_horizontalSpacing;
    int m_verticalSpacing;
    Qt::Alignment m_lineAlignment = Qt::AlignLeft;
};

} // namespace tessary
