// Secondary texts and symbols keep following the app's palette after it changes, as a switch to
// dark mode changes it.
#include "PimbrelTheme.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

using namespace tessary;

class tst_SecondaryText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsThePaletteOfTheMoment()
    {
        const QPalette original = QApplication::palette();
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *label = new QLabel(QStringLiteral("Seedance 1.0 Pro Fast"), &window);
        layout->addWidget(label);
        setSecondaryTextColor(label);
        window.show();
        QCOMPARE(label->palette().color(QPalette::WindowText), original.color(QPalette::PlaceholderText));

        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
        dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
        QApplication::setPalette(dark);
        QTRY_COMPARE(label->palette().color(QPalette::WindowText), QColor(0xa0, 0xa0, 0xa0));
        // The rest of the palette still comes from the app.
        QCOMPARE(label->palette().color(QPalette::Window), QColor(0x1e, 0x1e, 0x1e));
        QApplication::setPalette(original);
        QTRY_COMPARE(label->palette().color(QPalette::WindowText), original.color(QPalette::PlaceholderText));
    }
};

QTEST_MAIN(tst_SecondaryText)
#include "tst_SecondaryText.moc"
