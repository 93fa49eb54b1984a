#pragma once

#include <QScrollArea>

namespace tessary {

// A horizontal strip of items (attachments, suggestions, chips) with hidden scroll bars, as
// tall as its content. Vertical wheel turns are left to the view around it, so scrolling the
// transcript or the controls keeps working over the strip.
class HorizontalStrip : public QScrollArea {
    Q_OBJECT

public:
    explicit HorizontalStrip(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent *event) override;
};

} // namespace tessary
