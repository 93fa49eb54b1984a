// A button's disabled look drawn ahead is the one the style draws when the button is disabled:
// the style keeps what is drawn ahead, so a wrong picture would show on every disabled button.
#include "ApplicationStyle.h"
#include "DisabledBevel.h"
#include "WrappingPushButton.h"

#include <QPixmapCache>
#include <QVBoxLayout>
#include <QtTest>

using namespace tessary;

// Grabs the same button disabled twice and compares the two images: first as the style paints it,
// then after drawDisabledBevelAhead was called while the button was still enabled. Window,
// palette, focus and size are set up once per data row, and the pixmap cache is emptied before
// each round, so the second picture cannot lean on the first. The rows switch on one trait at a
// time, except that the dark palette is tried on a wrapping button.
class tst_DisabledBevel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QApplication takes ownership of the style, so nothing deletes it here.
    void initTestCase() { QApplication::setStyle(new ApplicationStyle); }

    void drawnAheadLooksAsDrawnWhenDisabled_data()
    {
        QTest::addColumn<bool>("wrapping");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("isDefault");
        QTest::newRow("push button") << false << false << false << false;
        QTest::newRow("wrapping button") << true << false << false << false;
        QTest::newRow("dark palette") << true << true << false << false;
        QTest::newRow("focused") << false << false << true << false;
        QTest::newRow("default button") << false << false << false << true;
    }

    void drawnAheadLooksAsDrawnWhenDisabled()
    {
        QFETCH(bool, wrapping);
        QFETCH(bool, dark);
        QFETCH(bool, focused);
        QFETCH(bool, isDefault);
        QWidget window;
        if (dark) {
            QPalette palette = window.palette();
            palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
            // setColor without a group writes the active, inactive and disabled groups alike, so
            // the disabled colour has to be set after this line or it would be overwritten.
            palette.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
            palette.setColor(QPalette::ButtonText, Qt::white);
            // A disabled button of its own colour: the look drawn ahead must take it.
            palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x52, 0x2a, 0x2a));
            window.setPalette(palette);
        }
        auto *layout = new QVBoxLayout(&window);
        QPushButton *button = wrapping ? new WrappingPushButton(&window) : new QPushButton(&window);
        button->setText(QStringLiteral("1  Keep the course"));
        button->setDefault(isDefault);
        layout->addWidget(button);
        auto *other = new QPushButton(QStringLiteral("Other"), &window);
        layout->addWidget(other);
        window.resize(320, 120);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (focused) {
            button->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(button->hasFocus());
        }

        // Pictures left over from the enabled button or an earlier row must not reach the
        // reference image.
        QPixmapCache::clear();
        button->setEnabled(false);
        const QImage drawnWhenDisabled = button->grab().toImage();

        button->setEnabled(true);
        // Disabling a focused widget takes its focus away, so the first grab cost the button its
        // focus and it is given back before the second round.
        if (focused) {
            button->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(button->hasFocus());
        }
        // Without this second clearing, a picture cached by the first grab could be found again
        // and the comparison would pass whatever was drawn ahead.
        QPixmapCache::clear();
        drawDisabledBevelAhead(*button);
        button->setEnabled(false);
        QCOMPARE(button->grab().toImage(), drawnWhenDisabled);
    }
};

QTEST_MAIN(tst_DisabledBevel)
#include "tst_DisabledBevel.moc"
