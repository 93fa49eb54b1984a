/*
 * Lays out one table as a grid of cell widgets or as a text form, and keeps both in step with the
 * table, its part, the text scale and the font. ensureBuilt makes the child widgets on first need,
 * even from const measuring calls, then rebuild matches the cells to the table. arrange picks the
 * form with the same gridFits test that heightForWidth measures by, so the height asked for
 * belongs to the form shown. Measured sizes are cached, so a change to cells, fonts or column
 * widths has to clear m_heights and m_idealWidth.
 */
#include "MarkdownTableView.h"

#include "MarkdownAccessibility.h"
#include "MarkdownRenderer.h"
#include "MarkdownTableCellView.h"
#include "MarkdownTableLayout.h"
#include "MarkdownTableTextForm.h"
#include "MarkdownTextDocument.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tessary {

namespace {

constexpr qreal tableCornerRadius = 6;
constexpr qreal cellHorizontalPadding = 8;
constexpr qreal cellVerticalPadding = 5;
// Counted in units of the body font's size, not in measured glyph widths.
constexpr qreal minimumColumnCharacters = 6;

// The grid's rounded outline, drawn over the cells and inside the grid's bounds; open above or
// below where another piece of the table goes on.
class GridBorder : public QWidget {
public:
    explicit GridBorder(QWidget *parent)
        : QWidget(parent)
    {
        // The border covers the whole grid, so clicks and selection drags have to pass through it
        // to the cells.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    void setOpen(bool above, bool below)
    {
        if (above == m_openAbove && below == m_openBelow)
            return;
        m_openAbove = above;
        m_openBelow = below;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (width() < 2 || height() < 2)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::Mid));
        pen.setWidthF(1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // An open side and its corners lie outside the widget.
        const qreal beyond = 2 * tableCornerRadius;
        // The 1-pixel pen is centred on the path, so a half-pixel inset keeps the whole stroke
        // inside the widget. An open side is moved 12 pixels out instead, beyond the reach of the
        // 5.5-pixel corners, which leaves straight side lines up to the edge.
        const QRectF inside =
            QRectF(rect()).adjusted(0.5, m_openAbove ? -beyond : 0.5, -0.5, m_openBelow ? beyond : -0.5);
        painter.drawRoundedRect(inside, tableCornerRadius - 0.5, tableCornerRadius - 0.5);
    }

private:
    bool m_openAbove = false;
    bool m_openBelow = false;
};

// Gives the horizontal part only; a column without an alignment is treated as leading.
Qt::Alignment textAlignment(MarkdownTable::Alignment alignment)
{
    switch (alignment) {
    case MarkdownTable::Alignment::center:
        return Qt::AlignHCenter;
    case MarkdownTable::Alignment::trailing:
        return Qt::AlignTrailing;
    case MarkdownTable::Alignment::none:
    case MarkdownTable::Alignment::leading:
        break;
    }
    return Qt::AlignLeading;
}

// Adds an "s" for every count but 1, so 0 gives "0 rows"; it suits only nouns with a regular
// plural.
QString plural(qsizetype count, const QString &noun)
{
    return QString::number(count) + u' ' + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

MarkdownTableView::MarkdownTableView(const MarkdownTable &table, double textScale, QWidget *parent)
    : QWidget(parent)
    , m_table(table)
    , m_textScale(textScale)
{
    MarkdownAccessibility::install();
    setObjectName(QStringLiteral("markdown-table"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(accessibilitySummary(m_table));
}

// The grid is a child widget, so QWidget deletes it along with the border and cells inside it.
MarkdownTableView::~MarkdownTableView() = default;

// Setting m_grid makes isBuilt true, so nested calls return at once. rebuild has to come last,
// because it uses the layout, the border and the text form.
void MarkdownTableView::ensureBuilt() const
{
    if (isBuilt())
        return;
    auto *self = const_cast<MarkdownTableView *>(this);
    self->m_grid = new QWidget(self);
    self->m_grid->setObjectName(QStringLiteral("markdown-table-grid"));
    // The cells show the text cursor through the grid.
    self->m_grid->setCursor(Qt::IBeamCursor);
    self->m_border = new GridBorder(m_grid);
    self->m_layout = new MarkdownTableLayout(int(m_table.columnCount()), minimumColumnWidth(m_textScale), m_grid);
    // A part set before the view was built was only stored, so its widths reach the layout here.
    self->m_layout->setIdealColumnWidths(m_part.idealColumnWidths);
    self->m_textForm = new MarkdownTableTextForm(&MarkdownTableView::textFormAccessibilityTexts, self);
    // Arranging shows the grid or the text form, once the view is placed or shown: a table is
    // measured before it is placed, and the text form is costly to lay out for nothing.
    self->m_textForm->hide();
    self->rebuild(nullptr);
}

QWidget *MarkdownTableView::grid() const
{
    ensureBuilt();
    return m_grid;
}

MarkdownTableLayout *MarkdownTableView::gridLayout() const
{
    ensureBuilt();
    return m_layout;
}

QList<MarkdownTableCellView *> MarkdownTableView::cellViews() const
{
    ensureBuilt();
    return m_cells;
}

MarkdownTableTextForm *MarkdownTableView::textForm() const
{
    ensureBuilt();
    return m_textForm;
}

void MarkdownTableView::setTable(const MarkdownTable &table)
{
    if (table == m_table)
        return;
    // The old table is kept so that rebuild can tell which cells differ from what they show.
    const MarkdownTable previous = std::exchange(m_table, table);
    if (isBuilt()) {
        rebuild(&previous);
    } else {
        setAccessibleName(accessibilitySummary(m_table));
        updateGeometry();
    }
}

void MarkdownTableView::setPart(const MarkdownTablePart &part)
{
    if (part == m_part)
        return;
    // `first` decides whether there is a header row and `last` whether the bottom row has a rule;
    // the rest of the part leaves the cells as they are.
    const bool sameRows = part.first == m_part.first && part.last == m_part.last;
    m_part = part;
    if (!isBuilt()) {
        updateGeometry();
        return;
    }
    m_layout->setIdealColumnWidths(m_part.idealColumnWidths);
    // Only new measures keep every cell; a new place changes which cells and rules show.
    if (sameRows) {
        m_heights.clear();
        m_idealWidth = -1;
        m_textForm->setTable(m_table, m_textScale, m_part);
        updateGeometry();
        if (m_arranged)
            arrange();
    } else {
        // No previous table is passed, so every cell is made anew: a header that comes or goes
        // shifts each cell's place in the list by a row.
        rebuild(nullptr);
    }
}

QList<qreal> MarkdownTableView::idealColumnWidths() const
{
    return gridLayout()->measuredIdealColumnWidths();
}

void MarkdownTableView::setTextScale(double textScale)
{
    // NaN never equals itself, so without the second test a repeated NaN scale would rebuild the
    // table on every call.
    if (textScale == m_textScale || (std::isnan(textScale) && std::isnan(m_textScale)))
        return;
    m_textScale = textScale;
    if (isBuilt())
        rebuild(nullptr);
    else
        updateGeometry();
}

qreal MarkdownTableView::minimumColumnWidth(double textScale)
{
    const double scale = MarkdownRenderer::clampedScale(textScale);
    return minimumColumnCharacters * MarkdownRenderer::bodyPointSize * scale + 2 * cellHorizontalPadding * scale;
}

qreal MarkdownTableView::horizontalCellPadding(double textScale)
{
    return cellHorizontalPadding * MarkdownRenderer::clampedScale(textScale);
}

qreal MarkdownTableView::verticalCellPadding(double textScale)
{
    return cellVerticalPadding * MarkdownRenderer::clampedScale(textScale);
}

// Row 0 is the header and row n is table.rows[n - 1]. With 3 columns, row 2, column 1 has id 7,
// and without the header the list starts at id 3, so an id is not a list index. A short row is
// filled up with empty texts, and texts beyond the column count are left out.
QList<MarkdownTableView::Cell> MarkdownTableView::cells(const MarkdownTable &table, bool header)
{
    const int columns = int(table.columnCount());
    QList<Cell> result;
    result.reserve((table.rows.size() + 1) * columns);
    auto appendRow = [&](int row, const QStringList &texts) {
        for (int column = 0; column < columns; ++column)
            result.append(Cell{row * columns + column, row, column, texts.value(column)});
    };
    if (header)
        appendRow(0, table.header);
    for (qsizetype row = 0; row < table.rows.size(); ++row)
        appendRow(int(row) + 1, table.rows[row]);
    return result;
}

QString MarkdownTableView::accessibilitySummary(const MarkdownTable &table)
{
    return QStringLiteral("Table, ") + plural(table.columnCount(), QStringLiteral("column")) + QStringLiteral(", ")
           + plural(table.rows.size(), QStringLiteral("row"));
}

// Under the header "Price", a cell "5" reads "Price, 5" and an empty one "Price, empty". Without a
// header text only the value is read.
QString MarkdownTableView::cellAccessibilityLabel(const MarkdownTable &table, int row, int column, const QString &text)
{
    const QString plain = MarkdownTable::plainCellText(text);
    if (row == 0)
        return plain;
    const QString value = plain.isEmpty() ? QStringLiteral("empty") : plain;
    const QString header = MarkdownTable::plainCellText(table.header.value(column));
    return header.isEmpty() ? value : header + QStringLiteral(", ") + value;
}

// Empty cells are passed over, so a row reads like "Name: Ann, Age: 5." and a row with nothing but
// empty cells gives no label.
QStringList MarkdownTableView::rowAccessibilityLabels(const MarkdownTable &table)
{
    QStringList headers;
    for (const QString &cell : table.header)
        headers.append(MarkdownTable::plainCellText(cell));
    QStringList labels;
    for (const QStringList &row : table.rows) {
        QStringList parts;
        for (qsizetype column = 0; column < table.columnCount(); ++column) {
            const QString value = MarkdownTable::plainCellText(row.value(column));
            if (value.isEmpty())
                continue;
            const QString header = headers.value(column);
            parts.append(header.isEmpty() ? value : header + QStringLiteral(": ") + value);
        }
        if (!parts.isEmpty())
            labels.append(parts.join(u", ") + u'.');
    }
    return labels;
}

QStringList MarkdownTableView::textFormAccessibilityTexts(const MarkdownTable &table)
{
    QStringList headers;
    for (const QString &cell : table.header)
        headers.append(MarkdownTable::plainCellText(cell));
    QStringList texts{QStringLiteral("Columns: ") + headers.join(u", ")};
    const QStringList rows = rowAccessibilityLabels(table);
    for (qsizetype i = 0; i < rows.size(); ++i)
        texts.append(tr("Row %1: %2").arg(QString::number(i + 1), rows[i]));
    return texts;
}

bool MarkdownTableView::gridFits(qreal width) const
{
    ensureBuilt();
    return m_layout->minimumWidthSum() <= width;
}

bool MarkdownTableView::isShowingGrid() const
{
    ensureBuilt();
    if (!m_arranged)
        const_cast<MarkdownTableView *>(this)->arrange();
    // isVisible would be false while a parent is hidden; isHidden tells only what arrange chose
    // for the grid itself.
    return !m_grid->isHidden();
}

// Passing null remakes every cell. A previous table may be given only if scale, font and part are
// unchanged, since kept cells are compared by text, header, alignments and rule alone.
void MarkdownTableView::rebuild(const MarkdownTable *previous)
{
    m_heights.clear();
    m_idealWidth = -1;
    const int columns = int(m_table.columnCount());
    const QList<Cell> cellList = cells(m_table, m_part.first);
    // A streamed table grows by rows: with the same columns each cell keeps its view, and only
    // the cells whose text changed are set up again.
    const bool sameColumns =
        previous && m_layout->columnCount() == columns && previous->alignments == m_table.alignments;
    // With equal columns a list index means the same row and column before and after. Going from 2
    // to 3 data rows under a header with 3 columns keeps 9 views and adds 3.
    const qsizetype kept = sameColumns ? std::min(m_cells.size(), cellList.size()) : 0;
    // Data cells are read with their column's header.
    const bool sameHeader = sameColumns && previous->header == m_table.header;
    // Layout items and m_cells share their order, so both shrink from the end. takeAt hands over
    // the item but not its widget, hence two deletes.
    while (m_cells.size() > kept) {
        delete m_layout->takeAt(int(m_cells.size()) - 1);
        delete m_cells.takeLast();
    }

    const double scale = MarkdownRenderer::clampedScale(m_textScale);
    const QFont headerFont = MarkdownTextDocument::font(
        MarkdownFont{MarkdownRenderer::bodyPointSize * scale, MarkdownFont::Weight::semibold}, font());
    const QFont bodyFont = MarkdownTextDocument::font(MarkdownFont{MarkdownRenderer::bodyPointSize * scale}, font());
    // Data cells inherit the body font from the grid, set before they are made, rather than each
    // resolving a font of its own.
    if (m_grid->font() != bodyFont)
        m_grid->setFont(bodyFont);
    for (qsizetype i = kept; i < cellList.size(); ++i) {
        auto *view = new MarkdownTableCellView(cellList[i].row, cellList[i].column, m_grid);
        m_cells.append(view);
        m_layout->addWidget(view);
    }
    // Set only now, because the comparison above needs the column count of the old cells.
    m_layout->setColumnCount(columns);
    m_layout->setMinimumColumnWidth(minimumColumnWidth(m_textScale));

    const qsizetype dataRows = m_table.rows.size();
    const auto textOf = [](const MarkdownTable &table, int row, int column) -> QString {
        return row == 0 ? table.header.value(column) : table.rows.value(row - 1).value(column);
    };
    // The last row of the table has no rule below it; a piece that another continues has one.
    const auto ruled = [this](int row, qsizetype rows) { return row < rows || !m_part.last; };
    for (qsizetype i = 0; i < cellList.size(); ++i) {
        const Cell &cell = cellList[i];
        // When a last piece grows from 2 to 3 data rows, row 2 gains a rule, so its cells are set
        // up again although their text is the same.
        if (i < kept && sameHeader && textOf(*previous, cell.row, cell.column) == cell.text
            && ruled(cell.row, previous->rows.size()) == ruled(cell.row, dataRows))
            continue;
        MarkdownTableCellView *view = m_cells[i];
        // Each change re-lays out the cell's text, so only real changes are applied.
        const QFont &cellFont = cell.row == 0 ? headerFont : bodyFont;
        if (view->font() != cellFont)
            view->setFont(cellFont);
        view->setPadding(horizontalCellPadding(m_textScale), verticalCellPadding(m_textScale));
        // The table has to hold an alignment for each column.
        view->setAlignment(textAlignment(m_table.alignments[cell.column]) | Qt::AlignVCenter);
        view->setText(MarkdownRenderer::inlineAttributedString(cell.text, m_textScale));
        view->setBottomRule(ruled(cell.row, dataRows));
        view->setAccessibleName(cellAccessibilityLabel(m_table, cell.row, cell.column, cell.text));
    }
    // Newly made cells are stacked above their older siblings and would cover the outline.
    m_border->raise();
    // The cast holds because ensureBuilt, the one place that sets m_border, makes a GridBorder.
    static_cast<GridBorder *>(m_border)->setOpen(!m_part.first, !m_part.last);
    m_textForm->setTable(m_table, m_textScale, m_part);
    setAccessibleName(accessibilitySummary(m_table));
    updateGeometry();
    // The view may keep its size, and then no resize event would place the new cells.
    if (m_arranged)
        arrange();
}

// Callers make sure the view is built first. From the first call on, m_arranged lets later changes
// arrange again at once.
void MarkdownTableView::arrange()
{
    m_arranged = true;
    const int available = width();
    const bool showGrid = gridFits(available);
    m_grid->setVisible(showGrid);
    m_textForm->setVisible(!showGrid);
    if (showGrid) {
        const QSizeF size = m_layout->sizeThatFits(qreal(available));
        // Sizes are rounded up so that a fraction of a pixel is not cut off: 212.4 becomes 213,
        // unless only 212 are available.
        const QRect frame(0, 0, qMin(available, int(std::ceil(size.width()))), int(std::ceil(size.height())));
        // The grid is sized first, since the border and the layout take their geometry from its
        // new rect. The border is not in the layout and has to be placed by hand.
        m_grid->setGeometry(frame);
        m_border->setGeometry(m_grid->rect());
        m_layout->setGeometry(m_grid->rect());
    } else {
        m_textForm->setGeometry(0, 0, available, m_textForm->heightForWidth(available));
    }
}

int MarkdownTableView::heightForWidth(int width) const
{
    // Asked again for every change around the table while a reply streams; measured once per width.
    if (const auto cached = m_heights.constFind(width); cached != m_heights.cend())
        return *cached;
    const int height = gridFits(width) ? int(std::ceil(m_layout->sizeThatFits(qreal(width)).height()))
                                       : m_textForm->heightForWidth(width);
    // Keeps at most nine widths, so dragging a window edge through many widths does not grow the
    // cache without end.
    if (m_heights.size() > 8)
        m_heights.clear();
    m_heights.insert(width, height);
    return height;
}

QSize MarkdownTableView::sizeHint() const
{
    ensureBuilt();
    // -1 marks the ideal width as not yet measured.
    if (m_idealWidth < 0)
        m_idealWidth = int(std::ceil(m_layout->idealWidthSum()));
    return QSize(m_idealWidth, heightForWidth(m_idealWidth));
}

// Lets a parent make the view narrower than the grid's minimum, where the text form takes over.
QSize MarkdownTableView::minimumSizeHint() const
{
    return QSize(0, 0);
}

void MarkdownTableView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isBuilt())
        arrange();
}

void MarkdownTableView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Covers a view built after its last resize, which has not been arranged yet.
    if (isBuilt() && !m_arranged)
        arrange();
}

void MarkdownTableView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Header and body fonts are derived from this widget's font. rebuild sets fonts on child
    // widgets only, so it does not trigger this event again.
    if (event->type() == QEvent::FontChange && isBuilt())
        rebuild(nullptr);
}

} // namespace tessary
