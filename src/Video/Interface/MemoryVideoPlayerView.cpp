#include "MemoryVideoPlayerView.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>

namespace tessary {

MemoryVideoPlayerView::MemoryVideoPlayerView(QWidget *parent)
    : QWidget(parent)
    , m_sink(new QVideoSink(this))
    , m_frame(std::make_unique<QVideoFrame>())
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(
        m_sink, &QVideoSink::videoFrameChanged, this,
        [this](const QVideoFrame &frame) {
            *m_frame = frame;
            update();
        },
        Qt::QueuedConnection);
}

MemoryVideoPlayerView::~MemoryVideoPlayerView() = default;

void MemoryVideoPlayerView::clear()
{
    *m_frame = QVideoFrame();
    update();
}

bool MemoryVideoPlayerView::hasFrame() const
{
    return m_frame->isValid();
}

void MemoryVideoPlayerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_frame->isValid())
        return;
    QSize size = m_frame->size();
    size.scale(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(), size);
    target.moveCenter(rect().center());
    QVideoFrame::PaintOptions options;
    m_frame->paint(&painter, target, options);
}

} // namespace tessary
