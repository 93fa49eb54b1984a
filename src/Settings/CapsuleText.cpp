/*
 * Paints a short text centred on a rounded, translucent fill and sizes the widget to fit it. The
 * size hint depends on the text and the font, so a change to either asks the layout to measure
 * again.
 */
#include "CapsuleText.h"

#include "ScaledTextStyleFont.h"

#include <QEvent>
#include <QPainter>

namespace tessary {

CapsuleText::CapsuleText(QString text, double fillOpacity, int horizontalPadding, int verticalPadding, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_fillOpacity(fillOpacity)
    , m_horizontalPadding(horizontalPadding)
    , m_verticalPadding(verticalPadding)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    ScaledTextStyleFont::apply(*this, TextStyle::caption2, QFont::DemiBold);
}

void CapsuleText::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

QSize CapsuleText::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Padding counts on both sides: a text 30 wide and 12 high with padding 6 and 2 gives 42 by
    // 16.
    return QSize(metrics.horizontalAdvance(m_text) + 2 * m_horizontalPadding, metrics.height() + 2 * m_verticalPadding);
}

void CapsuleText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(float(m_fillOpacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The half-pixel inset keeps the smoothed edge inside the widget. A height of 16 becomes 15,
    // and the radius of 7.5 makes both ends half circles.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

void CapsuleText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace tessary
