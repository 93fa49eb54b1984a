/*
 * Compares the icons that LazyStandardIconStyle hands out with those of its own base style, pixel
 * by pixel, and checks that a real tool bar gets an icon from it. The comparison is driven by a
 * table of icon and layout direction, while the tool bar test installs the style for the whole
 * application.
 */
#include "LazyStandardIconStyle.h"

#include <QStyleOption>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace tessary;

class tst_LazyStandardIconStyle : public QObject {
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
        LazyStandardIconStyle style;
        QStyleOption option;
        // The direction reaches both styles through this one option.
        option.direction = direction;
        const auto pixmap = QStyle::StandardPixmap(which);
        const QIcon deferred = style.standardIcon(pixmap, &option);
        const QIcon base = style.baseStyle()->standardIcon(pixmap, &option);
        QVERIFY(!base.isNull());
        QVERIFY(!deferred.isNull());
        for (const int side : {16, 32}) {
            const QImage expected = base.pixmap(side).toImage();
            // Without this check, two null images would compare as equal.
            QVERIFY(!expected.isNull());
            QCOMPARE(deferred.pixmap(side).toImage(), expected);
        }
    }

    // A tool bar built under the style shows its overflow button with an icon.
    void toolBarsGetTheirOverflowIcon()
    {
        // The application takes ownership of the style, and it is set before the tool bar exists
        // so that the button is built under it.
        QApplication::setStyle(new LazyStandardIconStyle);
        QToolBar toolBar;
        // This is the object name Qt itself gives the overflow button.
        const auto *extension = toolBar.findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(extension);
        QVERIFY(!extension->icon().isNull());
        QVERIFY(!extension->icon().pixmap(16).isNull());
    }
};

QTEST_MAIN(tst_LazyStandardIconStyle)
#include "tst_LazyStandardIconStyle.moc"
