// Buttons in a flow stay whole at any width: side by side while they fit, on more lines when
// not, each line placed across the width as asked.
#include "FlowLayout.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tessary;

// Lays out two buttons in a FlowLayout inside a resized window and checks the result against the
// buttons' own size hints. Whether they belong on one line is worked out from those hints and not
// from the row's name, because fonts and styles differ between platforms. Wholeness is checked at
// every width, the horizontal placement only when both buttons share a line.
class tst_FlowLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buttonsStayWholeWhereverTheLineSits_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<Qt::Alignment>("alignment");
        // The column holds Qt::Alignment, and a bare Qt::AlignLeft is another type that QTest
        // would reject, hence the conversion.
        QTest::newRow("wide, left") << 600 << Qt::Alignment(Qt::AlignLeft);
        QTest::newRow("wide, right") << 600 << Qt::Alignment(Qt::AlignRight);
        QTest::newRow("wide, centred") << 600 << Qt::Alignment(Qt::AlignHCenter);
        QTest::newRow("narrow, right") << 150 << Qt::Alignment(Qt::AlignRight);
    }
    void buttonsStayWholeWhereverTheLineSits()
    {
        QFETCH(int, width);
        QFETCH(Qt::Alignment, alignment);
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *row = new QWidget(&column);
        auto *flow = new FlowLayout(row, 8, 8);
        flow->setContentsMargins(16, 16, 16, 16);
        flow->setLineAlignment(alignment);
        auto *gallery = new QPushButton(QStringLiteral("Gallery"), row);
        auto *clear = new QPushButton(QStringLiteral("Clear Images…"), row);
        flow->addWidget(gallery);
        flow->addWidget(clear);
        layout->addWidget(row);
        layout->addStretch(1);
        column.resize(width, 300);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));

        // The margins of 16 on both sides leave 600 - 32 = 568 for the buttons.
        const int inner = column.width() - 32; // a window keeps at least its minimum width
        const bool oneLine = gallery->sizeHint().width() + 8 + clear->sizeHint().width() <= inner;
        for (QPushButton *button : {gallery, clear}) {
            const QRect shown(button->mapTo(&column, QPoint(0, 0)), button->size());
            QVERIFY2(column.rect().contains(shown), qPrintable(button->text()));
            // A button keeps its hinted width unless the line is narrower than that; then it takes
            // the line's width.
            QCOMPARE(button->width(), std::min(button->sizeHint().width(), inner));
        }
        QCOMPARE(gallery->y() == clear->y(), oneLine);
        if (!oneLine)
            return;
        const int lineWidth = clear->geometry().right() - gallery->x() + 1;
        const int left = gallery->x() - 16;
        // For an inner width of 568 and a line of 198, left is 370 when right-aligned, 185 when
        // centred and 0 otherwise.
        if (alignment & Qt::AlignRight)
            QCOMPARE(left, inner - lineWidth);
        else if (alignment & Qt::AlignHCenter)
            QCOMPARE(left, (inner - lineWidth) / 2);
        else
            QCOMPARE(left, 0);
    }
};

QTEST_MAIN(tst_FlowLayout)
#include "tst_FlowLayout.moc"
