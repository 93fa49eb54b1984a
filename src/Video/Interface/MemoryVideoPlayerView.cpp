#include "MemoryVideoPlayerView.h"

#include <QPainter>

namespace tessary {

MemoryVideoPlayerView::MemoryVideoPlayerView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

MemoryVideoPlayerView::~MemoryVideoPlayerView() = default;

void MemoryVideoPlayerView::showFrame(const QImage &frame)
{
    m_frame = frame;
    update();
}

void MemoryVideoPlayerView::clear()
{
    m_frame = QImage();
    update();
}

bool MemoryVideoPlayerView::hasFrame() const
{
    return !m_frame.isNull();
}

void MemoryVideoPlayerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_frame.isNull()) {
        QSize size = m_frame.size();
        size.scale(this->size(), Qt::KeepAspectRatio);
        QRect target(QPoint(), size);
        target.moveCenter(rect().center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_frame);
    }
    // The keys act on the picture while it has the focus: it shows so.
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

void MemoryVideoPlayerView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void MemoryVideoPlayerView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

} // namespace tessary
