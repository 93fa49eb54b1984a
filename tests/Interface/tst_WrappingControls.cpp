// A long title in a narrow column: the control grows in height instead of clipping its title.
#include "WrappingCheckBox.h"
#include "WrappingPushButton.h"

#include <QAccessible>
#include <QVBoxLayout>
#include <QtTest>

using namespace tessary;

// Shows a wrapping button and a wrapping check box in columns whose widths derive from the
// measured title, so the tests hold for any font. The one-line height is read from the size hint
// before the column is shown and serves as the baseline the wrapped height must exceed. Both tests
// also check that assistive tools still get the unbroken title.
class tst_WrappingControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wrapsInANarrowColumn()
    {
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        auto *button = new WrappingPushButton(&column);
        button->setText(QStringLiteral("Add to Queue (2 waiting)"));
        layout->addWidget(button);
        layout->addStretch(1);
        const int oneLine = button->sizeHint().height();
        const int fullWidth = button->fontMetrics().horizontalAdvance(button->text());

        // The extra 100 leaves room for the layout's margins and the button's padding, so the
        // title still fits on one line.
        column.resize(fullWidth + 100, 300);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        QTRY_COMPARE(button->height(), oneLine);

        // A title 200 wide gets a column of 140, too narrow for one line.
        column.resize(fullWidth / 2 + 40, 300);
        // Half a line of growth is enough to prove a second line without depending on the exact
        // line spacing. The check is retried because the new layout may arrive through the event
        // loop.
        QTRY_VERIFY(button->height() >= oneLine + button->fontMetrics().height() / 2);
        QVERIFY(button->width() < fullWidth);
        // Never narrower than its longest word, and still named by its whole title.
        QVERIFY(button->minimumSizeHint().width()
                > button->fontMetrics().horizontalAdvance(QStringLiteral("waiting)")));
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), button->text());
    }

    void checkBoxWrapsAndTheWholeTitleToggles()
    {
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        auto *box = new WrappingCheckBox(QStringLiteral("Rewrite rejected image prompts"), &column);
        layout->addWidget(box);
        layout->addStretch(1);
        const int oneLine = box->sizeHint().height();
        // Unlike the button's fullWidth above, this is the whole hint, indicator included.
        const int fullWidth = box->sizeHint().width();
        column.resize(fullWidth / 2 + 20, 300);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        QTRY_VERIFY(box->height() >= oneLine + box->fontMetrics().height() / 2);
        // A click on the title's last line toggles it.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() - 3));
        // The box starts unchecked, so this also fails if one click toggles it twice.
        QVERIFY(box->isChecked());
        QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name), box->text());
    }
};

QTEST_MAIN(tst_WrappingControls)
#include "tst_WrappingControls.moc"
