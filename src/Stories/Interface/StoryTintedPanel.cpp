#include "StoryTintedPanel.h"

#include <QPainter>
#include <QWidget>

namespace tessary {

void paintTintedPanel(QWidget &widget, double radius)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = widget.palette().color(QPalette::WindowText);
    fill.setAlphaF(0.08);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(widget.rect()), radius, radius);
}

} // namespace tessary
