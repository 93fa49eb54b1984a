#pragma once

#include "MarkdownTable.h"
#include "MarkdownTablePart.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tessary {

class MarkdownTableCellView;
class MarkdownTableLayout;
class MarkdownTableTextForm;

// Shows one table of a reply in the first of two forms that fits the width: a grid of
// selectable cells whose columns share the width (shown whenever every column can have its
// minimum width), else the table's monospaced text scrolling sideways. The whole table is one
// accessible group named by its summary ("Table, 3 columns, 1 row"). Its cells are made when it
// is first measured or asked for them, so a long reply's tables far from view cost little, and
// it chooses between grid and text form when it is first placed or shown.
class MarkdownTableView : public QWidget {
    Q_OBJECT

public:
    struct Cell {
        int id = 0;
        int row = 0;
        int column = 0;
        QString text;
        bool operator==(const Cell &) const = default;
    };

    explicit MarkdownTableView(const MarkdownTable &table, double textScale = 1, QWidget *parent = nullptr);
    ~MarkdownTableView() override;

    const MarkdownTable &table() const { return m_table; }
    double textScale() const { return m_textScale; }
    // Rebuilds for a new table; cells are reused when the shape stays the same.
    void setTable(const MarkdownTable &table);
    // For a piece of a table shown over several views: its place and the first piece's
    // measures. A part that is not the first shows no header; the table it holds still has
    // one, which its cells are read with.
    const MarkdownTablePart &part() const { return m_part; }
    void setPart(const MarkdownTablePart &part);
    // The ideal width of each column of its own cells, whatever measures its part gives.
    QList<qreal> idealColumnWidths() const;
    void setTextScale(double textScale);

    // 6 × the scaled 13-point body size + 2 × the scaled 8-point cell padding.
    static qreal minimumColumnWidth(double textScale);
    static qreal horizontalCellPadding(double textScale);
    static qreal verticalCellPadding(double textScale);

    // The header then the data rows, left to right; id = row × column count + column. Without
    // `header` the data rows only, numbered as with it.
    static QList<Cell> cells(const MarkdownTable &table, bool header = true);
    static QString accessibilitySummary(const MarkdownTable &table);
    static QStringList rowAccessibilityLabels(const MarkdownTable &table);
    static QString cellAccessibilityLabel(const MarkdownTable &table, int row, int column, const QString &text);
    // What assistive technology reads for the text form: "Columns: …" then "Row n: …" per row.
    static QStringList textFormAccessibilityTexts(const MarkdownTable &table);

    bool isShowingGrid() const;
    // Whether its cells and text form are made yet.
    bool isBuilt() const { return m_grid != nullptr; }
    QWidget *grid() const;
    MarkdownTableLayout *gridLayout() const;
    QList<MarkdownTableCellView *> cellViews() const;
    MarkdownTableTextForm *textForm() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool gridFits(qreal width) const;
    void ensureBuilt() const;
    // Sets the cells up for the table; `previous`, the table they show, keeps what did not change.
    void rebuild(const MarkdownTable *previous);
    void arrange();

    MarkdownTable m_table;
    double m_textScale;
    MarkdownTablePart m_part;
    QWidget *m_grid = nullptr;
    QWidget *m_border = nullptr;
    MarkdownTableLayout *m_layout = nullptr;
    QList<MarkdownTableCellView *> m_cells;
    MarkdownTableTextForm *m_textForm = nullptr;
    // Sizes for the current cells, fonts and scale.
    mutable QHash<int, int> m_heights;
    mutable int m_idealWidth = -1;
    bool m_arranged = false;
};

} // namespace tessary
