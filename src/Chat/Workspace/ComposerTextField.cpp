#include "ComposerTextField.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tessary {

ComposerTextField::ComposerTextField(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("chat-composer-field"));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The field sits on the editor row's own background.
    viewport()->setAutoFillBackground(false);
    setBackgroundVisible(false);
    document()->setDocumentMargin(2);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ComposerTextField::scheduleHeightUpdate);
    connect(document(), &QTextDocument::contentsChanged, this, &ComposerTextField::scheduleHeightUpdate);
    updateHeight();
}

ComposerTextField::Measure ComposerTextField::measure() const
{
    // Only the first lines matter, so a long draft costs no more than a short one. Asking for
    // a block's rectangle lays that block out at the current width.
    Measure result;
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    for (QTextBlock block = document()->firstBlock(); block.isValid() && result.lines < maximumVisibleLines;
         block = block.next()) {
        const QRectF bounds = layout->blockBoundingRect(block);
        const QTextLayout *lines = block.layout();
        const int count = std::max(1, lines ? lines->lineCount() : 1);
        const int taken = std::min(count, maximumVisibleLines - result.lines);
        // The last block's rectangle also holds the document's bottom margin.
        const qreal whole = block.next().isValid() ? bounds.height() : bounds.height() - document()->documentMargin();
        result.height += taken == count ? whole : lines->lineAt(taken - 1).rect().bottom();
        result.lines += taken;
    }
    result.lines = std::max(result.lines, 1);
    return result;
}

int ComposerTextField::visibleLineCount() const
{
    return measure().lines;
}

int ComposerTextField::heightForContent(qreal contentHeight) const
{
    const QMargins margins = contentsMargins();
    const QMargins viewportMargins = this->viewportMargins();
    // The edit scrolls unless the last line ends a pixel above the viewport's bottom.
    return int(std::ceil(contentHeight + 2 * document()->documentMargin())) + 1 + margins.top() + margins.bottom()
           + viewportMargins.top() + viewportMargins.bottom();
}

QSize ComposerTextField::sizeHint() const
{
    return {QPlainTextEdit::sizeHint().width(), heightForContent(measure().height)};
}

QSize ComposerTextField::minimumSizeHint() const
{
    return {QPlainTextEdit::minimumSizeHint().width(), heightForContent(std::ceil(QFontMetricsF(font()).height()))};
}

// Layout signals arrive while the document is being laid out; measuring then would lay it out
// again from inside itself.
void ComposerTextField::scheduleHeightUpdate()
{
    if (m_heightUpdatePending)
        return;
    m_heightUpdatePending = true;
    QMetaObject::invokeMethod(this, &ComposerTextField::updateHeight, Qt::QueuedConnection);
}

void ComposerTextField::updateHeight()
{
    m_heightUpdatePending = false;
    const int height = heightForContent(measure().height);
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
        updateGeometry();
    }
}

void ComposerTextField::keyPressEvent(QKeyEvent *event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!isReturn) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Return belongs to an input method while it composes; one that passes it on gets nothing.
    if (m_composing) {
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::AltModifier || modifiers == Qt::ShiftModifier) {
        insertPlainText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    if (modifiers == Qt::NoModifier) {
        event->accept();
        Q_EMIT submitRequested();
        return;
    }
    // Ctrl+Return is the Send button's shortcut; anything else is not the field's.
    event->ignore();
}

void ComposerTextField::inputMethodEvent(QInputMethodEvent *event)
{
    m_composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

void ComposerTextField::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        scheduleHeightUpdate();
}

void ComposerTextField::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        scheduleHeightUpdate();
}

void ComposerTextField::focusOutEvent(QFocusEvent *event)
{
    // Leaving the field ends any composition.
    m_composing = false;
    QPlainTextEdit::focusOutEvent(event);
}

} // namespace tessary
