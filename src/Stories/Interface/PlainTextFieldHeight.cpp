#include "PlainTextFieldHeight.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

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
                fitLater(static_cast<QPlainTextEdit *>(watched));
        } else if (event->type() == QEvent::FontChange) {
            fitLater(static_cast<QPlainTextEdit *>(watched));
        }
        return false;
    }

private:
    // Once the field has handled the event: its viewport, whose width the text wraps at, takes
    // the field's new size only then.
    void fitLater(QPlainTextEdit *field)
    {
        if (std::exchange(m_pending, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, field] {
                m_pending = false;
                fitPlainTextFieldHeight(*field, minimumLines, maximumLines);
            },
            Qt::QueuedConnection);
    }

    bool m_pending = false;
};

struct WrappedLines {
    int count = 0;
    // One line's height as the field lays it out (leading included), which at a large text size
    // is a fraction more than the font's whole-pixel line spacing.
    qreal height = 0;
};

// The lines the text takes wrapped at `width`, each paragraph at least one.
WrappedLines wrappedLines(const QPlainTextEdit &field, qreal width)
{
    const QTextDocument &document = *field.document();
    QTextOption option = document.defaultTextOption();
    WrappedLines wrapped;
    wrapped.height = QFontMetricsF(field.font()).lineSpacing();
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), field.font());
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setLeadingIncluded(true);
            wrapped.height = std::max(wrapped.height, line.height());
            ++lines;
        }
        layout.endLayout();
        wrapped.count += std::max(1, lines);
    }
    return wrapped;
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

    const qreal margin = field.document()->documentMargin();
    // The text wraps at the viewport's width less the document's margins and the cursor's room,
    // counted without a scroll bar: one shown while the field was too short would otherwise leave
    // a blank line once the field has grown and the bar has gone.
    const int viewport = field.contentsRect().width();
    const qreal width = std::max<qreal>(1, viewport - 2 * margin - field.cursorWidth());
    const WrappedLines wrapped = wrappedLines(field, width);
    const int needed = wrapped.count;
    const int lines = std::clamp(needed, minimumLines, maximumLines);
    // A field that shows all its lines has nothing to scroll; a scroll bar there only narrows it.
    const Qt::ScrollBarPolicy policy = needed > maximumLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    if (field.verticalScrollBarPolicy() != policy)
        field.setVerticalScrollBarPolicy(policy);
    // The field scrolls unless its viewport holds the text, the document's margins and one more
    // margin and pixel besides (QPlainTextEdit's own measure of what it shows whole).
    const int frame = 2 * field.frameWidth() + int(std::ceil(3 * margin)) + 1;
    field.setFixedHeight(int(std::ceil(lines * wrapped.height)) + frame);
}

} // namespace tessary
