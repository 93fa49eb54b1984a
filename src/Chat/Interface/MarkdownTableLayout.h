#pragma once

#include <QLayout>
#include <QList>
#include <QSizeF>

#include <functional>
#include <optional>

namespace tessary {

// Lays out the cells of a table row by row (item i in column i modulo the column count) and
// shares the offered width between the columns: every column gets its ideal width when they all
// fit; otherwise each starts at its minimum and the spare width goes first to the columns that
// need the least to reach their ideal. Rows are as high as their tallest cell at the column
// widths. No spacing between cells; nothing is cached between passes.
class MarkdownTableLayout : public QLayout {
    Q_OBJECT

public:
    MarkdownTableLayout(int columnCount, qreal minimumColumnWidth, QWidget *parent = nullptr);
    ~MarkdownTableLayout() override;

    int columnCount() const { return m_columnCount; }
    qreal minimumColumnWidth() const { return m_minimumColumnWidth; }
    void setColumnCount(int count);
    void setMinimumColumnWidth(qreal width);
    // Ideal column widths measured elsewhere, used in place of the items' own (for the rows of
    // a table shown over several grids, which line up as one); empty measures the items.
    void setIdealColumnWidths(QList<qreal> widths);

    // Per column, the largest ideal width (rounded up) of its items.
    static QList<qreal> idealColumnWidths(const QList<qreal> &itemIdealWidths, int columnCount);
    // Column widths for `available` points, or nothing when the minimums do not fit.
    static std::optional<QList<qreal>> fitColumnWidths(const QList<qreal> &ideal, const QList<qreal> &minimum,
                                                       qreal available);
    // Per row, the largest height (rounded up) of its items at their column's width.
    static QList<qreal> rowHeights(qsizetype itemCount, const QList<qreal> &columnWidths,
                                   const std::function<qreal(qsizetype item, qreal width)> &heightForWidth);

    // The given ideal column widths, or else the items' own.
    QList<qreal> idealColumnWidths() const;
    // The items' own, whatever is given.
    QList<qreal> measuredIdealColumnWidths() const;
    QList<qreal> minimumColumnWidths() const;
    // The column widths for a proposed width; no width asks for the minimums.
    QList<qreal> columnWidths(std::optional<qreal> proposedWidth) const;
    QSizeF sizeThatFits(std::optional<qreal> proposedWidth) const;
    // The grid's ideal width: the sum of the minimum column widths.
    qreal minimumWidthSum() const;
    qreal idealWidthSum() const;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect &rect) override;

private:
    qreal itemIdealWidth(qsizetype index) const;
    qreal itemHeight(qsizetype index, qreal width) const;

    QList<QLayoutItem *> m_items;
    int m_columnCount;
    qreal m_minimumColumnWidth;
    QList<qreal> m_givenIdealWidths;
};

} // namespace tessary
