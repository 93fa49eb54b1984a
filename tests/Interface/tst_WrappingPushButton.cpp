// A long title in a narrow column: the button grows in height instead of clipping its title.
#include "WrappingPushButton.h"

#include <QAccessible>
#include <QVBoxLayout>
#include <QtTest>

using namespace tessary;

class tst_WrappingPushButton : public QObject {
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

        column.resize(fullWidth + 100, 300);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        QTRY_COMPARE(button->height(), oneLine);

        column.resize(fullWidth / 2 + 40, 300);
        QTRY_VERIFY(button->height() >= oneLine + button->fontMetrics().height() / 2);
        QVERIFY(button->width() < fullWidth);
        // Never narrower than its longest word, and still named by its whole title.
        QVERIFY(button->minimumSizeHint().width()
                > button->fontMetrics().horizontalAdvance(QStringLiteral("waiting)")));
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), button->text());
    }
};

QTEST_MAIN(tst_WrappingPushButton)
#include "tst_WrappingPushButton.moc"
