#include "MarkdownTableLayout.h"

#include <QtTest>

#include <limits>

using namespace tessary;

using Widths = QList<qreal>;
Q_DECLARE_METATYPE(std::optional<QList<qreal>>)

namespace {

// A fixed-size item whose height follows its width like wrapped text of `textWidth` points.
class TextLikeItem : public QLayoutItem {
public:
    TextLikeItem(qreal textWidth, int lineHeight)
        : m_textWidth(textWidth)
        , m_lineHeight(lineHeight)
    {}
    // The hint is the width of the unwrapped text, rounded up so that a fractional width still
    // fits on one line.
    QSize sizeHint() const override { return QSize(int(std::ceil(m_textWidth)), m_lineHeight); }
    QSize minimumSize() const override { return QSize(0, 0); }
    QSize maximumSize() const override { return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); }
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect &rect) override { m_geometry = rect; }
    QRect geometry() const override { return m_geometry; }
    bool isEmpty() const override { return false; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // A width of zero or less counts as one line, which avoids the division. Otherwise 300
        // points at width 94 give 3.19, rounded up to 4 lines.
        const int lines = width <= 0 ? 1 : int(std::ceil(m_textWidth / width));
        return qMax(1, lines) * m_lineHeight;
    }

private:
    qreal m_textWidth;
    int m_lineHeight;
    QRect m_geometry;
};

} // namespace

class MarkdownTableLayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fitColumnWidths_data()
    {
        QTest::addColumn<Widths>("ideal");
        QTest::addColumn<Widths>("minimum");
        QTest::addColumn<qreal>("available");
        QTest::addColumn<std::optional<Widths>>("widths");

        QTest::newRow("all fit, extra width unused")
            << Widths{50, 60} << Widths{50, 60} << qreal(500) << std::optional(Widths{50, 60});
        // A shortfall of up to half a point is tolerated: 199.5 for a total of 200 keeps the ideal
        // widths instead of shrinking them.
        QTest::newRow("half a point short still ideal")
            << Widths{100, 100} << Widths{94, 94} << qreal(199.5) << std::optional(Widths{100, 100});
        // The columns total 540, 90 too many. The widest gives up all of it, 300 to 210, and is
        // still wider than 200, so the others keep their ideal.
        QTest::newRow("example 40 200 300 at 450")
            << Widths{40, 200, 300} << Widths{40, 94, 94} << qreal(450) << std::optional(Widths{40, 200, 210});
        QTest::newRow("widest shrinks first")
            << Widths{100, 300} << Widths{94, 94} << qreal(300) << std::optional(Widths{100, 200});
        QTest::newRow("equal shares") << Widths{200, 200} << Widths{94, 94} << qreal(300)
                                      << std::optional(Widths{150, 150});
        QTest::newRow("exactly the minimums")
            << Widths{200, 200} << Widths{94, 94} << qreal(188) << std::optional(Widths{94, 94});
        // The same half point applies at the lower end: the minimums total 188, so 187.5 still
        // yields them, slightly wider than available, while 187.4 below yields nothing.
        QTest::newRow("minimums within half a point")
            << Widths{200, 200} << Widths{94, 94} << qreal(187.5) << std::optional(Widths{94, 94});
        QTest::newRow("below the minimums")
            << Widths{200, 200} << Widths{94, 94} << qreal(187.4) << std::optional<Widths>();
        QTest::newRow("not finite") << Widths{10} << Widths{10} << std::numeric_limits<qreal>::infinity()
                                    << std::optional<Widths>();
        QTest::newRow("not a number") << Widths{10} << Widths{10} << std::numeric_limits<qreal>::quiet_NaN()
                                      << std::optional<Widths>();
        QTest::newRow("lengths differ") << Widths{10, 20} << Widths{10} << qreal(100) << std::optional<Widths>();
        // No columns gives no value, which differs from an empty list of widths.
        QTest::newRow("empty") << Widths{} << Widths{} << qreal(100) << std::optional<Widths>();
    }

    void fitColumnWidths()
    {
        QFETCH(Widths, ideal);
        QFETCH(Widths, minimum);
        QFETCH(qreal, available);
        QFETCH(std::optional<Widths>, widths);
        const std::optional<Widths> result = MarkdownTableLayout::fitColumnWidths(ideal, minimum, available);
        QCOMPARE(result.has_value(), widths.has_value());
        if (!result)
            return;
        // Sizes are compared before the loop so that indexing both lists is valid. The widths are
        // computed in floating point, hence the tolerance.
        QCOMPARE(result->size(), widths->size());
        for (qsizetype i = 0; i < result->size(); ++i)
            QVERIFY2(qAbs((*result)[i] - (*widths)[i]) < 1e-9, qPrintable(QString::number((*result)[i])));
    }

    void idealWidthsTakeTheWidestRoundedUp()
    {
        // Items fill rows from the left, so with two columns the first holds 10.2, 20 and 7.01 and
        // the second 30 and 5. Without items each column gets 0.
        QCOMPARE(MarkdownTableLayout::idealColumnWidths({10.2, 30, 20, 5, 7.01}, 2), (Widths{20, 30}));
        QCOMPARE(MarkdownTableLayout::idealColumnWidths({}, 3), (Widths{0, 0, 0}));
        QCOMPARE(MarkdownTableLayout::idealColumnWidths({1, 2}, 0), Widths{});
    }

    void rowHeightsCoverAPartialLastRow()
    {
        // A row is as high as its tallest item. Items 0 and 1 measure 1 and 3, items 2 and 3
        // measure 3 and 5, and item 4, alone in the last row, has its 7.2 rounded up to 8.
        const Widths heights = MarkdownTableLayout::rowHeights(
            5, {10, 20}, [](qsizetype item, qreal width) { return item == 4 ? 7.2 : width / 10 + qreal(item); });
        QCOMPARE(heights, (Widths{3, 5, 8}));
    }

    // The layout measures its items, proposes column widths and places them edge to edge.
    void placesItemsRowByRow()
    {
        QWidget host;
        auto *layout = new MarkdownTableLayout(2, 94, &host);
        QList<TextLikeItem *> items{new TextLikeItem(40, 10), new TextLikeItem(300, 10), new TextLikeItem(30, 10),
                                    new TextLikeItem(120, 10)};
        for (TextLikeItem *item : items)
            layout->addItem(item);

        QCOMPARE(layout->idealColumnWidths(), (Widths{40, 300}));
        // The minimum is capped by the ideal: the first column needs only 40, so it isn't widened
        // to 94.
        QCOMPARE(layout->minimumColumnWidths(), (Widths{40, 94}));
        // At the minimums: 300 over 94 points wraps to 4 lines, 120 to 2.
        QCOMPARE(layout->sizeThatFits(std::nullopt), QSizeF(134, 60));
        QCOMPARE(layout->sizeHint(), QSize(134, 60));
        // Both ideal widths fit into 400, so the size is 340 wide, not 400, with one line of 10
        // per row.
        QCOMPARE(layout->sizeThatFits(400.0), QSizeF(340, 20));
        // At 190 the second column gets 150: 300 wraps to 2 lines.
        QCOMPARE(layout->heightForWidth(190), 30);

        layout->setGeometry(QRect(0, 0, 190, 30));
        // The item needs a height of 10 but is stretched to the row's 20, set by the wrapped item
        // beside it. Likewise the third item gets the full column width of 40, not its own 30.
        QCOMPARE(items[0]->geometry(), QRect(0, 0, 40, 20));
        QCOMPARE(items[1]->geometry(), QRect(40, 0, 150, 20));
        QCOMPARE(items[2]->geometry(), QRect(0, 20, 40, 10));
        QCOMPARE(items[3]->geometry(), QRect(40, 20, 150, 10));
    }

    void emptyLayoutHasNoSize()
    {
        QWidget host;
        // With zero columns an item has no place and the size is empty. Changing the count to 3
        // takes effect at the next query: the single item sets a width of 40, and the two unused
        // columns add nothing.
        auto *layout = new MarkdownTableLayout(0, 94, &host);
        layout->addItem(new TextLikeItem(40, 10));
        QCOMPARE(layout->sizeThatFits(100.0), QSizeF(0, 0));
        layout->setColumnCount(3);
        QCOMPARE(layout->sizeThatFits(std::nullopt), QSizeF(40, 10));
    }
};

// These tests create a QWidget, which requires a full application object rather than a core one.
QTEST_MAIN(MarkdownTableLayoutTest)
#include "tst_MarkdownTableLayout.moc"
