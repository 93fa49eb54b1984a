// Two items share a line while both fit and stack when they do not, also when the trailing item
// is itself such a row (a button and its step count beside a progress line).
#include "FittingRowLayout.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tessary;

class tst_FittingRowLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nestedRowsShowEveryItem_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide: one line") << 900;
        QTest::newRow("middle: lead above, trail on one line") << 330;
        QTest::newRow("narrow: three lines") << 170;
    }

    void nestedRowsShowEveryItem()
    {
        QFETCH(int, width);
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *headline = new QWidget(&column);
        auto *lead = new QLabel(QStringLiteral("Saving the finished image…"), headline);
        auto *trail = new QWidget(headline);
        auto *cancel = new QPushButton(QStringLiteral("Cancel Current Batch"), trail);
        auto *steps = new QLabel(trail);
        steps->hide();
        new FittingRowLayout(cancel, steps, 8, 4, trail);
        new FittingRowLayout(lead, trail, 16, 6, headline);
        layout->addWidget(headline);
        auto *below = new QLabel(QStringLiteral("0:00 elapsed"), &column);
        layout->addWidget(below);
        layout->addStretch(1);
        column.resize(width, 400);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        // The count arrives once the render reports its steps.
        steps->setText(QStringLiteral("Step 30 of 30"));
        steps->show();
        // Every item whole, inside the column, and above what follows the row.
        for (QWidget *item : std::initializer_list<QWidget *>{lead, cancel, steps}) {
            const QRect shown(item->mapTo(&column, QPoint(0, 0)), item->size());
            QTRY_VERIFY2(column.rect().contains(shown), qPrintable(item->metaObject()->className()));
            QVERIFY(item->width() >= item->sizeHint().width() || item == lead);
            QVERIFY2(shown.bottom() < below->geometry().top(), qPrintable(item->metaObject()->className()));
        }
    }
};

QTEST_MAIN(tst_FittingRowLayout)
#include "tst_FittingRowLayout.moc"
