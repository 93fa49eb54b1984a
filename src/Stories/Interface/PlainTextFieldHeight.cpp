#include "PlainTextFieldHeight.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

// Fits the field again whenever its width or its font changes: the plain text layout resets its
// line counts on a new width and counts the wrapped lines only as it paints, without telling
// anyone, and a new text size changes the height of every line.
class PlainTextFieldFitter final : public QObject {
public:
    PlainTextFieldFitter(QPlainTextEdit &field, int minimumLines, int maximumLines)
        : QObject(&field)
        , minimumLines(minimumLines)
        , maximumLines(maximumLines)
    {
        setObjectName(name());
        field.installEventFilter(this);
    }

    static QString name() { return QStringLiteral("tessary-plain-text-field-fitter"); }

    int minimumLines;
    int maximumLines;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            const auto *resize = static_cast<QResizeEvent *>(event);
            if (resize->size().width() != resize->oldSize().width())
                fitPlainTextFieldHeight(*static_cast<QPlainTextEdit *>(watched), minimumLines, maximumLines);
        } else if (event->type() == QEvent::FontChange) {
            fitPlainTextFieldHeight(*static_cast<QPlainTextEdit *>(watched), minimumLines, maximumLines);
        }
        return false;
    }
};

// The lines the text takes wrapped at `width`, each paragraph at least one.
int wrappedLineCount(const QPlainTextEdit &field, qreal width)
{
    const QTextDocument &document = *field.document();
    QTextOption option = document.defaultTextOption();
    int count = 0;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), field.font());
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
        count += std::max(1, lines);
    }
    return count;
}

} // namespace

void fitPlainTextFieldHeight(QPlainTextEdit &field, int minimumLines, int maximumLines)
{
    // Found by name: the fitter has no meta-object of its own to be cast by.
    auto *fitter = static_cast<PlainTextFieldFitter *>(
        field.findChild<QObject *>(PlainTextFieldFitter::name(), Qt::FindDirectChildrenOnly));
    if (!fitter)
        fitter = new PlainTextFieldFitter(field, minimumLines, maximumLines);
    fitter->minimumLines = minimumLines;
    fitter->maximumLines = maximumLines;

    const QFontMetricsF metrics(field.font());
    const qreal margin = field.document()->documentMargin();
    // The text wraps at the viewport's width less the document's margins and the cursor's room,
    // counted without a scroll bar: one shown while the field was too short would otherwise leave
    // a blank line once the field has grown and the bar has gone.
    const int viewport = field.contentsRect().width();
    const qreal width = std::max<qreal>(1, viewport - 2 * margin - field.cursorWidth());
    const int needed = wrappedLineCount(field, width);
    const int lines = std::clamp(needed, minimumLines, maximumLines);
    // A field that shows all its lines has nothing to scroll; a scroll bar there only narrows it.
    const Qt::ScrollBarPolicy policy = needed > maximumLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    if (field.verticalScrollBarPolicy() != policy)
        field.setVerticalScrollBarPolicy(policy);
    const int frame = 2 * field.frameWidth() + int(2 * margin);
    // Lines are laid out at fractional heights, and the field scrolls unless one pixel more than
    // its lines is free: short of either, the last line would need a scroll.
    field.setFixedHeight(int(std::ceil(lines * metrics.lineSpacing())) + frame + 1);
}

} // namespace tessary
