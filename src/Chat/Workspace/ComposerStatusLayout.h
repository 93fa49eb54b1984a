#pragma once

#include <QLayout>
#include <QList>

namespace tessary {

// The first of two arrangements that fits the width: a row of the items at their natural
// widths (the last one pushed to the trailing edge), or, when the row does not fit, a column
// of them left-aligned, each as wide as the column, 6 apart. Hidden items take no room.
class ComposerStatusLayout : public QLayout {
    Q_OBJECT

public:
    static constexpr int rowSpacing = 8;
    static constexpr int columnSpacing = 6;

    explicit ComposerStatusLayout(QWidget *parent = nullptr);
    ~ComposerStatusLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;

    // The width the row needs: every shown item at its natural width, with the spacing.
    int rowWidth() const;
    // Whether `width` (the layout's own, margins included) takes the row.
    bool fitsRow(int width) const;
    // The arrangement chosen at the last geometry.
    bool isRow() const { return m_isRow; }

private:
    QList<QLayoutItem *> shownItems() const;
    int columnHeight(int innerWidth) const;

    QList<QLayoutItem *> m_items;
    bool m_isRow = true;
};

} // namespace tessary
