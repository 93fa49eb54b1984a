/*
 * Checks a style against the one it wraps, and against pixels it really paints. Icons are compared
 * image by image with those of the base style, and a tool bar created under the style must receive
 * a usable overflow icon. Check boxes are rendered off screen to measure their edge contrast, then
 * queried for indicator sizes before and after their font doubles. The two data-driven tests take
 * their rows from the matching _data slots, which Qt Test runs first.
 */
#include "ApplicationStyle.h"

#include <QCheckBox>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace tessary;

namespace {

// Relative luminance from 0 for black to 1 for white. Each sRGB channel is made linear before
// weighting; the weights add up to 1, so a grey yields its own linear value.
double luminance(QColor color)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// Sorting by luminance makes argument order irrelevant and keeps the ratio at 1 or more: black and
// white give 1.05 / 0.05 = 21, equal colours give 1. The 0.05 also prevents division by zero for
// black.
double contrast(QColor a, QColor b)
{
    const double one = luminance(a);
    const double two = luminance(b);
    return (std::max(one, two) + 0.05) / (std::min(one, two) + 0.05);
}

} // namespace

class tst_ApplicationStyle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The deferred icons draw exactly what the platform style's do, in either direction.
    void extensionIconsMatchTheBaseStyle_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("horizontal") << int(QStyle::SP_ToolBarHorizontalExtensionButton) << Qt::LeftToRight;
        QTest::newRow("horizontal, right to left")
            << int(QStyle::SP_ToolBarHorizontalExtensionButton) << Qt::RightToLeft;
        QTest::newRow("vertical") << int(QStyle::SP_ToolBarVerticalExtensionButton) << Qt::LeftToRight;
    }

    void extensionIconsMatchTheBaseStyle()
    {
        QFETCH(int, which);
        QFETCH(Qt::LayoutDirection, direction);
        ApplicationStyle style;
        QStyleOption option;
        option.direction = direction;
        const auto pixmap = QStyle::StandardPixmap(which);
        const QIcon deferred = style.standardIcon(pixmap, &option);
        const QIcon base = style.baseStyle()->standardIcon(pixmap, &option);
        QVERIFY(!base.isNull());
        QVERIFY(!deferred.isNull());
        for (const int side : {16, 32}) {
            const QImage expected = base.pixmap(side).toImage();
            // Two null images compare equal, so without this check a size that neither icon can
            // supply would pass.
            QVERIFY(!expected.isNull());
            QCOMPARE(deferred.pixmap(side).toImage(), expected);
        }
    }

    // A tool bar built under the style shows its overflow button with an icon.
    void toolBarsGetTheirOverflowIcon()
    {
        // The application takes ownership of the style, hence the plain new. It must be set before
        // the tool bar is constructed for the bar to be built under it.
        QApplication::setStyle(new ApplicationStyle);
        QToolBar toolBar;
        const auto *extension = toolBar.findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(extension);
        QVERIFY(!extension->icon().isNull());
        QVERIFY(!extension->icon().pixmap(16).isNull());
    }

    // A check box's edge stands out from the window by at least 3:1 (what a control's outline
    // needs to be seen) on a light and on a dark palette.
    void checkBoxEdgesStandOut_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("base");
        QTest::newRow("light") << QColor(0xef, 0xef, 0xef) << QColor(Qt::black) << QColor(Qt::white);
        QTest::newRow("dark") << QColor(0x24, 0x24, 0x26) << QColor(0xf2, 0xf2, 0xf7) << QColor(0x1c, 0x1c, 0x1e);
    }

    void checkBoxEdgesStandOut()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, text);
        QFETCH(QColor, base);
        ApplicationStyle style(QStyleFactory::create(QStringLiteral("fusion")));
        QPalette palette;
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::Text, text);
        QCheckBox box(QStringLiteral("Rewrite rejected image prompts"));
        // QWidget::setStyle leaves ownership with the caller, so the style is declared before the
        // box and outlives it.
        box.setStyle(&style);
        box.setPalette(palette);
        box.resize(box.sizeHint());
        const QImage image = box.grab().toImage();
        QStyleOptionButton option;
        option.initFrom(&box);
        const QRect indicator = style.subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        QVERIFY(indicator.isValid());
        // The strongest edge pixel along the indicator's left side.
        double best = 0;
        // Samples two columns at mid-height, away from the corners, and keeps the better one, so a
        // faint outer pixel doesn't decide the result. Against the light window, luminance about
        // 0.86, an edge needs roughly 0.25 or darker to reach 3.
        for (int x = indicator.left(); x <= indicator.left() + 1; ++x)
            best = std::max(best, contrast(image.pixelColor(x, indicator.center().y()), window));
        QVERIFY2(best >= 3.0, qPrintable(QStringLiteral("edge contrast %1").arg(best)));
    }

    // A check box at twice the text size draws its box twice as large; at the desktop's size it
    // keeps the style's own.
    void checkBoxesGrowWithTheirText()
    {
        ApplicationStyle style(QStyleFactory::create(QStringLiteral("fusion")));
        QCheckBox box(QStringLiteral("Illustrate scenes"));
        box.setStyle(&style);
        const int standard = style.baseStyle()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &box);
        QCOMPARE(style.pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &box), standard);
        QFont large = QApplication::font();
        // QFontInfo reports the resolved pixel size, whereas QFont::pixelSize() is -1 for a font
        // specified in points.
        large.setPixelSize(QFontInfo(QApplication::font()).pixelSize() * 2);
        box.setFont(large);
        QCOMPARE(style.pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &box), standard * 2);
        QStyleOptionButton option;
        option.initFrom(&box);
        // The metric alone doesn't prove the layout follows it, so the indicator's rectangle is
        // checked too: a standard width of 14 must give 28 in both.
        QCOMPARE(style.subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box).width(), standard * 2);
    }
};

QTEST_MAIN(tst_ApplicationStyle)
#include "tst_ApplicationStyle.moc"
