/*
 * Drives a real ColumnSplit and ChatInspectorColumn through drags, accessibility actions and mouse
 * events, then compares the resulting widths. Both take a drag as a running total since its start:
 * dragChanged works from the width held at that moment, and dragEnded makes the current width the
 * next base. Widths are clamped between a minimum and a maximum, and the same number is read back
 * through the handle's accessible value. Slots ending in _data feed rows to the test of the same
 * name.
 */
#include "ChatInspectorColumn.h"
#include "ColumnSplit.h"
#include "ResizeHandle.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QtTest>

using namespace tessary;

namespace {

// The shared fixture: widths run from 240 to 360, the other column needs at least 280, and the
// default of 300 leaves 60 points of room both ways.
std::unique_ptr<ColumnSplit> imageSplit(ColumnSplitEdge edge, double preferred = 300)
{
    return std::make_unique<ColumnSplit>(edge, preferred, 240, 360, 280, QStringLiteral("Resize image controls"),
                                         new QLabel(QStringLiteral("leading")), new QLabel(QStringLiteral("trailing")));
}

// Qt's accessibility cache owns the interface, so it is not deleted here.
QString accessibleValue(QWidget *handle)
{
    return QAccessible::queryAccessibleInterface(handle)->text(QAccessible::Value);
}

void adjust(QWidget *handle, const QString &action)
{
    QAccessible::queryAccessibleInterface(handle)->actionInterface()->doAction(action);
}

} // namespace

class tst_ColumnSplit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A trailing column grows when dragged left and a leading one when dragged right, so the same
    // -50 turns 300 into 350 or 250. The -100 rows run into a bound: 400 becomes 360, and 200
    // becomes 240.
    void dragsFromTheWidthAtTheStart_data()
    {
        QTest::addColumn<int>("edge");
        QTest::addColumn<QList<double>>("translations");
        QTest::addColumn<double>("width");
        const int trailing = int(ColumnSplitEdge::trailing);
        const int leading = int(ColumnSplitEdge::leading);
        QTest::newRow("trailing -50") << trailing << QList<double>{-50} << 350.0;
        QTest::newRow("trailing +50") << trailing << QList<double>{50} << 250.0;
        QTest::newRow("trailing -100") << trailing << QList<double>{-100} << 360.0;
        QTest::newRow("leading -50") << leading << QList<double>{-50} << 250.0;
        QTest::newRow("leading +50") << leading << QList<double>{50} << 350.0;
        QTest::newRow("leading -100") << leading << QList<double>{-100} << 240.0;
        // Past the bound and back: no overshoot is kept.
        QTest::newRow("trailing past the bound and back") << trailing << QList<double>{-200, -20} << 320.0;
        // The second number replaces the first instead of adding to it: 300 - 300 is held at 240,
        // then 300 - 40 gives 260.
        QTest::newRow("leading past the bound and back") << leading << QList<double>{-300, -40} << 260.0;
    }
    void dragsFromTheWidthAtTheStart()
    {
        QFETCH(int, edge);
        QFETCH(QList<double>, translations);
        QFETCH(double, width);
        auto split = imageSplit(ColumnSplitEdge(edge));
        for (double translation : translations)
            split->dragChanged(translation);
        QCOMPARE(split->effectiveWidth(), width);
        QCOMPARE(split->constrainedColumn()->maximumWidth(), int(width));
        // The next drag starts from where the last one ended.
        split->dragEnded();
        // A translation of 0 shows the base itself, so a base left at 300 would be noticed here.
        split->dragChanged(0);
        QCOMPARE(split->effectiveWidth(), width);
    }

    void preferredWidthIsClampedBeforeAnyDrag()
    {
        auto split = imageSplit(ColumnSplitEdge::trailing, 400);
        QCOMPARE(split->effectiveWidth(), 360.0);
        QCOMPARE(accessibleValue(split->divider()), QStringLiteral("360 points"));
        QCOMPARE(split->flexibleColumn()->minimumWidth(), 280);
    }

    // One step is 20 points: 300 goes to 320, and two more steps reach the maximum of 360.
    void accessibleSteps()
    {
        auto split = imageSplit(ColumnSplitEdge::leading, 300);
        ResizeHandle *divider = split->divider();
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(divider);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Resize image controls"));
        QCOMPARE(accessible->childCount(), 0);
        QCOMPARE(divider->toolTip(), QStringLiteral("Resize image controls"));
        adjust(divider, QAccessibleActionInterface::increaseAction());
        QCOMPARE(split->effectiveWidth(), 320.0);
        adjust(divider, QAccessibleActionInterface::increaseAction());
        adjust(divider, QAccessibleActionInterface::increaseAction());
        QCOMPARE(accessibleValue(divider), QStringLiteral("360 points"));
        // Six steps cover the 120 points from 360 to 240. The last two meet the minimum and must
        // change nothing.
        for (int step = 0; step < 8; ++step)
            adjust(divider, QAccessibleActionInterface::decreaseAction());
        QCOMPARE(accessibleValue(divider), QStringLiteral("240 points"));
    }

    void valueRoundsHalvesAwayFromZero()
    {
        QCOMPARE(ResizeHandle::pointsText(300.5), QStringLiteral("301 points"));
        QCOMPARE(ResizeHandle::pointsText(300.4), QStringLiteral("300 points"));
    }

    void mouseDragOnTheDivider()
    {
        ColumnSplit split(ColumnSplitEdge::leading, 260, 220, 320, 520, QStringLiteral("Resize story library"),
                          new QLabel(QStringLiteral("library")), new QLabel(QStringLiteral("story")));
        split.resize(1000, 400);
        split.show();
        QVERIFY(QTest::qWaitForWindowExposed(&split));
        QWidget *divider = split.divider();
        const QPoint start(4, 100);
        QTest::mousePress(divider, Qt::LeftButton, {}, start);
        // Built by hand so that the event carries the held left button. Moving 30 to the right
        // widens a leading column from 260 to 290.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(30, 0)),
                         divider->mapToGlobal(QPointF(start + QPoint(30, 0))), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(divider, &move);
        QCOMPARE(split.effectiveWidth(), 290.0);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(start + QPoint(30, 0)),
                            divider->mapToGlobal(QPointF(start + QPoint(30, 0))), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(divider, &release);
        // The width is known at once, but the column's geometry follows with a later layout pass,
        // hence the retry.
        QTRY_COMPARE(split.constrainedColumn()->width(), 290);
    }

    void inspectorColumnWidths()
    {
        ChatInspectorColumn column(new QLabel(QStringLiteral("inspector")));
        QCOMPARE(column.displayedWidth(), 320.0);
        QCOMPARE(accessibleValue(column.handle()), QStringLiteral("320 points"));
        QCOMPARE(QAccessible::queryAccessibleInterface(column.handle())->text(QAccessible::Name),
                 QStringLiteral("Resize Rurer Evedudedo"));
        // Dragging left widens the column, never past its bounds.
        column.dragChanged(-50);
        // 320 + 50 would be 370, so the upper bound of 340 applies. The next total of 10 counts
        // from 320 again and gives 310.
        QCOMPARE(column.displayedWidth(), 340.0);
        column.dragChanged(10);
        QCOMPARE(column.displayedWidth(), 310.0);
        column.dragEnded();
        // The base is now 310, and 310 - 100 is held at the minimum of 280.
        column.dragChanged(100);
        QCOMPARE(column.displayedWidth(), 280.0);
        column.dragEnded();
        adjust(column.handle(), QAccessibleActionInterface::decreaseAction());
        QCOMPARE(column.displayedWidth(), 280.0);
        for (int step = 0; step < 4; ++step)
            adjust(column.handle(), QAccessibleActionInterface::increaseAction());
        QCOMPARE(column.displayedWidth(), 340.0);
        QCOMPARE(column.inspector()->maximumWidth(), 340);
        column.reset();
        QCOMPARE(column.displayedWidth(), 320.0);
    }

    // The stored 320 survives a range of 200 to 300. Only the displayed width and the accessible
    // value are clamped.
    void inspectorWidthOutsideTheRangeIsShownClamped()
    {
        ChatInspectorColumn column(new QLabel(QStringLiteral("inspector")), 200, 300);
        QCOMPARE(column.storedWidth(), 320.0);
        QCOMPARE(column.displayedWidth(), 300.0);
        QCOMPARE(accessibleValue(column.handle()), QStringLiteral("300 points"));
    }
};

// The class is declared in a source file, so its moc output has to be included below it.
QTEST_MAIN(tst_ColumnSplit)
#include "tst_ColumnSplit.moc"
