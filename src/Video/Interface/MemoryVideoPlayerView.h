#pragma once

#include <QWidget>

#include <memory>

class QVideoFrame;
class QVideoSink;

namespace tessary {

// Shows a player's frames fitted inside the widget, keeping their aspect ratio. The frames
// come from the decoding thread and are drawn on the main thread.
class MemoryVideoPlayerView final : public QWidget {
    Q_OBJECT

public:
    explicit MemoryVideoPlayerView(QWidget *parent = nullptr);
    ~MemoryVideoPlayerView() override;

    QVideoSink *videoSink() const { return m_sink; }
    // Forgets the frame shown.
    void clear();
    bool hasFrame() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVideoSink *m_sink;
    std::unique_ptr<QVideoFrame> m_frame;
};

} // namespace tessary
