#pragma once

#include <QImage>
#include <QWidget>

namespace tessary {

// Shows a player's frames fitted inside the widget, keeping their aspect ratio.
class MemoryVideoPlayerView final : public QWidget {
    Q_OBJECT

public:
    explicit MemoryVideoPlayerView(QWidget *parent = nullptr);
    ~MemoryVideoPlayerView() override;

    void showFrame(const QImage &frame);
    // Forgets the frame shown.
    void clear();
    bool hasFrame() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QImage m_frame;
};

} // namespace tessary
