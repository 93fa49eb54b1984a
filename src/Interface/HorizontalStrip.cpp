#include "HorizontalStrip.h"

#include <QWheelEvent>

#include <cstdlib>

namespace tessary {

HorizontalStrip::HorizontalStrip(QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
}

QSize HorizontalStrip::sizeHint() const
{
    return widget() ? widget()->sizeHint() : QSize(0, 0);
}

QSize HorizontalStrip::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void HorizontalStrip::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.x()) > std::abs(delta.y()))
        QScrollArea::wheelEvent(event);
    else
        event->ignore();
}

} // namespace tessary
