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
    if (m_frame.isNull())
        return;
    QSize size = m_frame.size();
    size.scale(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(), size);
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_frame);
}

} // namespace tessary
