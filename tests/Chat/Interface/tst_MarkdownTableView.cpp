/*
 * Checks a table widget that shows a Markdown table as a grid of cell views or, when the columns'
 * minimum widths do not fit, as monospaced text in a scroll area. Some tests compare static
 * helpers with fixed results; the others build a view, mostly on the table from sampleTable(),
 * then resize, update or query it. Qt Test runs the private slots one by one and feeds the rows of
 * a slot ending in _data to the slot of the same name without that ending. Views are local to
 * their test, so the tests share no state.
 */
#include "MarkdownTableCellView.h"
#include "MarkdownTableLayout.h"
#include "MarkdownTableTextForm.h"
#include "MarkdownTableView.h"

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace tessary;
using namespace Qt::StringLiterals;
using Alignment = MarkdownTable::Alignment;

namespace {

// Covers the special cases in one table: markup in a header, an empty third header, a data row
// with no text and a single empty cell beside filled ones. With the header as row 0, a cell's
// index in the view is row × 3 + column, so index 6 is row 2, column 0, an empty cell. Tests
// depend on these positions.
MarkdownTable sampleTable()
{
    return MarkdownTable({Alignment::none, Alignment::center, Alignment::trailing},
                         {u"Name"_s, u"**Notes**"_s, QString()},
                         {{u"apple"_s, u"a long description that wants far more than its minimum width"_s, u"3"_s},
                          {QString(), QString(), QString()},
                          {u"kiwi"_s, QString(), u"12"_s}});
}

// Records vertical wheel turns that reach it from a child.
class WheelRecorder : public QWidget {
public:
    int wheels = 0;

protected:
    // Counts a wheel event of whatever direction; accepting it ends its way up the parents.
    void wheelEvent(QWheelEvent *event) override
    {
        ++wheels;
        event->accept();
    }
};

} // namespace

class MarkdownTableViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scaledLengths_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<qreal>("minimumColumn");
        QTest::addColumn<qreal>("horizontal");
        QTest::addColumn<qreal>("vertical");

        // Lengths are the scale-1 values times the scale, with the scale held between 0.85 and
        // 2.5: 94 × 0.85 = 79.9 and 94 × 2.5 = 235. So 0.5 gives the lengths of 0.85, 4.0 those of
        // 2.5, and a scale that is not a number counts as 1.
        QTest::newRow("1") << 1.0 << qreal(94) << qreal(8) << qreal(5);
        QTest::newRow("0.85") << 0.85 << qreal(79.9) << qreal(6.8) << qreal(4.25);
        QTest::newRow("below the range") << 0.5 << qreal(79.9) << qreal(6.8) << qreal(4.25);
        QTest::newRow("2.5") << 2.5 << qreal(235) << qreal(20) << qreal(12.5);
        QTest::newRow("above the range") << 4.0 << qreal(235) << qreal(20) << qreal(12.5);
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << qreal(94) << qreal(8) << qreal(5);
    }

    void scaledLengths()
    {
        QFETCH(double, scale);
        QFETCH(qreal, minimumColumn);
        QFETCH(qreal, horizontal);
        QFETCH(qreal, vertical);
        // Compared with a relative tolerance, as products such as 94 × 0.85 have no exact binary
        // value.
        QVERIFY(qFuzzyCompare(MarkdownTableView::minimumColumnWidth(scale), minimumColumn));
        QVERIFY(qFuzzyCompare(MarkdownTableView::horizontalCellPadding(scale), horizontal));
        QVERIFY(qFuzzyCompare(MarkdownTableView::verticalCellPadding(scale), vertical));

        // The constructor gets the raw scale, out of range or not a number as it may be, so the
        // view must bring it into range just as the static helpers do.
        MarkdownTableView view(sampleTable(), scale);
        QVERIFY(qFuzzyCompare(view.gridLayout()->minimumColumnWidth(), minimumColumn));
        QVERIFY(qFuzzyCompare(view.cellViews().first()->horizontalPadding(), horizontal));
        QVERIFY(qFuzzyCompare(view.cellViews().first()->verticalPadding(), vertical));
    }

    void cellsAreListedRowByRow()
    {
        const MarkdownTable table({Alignment::none, Alignment::none}, {u"a"_s, u"b"_s}, {{u"1"_s, u"2"_s}});
        // A cell holds its running index, row, column and source text. The header is row 0 and
        // data rows start at 1, so with two columns the index is row × 2 + column: row 1, column 1
        // has index 3.
        const QList<MarkdownTableView::Cell> expected{
            {0, 0, 0, u"a"_s}, {1, 0, 1, u"b"_s}, {2, 1, 0, u"1"_s}, {3, 1, 1, u"2"_s}};
        QCOMPARE(MarkdownTableView::cells(table), expected);
    }

    void accessibilitySummary_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("summary");

        // The singular is for exactly 1; a count of 0 takes the plural, as in the header-only
        // case.
        QTest::newRow("3 by 1") << 3 << 1 << u"Table, 3 columns, 1 row"_s;
        QTest::newRow("1 by 2") << 1 << 2 << u"Table, 1 column, 2 rows"_s;
        QTest::newRow("header only") << 2 << 0 << u"Table, 2 columns, 0 rows"_s;
    }

    void accessibilitySummary()
    {
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(QString, summary);
        // The header and the rows hold no texts, so the column count has to come from the
        // alignments.
        const MarkdownTable table(QList<Alignment>(columns, Alignment::none), {}, QList<QStringList>(rows));
        QCOMPARE(MarkdownTableView::accessibilitySummary(table), summary);
    }

    void cellAccessibilityLabel_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("label");

        // A data cell is read as its header's plain text, a comma and its own text. An empty
        // header drops the prefix, and an empty data cell is read as "empty" so that it isn't
        // silent; an empty header cell stays without a label.
        QTest::newRow("header cell plain text") << 0 << 1 << u"Notes"_s;
        QTest::newRow("empty header cell") << 0 << 2 << QString();
        QTest::newRow("data under header") << 1 << 0 << u"Name, apple"_s;
        QTest::newRow("data under empty header") << 1 << 2 << u"3"_s;
        QTest::newRow("empty data under header") << 2 << 0 << u"Name, empty"_s;
        QTest::newRow("empty data under empty header") << 2 << 2 << u"empty"_s;
    }

    void cellAccessibilityLabel()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, label);
        const MarkdownTable table = sampleTable();
        // Row 0 is the header, so data row n is found at rows[n - 1].
        const QString text = row == 0 ? table.header[column] : table.rows[row - 1][column];
        QCOMPARE(MarkdownTableView::cellAccessibilityLabel(table, row, column, text), label);
    }

    void rowTextsSkipEmptyRows()
    {
        // The second data row has no text and gets no label. In the kiwi row the empty Notes cell
        // is left out, and 12 stands alone because its column has no header.
        const MarkdownTable table = sampleTable();
        QCOMPARE(
            MarkdownTableView::rowAccessibilityLabels(table),
            (QStringList{u"Name: apple, Notes: a long description that wants far more than its minimum width, 3."_s,
                         u"Name: kiwi, 12."_s}));
        // Rows are numbered after the empty ones are dropped: kiwi is the third data row but is
        // read as Row 2. The line of column names keeps the empty third header, hence the comma
        // and space at its end.
        QCOMPARE(MarkdownTableView::textFormAccessibilityTexts(table),
                 (QStringList{u"Columns: Name, Notes, "_s,
                              u"Row 1: Name: apple, Notes: a long description that wants far more than its minimum "
                              "width, 3."_s,
                              u"Row 2: Name: kiwi, 12."_s}));
        // A label holding "%1" stays as written.
        const MarkdownTable percent({Alignment::none}, {u"h"_s}, {{u"%1 %2"_s}});
        // If the label were put in with one QString::arg() and another call followed, the second
        // would take the label's own "%1" for a placeholder.
        QCOMPARE(MarkdownTableView::textFormAccessibilityTexts(percent).last(), u"Row 1: h: %1 %2."_s);
    }

    void choosesGridExactlyWhenMinimumsFit()
    {
        MarkdownTableView view(sampleTable());
        // Shown first, because isVisible() is true for a child only while its parents are shown,
        // and a hidden widget gets its resize event only once it is shown.
        view.show();
        const qreal minimumSum = view.gridLayout()->minimumWidthSum();
        QVERIFY(minimumSum > 0);

        // Widget widths are whole pixels, so the minimum is rounded up: a sum of 250.4 would need
        // 251 pixels for the grid, and 250, one less, must already switch to the text.
        view.resize(int(std::ceil(minimumSum)), 100);
        QVERIFY(view.isShowingGrid());
        QVERIFY(view.grid()->isVisible());
        QVERIFY(!view.textForm()->isVisible());
        QCOMPARE(view.heightForWidth(view.width()), view.grid()->height());

        view.resize(int(std::ceil(minimumSum)) - 1, 100);
        QVERIFY(!view.isShowingGrid());
        QVERIFY(view.textForm()->isVisible());
        QCOMPARE(view.textForm()->width(), view.width());
        // The text may be wider than the view, so scrolling sideways must remain possible.
        QVERIFY(view.textForm()->scrollArea()->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff);
        QCOMPARE(view.heightForWidth(view.width()), view.textForm()->heightForWidth(view.width()));
    }

    void wideGridUsesIdealWidthsOnly()
    {
        MarkdownTableView view(sampleTable());
        view.show();
        const QList<qreal> ideal = view.gridLayout()->idealColumnWidths();
        const int idealSum = int(std::ceil(view.gridLayout()->idealWidthSum()));
        // The 200 pixels to spare must stay unused at the side, not be shared out among the
        // columns.
        view.resize(idealSum + 200, 100);
        QVERIFY(view.isShowingGrid());
        QCOMPARE(view.grid()->width(), idealSum);
        const QList<MarkdownTableCellView *> cells = view.cellViews();
        // Indexes 0 to 2 are the header cells, one for each column.
        for (int column = 0; column < 3; ++column)
            QCOMPARE(cells[column]->width(), int(ideal[column]));
        QCOMPARE(view.sizeHint().width(), idealSum);
    }

    void cellsCarryFontsRulesAndAlignment()
    {
        MarkdownTableView view(sampleTable(), 1.0);
        const QList<MarkdownTableCellView *> cells = view.cellViews();
        // Three columns times four rows, the header included.
        QCOMPARE(cells.size(), 12);
        QCOMPARE(cells[0]->font().weight(), QFont::DemiBold);
        QCOMPARE(cells[0]->font().pixelSize(), 13);
        // Index 3 is row 1, column 0, the first data cell, which does not take the header's
        // heavier weight.
        QCOMPARE(cells[3]->font().weight(), QFont::Normal);
        QCOMPARE(cells[1]->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QCOMPARE(cells[2]->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignTrailing);
        QVERIFY(cells[0]->alignment() & Qt::AlignVCenter);
        // Rules under the header and every data row but the last.
        for (MarkdownTableCellView *cell : cells)
            QCOMPARE(cell->hasBottomRule(), cell->row() < 3);
        QCOMPARE(cells[1]->plainText(), u"Notes"_s);

        MarkdownTableView headerOnly(MarkdownTable({Alignment::none}, {u"h"_s}, {}));
        // With no data rows the header is itself the last row, so it has no rule under it.
        QVERIFY(!headerOnly.cellViews().first()->hasBottomRule());
    }

    void accessibleInterfaces()
    {
        MarkdownTableView view(sampleTable());
        view.show();
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(table);
        QCOMPARE(table->text(QAccessible::Name), u"Table, 3 columns, 3 rows"_s);

        const QList<MarkdownTableCellView *> cells = view.cellViews();
        QAccessibleInterface *header = QAccessible::queryAccessibleInterface(cells[0]);
        QCOMPARE(header->role(), QAccessible::ColumnHeader);
        QCOMPARE(header->text(QAccessible::Name), u"Name"_s);
        // Index 6 lies in the row without text, so the name must fall back to "empty" after the
        // header.
        QAccessibleInterface *data = QAccessible::queryAccessibleInterface(cells[6]);
        QCOMPARE(data->role(), QAccessible::StaticText);
        QCOMPARE(data->text(QAccessible::Name), u"Name, empty"_s);

        QAccessibleInterface *textForm = QAccessible::queryAccessibleInterface(view.textForm());
        // One child for the column names and one for each of the two data rows that have text.
        QCOMPARE(textForm->childCount(), 3);
        QCOMPARE(textForm->child(0)->text(QAccessible::Name), u"Columns: Name, Notes, "_s);
        QCOMPARE(textForm->child(2)->text(QAccessible::Name), u"Row 2: Name: kiwi, 12."_s);
        // An interface handed out by child() must be found again by its parent, or a screen reader
        // could not tell where it is.
        QCOMPARE(textForm->indexOfChild(textForm->child(1)), 1);
        QCOMPARE(textForm->child(3), nullptr);
    }

    void textFormShowsMonospacedText()
    {
        MarkdownTableView view(sampleTable(), 2.0);
        MarkdownTextView *text = view.textForm()->textView();
        QCOMPARE(text->plainText(), MarkdownTable::monospacedText(sampleTable()));
        // The size follows the scale, 13 × 2 = 26, but the padding below stays at 8, where a grid
        // cell at scale 2 would have 16.
        QCOMPARE(text->font().pixelSize(), 26);
        QVERIFY(text->font().fixedPitch());
        QCOMPARE(text->horizontalPadding(), qreal(8));
    }

    void verticalWheelReachesTheTranscript()
    {
        WheelRecorder transcript;
        // Owned by the recorder, which deletes it at the end of the test.
        auto *view = new MarkdownTableView(sampleTable(), 1.0, &transcript);
        // At 120 pixels the three columns do not fit, which puts the view in its text form with a
        // scroll area to turn the wheel over.
        transcript.resize(120, 400);
        view->setGeometry(0, 0, 120, 300);
        transcript.show();
        QVERIFY(!view->isShowingGrid());
        QWidget *viewport = view->textForm()->scrollArea()->viewport();
        const QPointF inside(10, 10);
        QWheelEvent vertical(inside, viewport->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
        // As from the window system: only such wheel events travel up to the parents.
        QSpontaneKeyEvent::setSpontaneous(&vertical);
        // Calls notify() itself because sendEvent() would clear the spontaneous flag just set.
        QApplication::instance()->notify(viewport, &vertical);
        QCOMPARE(transcript.wheels, 1);

        QWheelEvent horizontal(inside, viewport->mapToGlobal(inside), QPoint(), QPoint(-120, 0), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&horizontal);
        QApplication::instance()->notify(viewport, &horizontal);
        // The sideways turn is used up by the scroll area: its bar moves and the recorder still
        // has just the one vertical turn.
        QCOMPARE(transcript.wheels, 1);
        QVERIFY(view->textForm()->scrollArea()->horizontalScrollBar()->value() > 0);
    }

    void updatingKeepsCellsOfTheSameShape()
    {
        MarkdownTableView view(sampleTable());
        const QList<MarkdownTableCellView *> before = view.cellViews();
        MarkdownTable changed = sampleTable();
        // Data row index 2 is table row 3, so this cell has index 3 × 3 + 1 = 10 in the view.
        changed.rows[2][1] = u"*now filled*"_s;
        view.setTable(changed);
        // Compares pointers: an update of the same shape must reuse the cell widgets, not build
        // equal ones.
        QCOMPARE(view.cellViews(), before);
        QCOMPARE(view.cellViews()[10]->plainText(), u"now filled"_s);
        QCOMPARE(view.cellViews()[10]->accessibleName(), u"Notes, now filled"_s);

        // Another row changes the shape, so the cell count must follow: 5 rows × 3 columns = 15.
        changed.rows.append({u"x"_s, u"y"_s, u"z"_s});
        view.setTable(changed);
        QCOMPARE(view.cellViews().size(), 15);
        QCOMPARE(view.accessibleName(), u"Table, 3 columns, 4 rows"_s);
    }

    // Cells are measured in one document shared by all of them: each must measure exactly as a
    // view with a document of its own, whichever cell was measured before it.
    void cellsMeasureAsTheirOwnDocumentWould()
    {
        MarkdownTableView view(sampleTable());
        MarkdownTable changed = sampleTable();
        changed.rows[0][0] = u"a [link](https://example.com) and **bold** words that wrap"_s;
        // Both tables have the same shape, so the second one reaches cells that have been measured
        // with the first one's text and must forget those sizes.
        for (const MarkdownTable &table : {sampleTable(), changed}) {
            view.setTable(table);
            const QList<MarkdownTableCellView *> cells = view.cellViews();
            std::vector<std::unique_ptr<MarkdownTextView>> own;
            // In the order the layout asks: every ideal width, then the heights at each width.
            for (MarkdownTableCellView *cell : cells) {
                // Held by pointer, as a widget can't be moved when the vector grows.
                auto &plain = own.emplace_back(std::make_unique<MarkdownTextView>());
                plain->setFont(cell->font());
                plain->setPadding(cell->horizontalPadding(), cell->verticalPadding());
                plain->setAlignment(cell->alignment());
                plain->setText(cell->text());
                QCOMPARE(cell->idealWidth(), plain->idealWidth());
            }
            // One width for all cells before the next width, so the shared document holds other
            // cells' text between two measurements of the same cell.
            for (const qreal width : {30.0, 120.0, 1000.0}) {
                for (qsizetype i = 0; i < cells.size(); ++i)
                    QCOMPARE(cells[i]->heightForWidthF(width), own[i]->heightForWidthF(width));
            }
        }
    }

    void cellMarkupIsNeverHtml()
    {
        const MarkdownTable table({Alignment::none}, {u"<b>h</b>"_s}, {{u"<img src=\"file:///etc/passwd\">"_s}});
        MarkdownTableView view(table);
        // Read as HTML, the tags would vanish and leave just "h"; the document must hold the
        // source character for character.
        QCOMPARE(view.cellViews()[0]->document()->toPlainText(), u"<b>h</b>"_s);
        QCOMPARE(view.cellViews()[1]->document()->toPlainText(), u"<img src=\"file:///etc/passwd\">"_s);
        QCOMPARE(view.cellViews()[0]->font().weight(), QFont::DemiBold);
    }
};

// The .moc file is included below because a class with Q_OBJECT defined in a source file needs its
// generated code in the same unit.
QTEST_MAIN(MarkdownTableViewTest)
#include "tst_MarkdownTableView.moc"
