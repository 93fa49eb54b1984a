/*
 * Draws a table as unwrapped monospaced lines inside a sideways scroll area, over a background the
 * form paints itself. setTable stores the table and marks the text stale; fill() then makes the
 * text, and the size methods, the accessors and showEvent call it before they rely on the text.
 * The space at the top and bottom is split between the text's padding and the form's margins, so
 * setTable, the size methods and resizeEvent must agree on it.
 */
#include "MarkdownTableTextForm.h"

#include "MarkdownRenderer.h"
#include "MarkdownTextDocument.h"
#include "MarkdownTextView.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

namespace tessary {

namespace {

constexpr qreal textPadding = 8;
constexpr qreal lineSpacing = 2;
constexpr qreal cornerRadius = 6;

// Scrolls sideways only: a vertical wheel turn goes on to the transcript around the table.
class HorizontalScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        // The pixel delta serves only when the event carries no angle. A turn equal in both
        // directions stays with the table.
        const QPoint delta = event->angleDelta().isNull() ? event->pixelDelta() : event->angleDelta();
        if (qAbs(delta.y()) > qAbs(delta.x())) {
            event->ignore();
            return;
        }
        QScrollArea::wheelEvent(event);
    }
};

} // namespace

MarkdownTableTextForm::MarkdownTableTextForm(AccessibilityTexts accessibilityTexts, QWidget *parent)
    : QWidget(parent)
    , m_accessibilityTextsOf(accessibilityTexts)
    , m_text(new MarkdownTextView)
    , m_scrollArea(new HorizontalScrollArea(this))
{
    setObjectName(QStringLiteral("markdown-table-text"));
    // Wrapped lines would break the alignment of the columns.
    m_text->setWordWrap(false);
    m_text->setPadding(textPadding, textPadding);
    m_text->setLineSpacing(lineSpacing);
    m_text->setAutoFillBackground(false);

    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The text keeps the size fill() gives it, so a line wider than the form can scroll instead of
    // being squeezed.
    m_scrollArea->setWidgetResizable(false);
    m_scrollArea->setAutoFillBackground(false);
    // Left unfilled so that the form's rounded background shows through.
    m_scrollArea->viewport()->setAutoFillBackground(false);
    // The scroll area takes ownership of the text view, which was created without a parent.
    m_scrollArea->setWidget(m_text);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The height depends on the width because a scroll bar needs room once the text is too wide.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MarkdownTableTextForm::setTable(const MarkdownTable &table, double textScale, const MarkdownTablePart &part)
{
    m_table = table;
    m_textScale = textScale;
    m_part = part;
    // The text's own padding goes between the pieces' lines as their spacing; the rest of it
    // is the form's margin at the table's top and bottom.
    m_text->setPadding(textPadding, part.isWhole() ? textPadding : lineSpacing / 2);
    // The pieces of one table scroll sideways together, by the bar of the last.
    m_scrollArea->setHorizontalScrollBarPolicy(part.last ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_filled = false;
    m_accessibilityTextsStale = true;
    // The "Columns" text, from the header alone.
    setAccessibleName(m_accessibilityTextsOf(MarkdownTable(table.alignments, table.header, {})).value(0));
    // A form already on screen gets no show event to fill it, so it is filled here.
    if (isVisible())
        fill();
    updateGeometry();
    update();
}

void MarkdownTableTextForm::fill() const
{
    // The flag starts out true, so a form that has not been given a table makes no text.
    if (m_filled)
        return;
    // Set before the work, so a call that comes back here meanwhile returns at once.
    m_filled = true;
    QFont font = MarkdownTextDocument::font(
        MarkdownFont{MarkdownRenderer::bodyPointSize * MarkdownRenderer::clampedScale(m_textScale),
                     MarkdownFont::Weight::regular, false, MarkdownFont::Design::monospaced},
        QWidget::font());
    m_text->setFont(font);
    // Widths handed down from the first piece apply only if there is one for each column;
    // otherwise the table measures itself.
    const QList<qsizetype> widths = m_part.textColumnWidths.size() == m_table.columnCount()
                                        ? m_part.textColumnWidths
                                        : MarkdownTable::monospacedColumnWidths(m_table);
    m_text->setText(MarkdownAttributedString(MarkdownTable::monospacedText(m_table, widths, m_part.first)));
    // The scroll area does not resize its widget, so the new size must be set after the font and
    // text.
    m_text->resize(m_text->sizeHint());
}

QStringList MarkdownTableTextForm::accessibilityTexts() const
{
    if (m_accessibilityTextsStale) {
        m_accessibilityTextsStale = false;
        m_accessibilityTexts = m_accessibilityTextsOf(m_table);
    }
    return m_accessibilityTexts;
}

MarkdownTextView *MarkdownTableTextForm::textView() const
{
    // Filled first, so the caller does not get the text of an earlier table.
    fill();
    return m_text;
}

QScrollArea *MarkdownTableTextForm::scrollArea() const
{
    fill();
    return m_scrollArea;
}

int MarkdownTableTextForm::marginAbove() const
{
    // For a first piece this is 8 - 1 = 7, which with the text's own padding of 1 makes the 8 of a
    // whole table. Where two pieces meet, their paddings of 1 add up to the line spacing of 2.
    return m_part.isWhole() || !m_part.first ? 0 : int(textPadding - lineSpacing / 2);
}

int MarkdownTableTextForm::marginBelow() const
{
    return m_part.isWhole() || !m_part.last ? 0 : int(textPadding - lineSpacing / 2);
}

int MarkdownTableTextForm::heightForWidth(int width) const
{
    fill();
    const QSize content = m_text->sizeHint();
    int height = content.height() + marginAbove() + marginBelow();
    // Only the last piece can show the bar, so only it reserves the room.
    if (content.width() > width && m_part.last)
        height += m_scrollArea->horizontalScrollBar()->sizeHint().height();
    return height;
}

QSize MarkdownTableTextForm::sizeHint() const
{
    fill();
    const QSize content = m_text->sizeHint();
    return QSize(content.width(), content.height() + marginAbove() + marginBelow());
}

QSize MarkdownTableTextForm::minimumSizeHint() const
{
    // Any text is wider than zero, so a last or whole piece counts its scroll bar here, while the
    // form may still shrink to no width.
    return QSize(0, heightForWidth(0));
}

void MarkdownTableTextForm::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Rounded only where the table begins and ends: the corners of a side another piece
    // continues lie outside the form.
    QRectF shape(rect());
    // A continued side moves out by 12, twice the radius, which leaves a straight edge inside the
    // form; a middle piece has no rounded corners.
    shape.adjust(0, m_part.first ? 0 : -2 * cornerRadius, 0, m_part.last ? 0 : 2 * cornerRadius);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    painter.fillPath(path, MarkdownTextDocument::color(MarkdownColor::codeBackground, palette()));
}

void MarkdownTableTextForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Takes off the same margins that heightForWidth added, leaving the scroll area the height of
    // the text and its bar.
    m_scrollArea->setGeometry(rect().adjusted(0, marginAbove(), 0, -marginBelow()));
}

void MarkdownTableTextForm::showEvent(QShowEvent *event)
{
    // Makes the text of a table that was set while the form was hidden.
    fill();
    QWidget::showEvent(event);
}

} // namespace tessary
