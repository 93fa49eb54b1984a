/*
 * Compares WordWrapLabel with a plain QLabel that is set up the same way, using the plain label's
 * heightForWidth() as the right answer. Each test first asks for heights so that the label has
 * something to remember, then changes text, font, frame, picture or style on both labels and asks
 * for the same widths again. An answer kept from before the change would differ from the plain
 * label's.
 */
#include "WordWrapLabel.h"

#include <QCommonStyle>
#include <QLabel>
#include <QtTest>

#include <functional>

using namespace tessary;

namespace {

using Change = std::function<void(QLabel &)>;

} // namespace

// What the label remembers must never outlive what its height depends on: after each change
// it answers as a plain QLabel set up the same way does.
class WordWrapLabelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row changes something that the wrapped height depends on besides the width. A margin of
    // 17 takes 34 pixels from the line, and contents margins of 30 on both sides use up all of the
    // narrowest width, 60.
    void answersAsAPlainLabelAfterEachChange_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("text") << Change([](QLabel &label) {
            label.setText(QStringLiteral("A much longer line of text that has to wrap over several lines at any "
                                         "of the widths the layout asks about, and then some more."));
        });
        QTest::newRow("font") << Change([](QLabel &label) {
            QFont font = label.font();
            font.setPixelSize(31);
            label.setFont(font);
        });
        QTest::newRow("margin") << Change([](QLabel &label) { label.setMargin(17); });
        QTest::newRow("indent") << Change([](QLabel &label) { label.setIndent(40); });
        QTest::newRow("contents margins") << Change([](QLabel &label) { label.setContentsMargins(30, 5, 30, 9); });
        QTest::newRow("frame") << Change([](QLabel &label) {
            label.setFrameStyle(QFrame::Box | QFrame::Plain);
            label.setLineWidth(9);
        });
        QTest::newRow("rich text") << Change([](QLabel &label) {
            label.setTextFormat(Qt::RichText);
            label.setText(QStringLiteral("<h1>Big</h1><p>and a paragraph that wraps at a narrow width</p>"));
        });
        QTest::newRow("no wrapping") << Change([](QLabel &label) { label.setWordWrap(false); });
    }

    void answersAsAPlainLabelAfterEachChange()
    {
        QFETCH(Change, change);
        const QString text = QStringLiteral("Choose a local model or connect a provider for this conversation.");
        WordWrapLabel remembering;
        remembering.setText(text);
        QLabel plain;
        // Only the plain label is told to wrap. The other one is expected to do so from the start.
        plain.setWordWrap(true);
        plain.setText(text);

        // Going back to 140 and 60 asks for widths that were already measured, so the second
        // answers may come from memory. After the change the same list is used, which catches a
        // stale height at any of the three widths.
        const QList<int> widths{60, 140, 400, 140, 60};
        for (int width : widths)
            QCOMPARE(remembering.heightForWidth(width), plain.heightForWidth(width));
        change(remembering);
        change(plain);
        for (int width : widths)
            QCOMPARE(remembering.heightForWidth(width), plain.heightForWidth(width));
    }

    void aPictureIsNotMeasuredAsText()
    {
        // Emptied text before and no text after: only the picture tells the two apart.
        WordWrapLabel remembering;
        remembering.setText(QStringLiteral("Gone"));
        remembering.setText(QString());
        QLabel plain;
        plain.setWordWrap(true);
        plain.setText(QStringLiteral("Gone"));
        plain.setText(QString());
        QCOMPARE(remembering.heightForWidth(100), plain.heightForWidth(100));

        // Width 100 has just been answered for an empty text, and the picture changes neither text
        // nor font. A height remembered by those alone would be given again for the picture.
        QPixmap picture(30, 70);
        picture.fill(Qt::red);
        remembering.setPixmap(picture);
        plain.setPixmap(picture);
        QCOMPARE(remembering.heightForWidth(100), plain.heightForWidth(100));
    }

    void forgetsWhatItMeasuredUnderAnotherStyle()
    {
        // A style whose label frame is wider than the default's.
        class WideFrameStyle : public QCommonStyle {
        public:
            int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
            {
                // The metric counts on each side, so at a width of 150 the frame takes 50 pixels
                // and leaves 100 for the text.
                if (metric == PM_DefaultFrameWidth)
                    return 25;
                return QCommonStyle::pixelMetric(metric, option, widget);
            }
        };
        // setStyle() does not take ownership, so the style is declared before the labels and is
        // destroyed after them.
        WideFrameStyle style;
        const QString text = QStringLiteral("Kelvo is offline. Set up the local runtime to chat without cloud keys.");
        WordWrapLabel remembering;
        // A styled panel takes its frame width from the style. Without this shape the larger
        // metric would not affect the height, and the test would prove nothing.
        remembering.setFrameShape(QFrame::StyledPanel);
        remembering.setText(text);
        QLabel plain;
        plain.setWordWrap(true);
        plain.setFrameShape(QFrame::StyledPanel);
        plain.setText(text);
        QCOMPARE(remembering.heightForWidth(150), plain.heightForWidth(150));

        // Nothing but the style changes here, so the label must drop its remembered height for 150
        // on the style change alone.
        remembering.setStyle(&style);
        plain.setStyle(&style);
        QCOMPARE(remembering.heightForWidth(150), plain.heightForWidth(150));
    }
};

QTEST_MAIN(WordWrapLabelTest)
#include "tst_WordWrapLabel.moc"
