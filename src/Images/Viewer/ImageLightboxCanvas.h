#pragma once

#include "ImageLightboxZoom.h"
#include "PrivateImageIdentity.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <optional>

class QLabel;

namespace tessary {

class PrivateImageReveals;
class PrivateMaskedImage;

// The detail pane's canvas: the image fitted into it, then zoomed and moved as the zoom says,
// masked like every private image view while it is not revealed. It reports the gestures
// (pinch or Ctrl+wheel, drag, double click) and its measured sizes; the pane owns the zoom.
class ImageLightboxCanvas final : public QWidget {
    Q_OBJECT

public:
    ImageLightboxCanvas(PrivateImageReveals &reveals, QWidget *parent = nullptr);

    // A null image with a message shows the message instead.
    void setImage(const QImage &image, const PrivateImageIdentity &identity, const QString &message = {});
    void setMasked(bool masked);
    void setImageDescription(const QString &description);
    void setZoom(const ImageLightboxZoom &zoom);

    // The image fitted into the canvas at scale 1; empty while there is no image.
    QSizeF fittedSize() const;
    PrivateMaskedImage *maskedImage() const { return m_picture; }
    QString message() const;

Q_SIGNALS:
    void fittedSizeChanged(QSizeF fitted);
    void viewportChanged(QSizeF viewport);
    // A pinch: the magnification since it began; `ended` closes it.
    void magnified(double magnification, bool ended);
    // A drag: the translation since it began; `ended` closes it.
    void dragged(QSizeF translation, bool ended);
    void doubleClicked();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void place();

    PrivateMaskedImage *m_picture;
    QLabel *m_message;
    QImage m_image;
    ImageLightboxZoom m_zoom;
    QSizeF m_reportedFitted;
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    double m_pinch = 1;
    bool m_pinching = false;
};

} // namespace tessary
