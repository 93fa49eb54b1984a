#include "ImageLightboxCanvas.h"

#include "PrivateImageReveals.h"
#include "PrivateMaskedImage.h"

#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <cmath>

namespace tessary {

namespace {

// How far the mouse moves before a press becomes a drag.
constexpr double dragThreshold = 3;

} // namespace

ImageLightboxCanvas::ImageLightboxCanvas(PrivateImageReveals &reveals, QWidget *parent)
    : QWidget(parent)
    , m_picture(new PrivateMaskedImage(reveals, this))
    , m_message(new QLabel(this))
{
    setObjectName(QStringLiteral("image-lightbox-canvas"));
    setToolTip(QStringLiteral("Pinch or use Zoom In and Zoom Out. Drag to pan; double-click to zoom or fit."));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(120, 90);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setVisible(false);
    // A reveal anywhere unblurs the image, which then takes the zoom.
    connect(&reveals, &PrivateImageReveals::revealedChanged, this, &ImageLightboxCanvas::place);
    connect(&reveals, &PrivateImageReveals::allRevealedChanged, this, &ImageLightboxCanvas::place);
    connect(&reveals, &PrivateImageReveals::epochChanged, this, &ImageLightboxCanvas::place);
}

void ImageLightboxCanvas::setImage(const QImage &image, const PrivateImageIdentity &identity, const QString &message)
{
    m_image = image;
    m_picture->setImage(image, identity);
    m_picture->setVisible(!image.isNull());
    m_message->setText(message);
    m_message->setVisible(image.isNull() && !message.isEmpty());
    place();
}

void ImageLightboxCanvas::setMasked(bool masked)
{
    m_picture->setMasked(masked);
    place();
}

void ImageLightboxCanvas::setImageDescription(const QString &description)
{
    m_picture->setImageDescription(description);
    setAccessibleName(description);
}

void ImageLightboxCanvas::setZoom(const ImageLightboxZoom &zoom)
{
    m_zoom = zoom;
    place();
}

QString ImageLightboxCanvas::message() const
{
    return m_message->isVisible() ? m_message->text() : QString();
}

QSizeF ImageLightboxCanvas::fittedSize() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return {0, 0};
    const QSizeF pixels = QSizeF(m_image.size()) / qMax<qreal>(1, m_image.devicePixelRatio());
    return pixels.scaled(QSizeF(size()), Qt::KeepAspectRatio);
}

void ImageLightboxCanvas::place()
{
    m_message->setGeometry(rect().adjusted(12, 12, -12, -12));
    const QSizeF fitted = fittedSize();
    // While it is blurred the image is shown fitted, with its Reveal button in sight.
    const bool zoomed = !m_picture->isConcealed();
    // A shown image leaves the gestures to the canvas; a blurred one keeps its Reveal button.
    m_picture->setAttribute(Qt::WA_TransparentForMouseEvents, zoomed);
    const QSizeF shown = zoomed ? fitted * m_zoom.scale : fitted;
    const QSizeF offset = zoomed ? m_zoom.offset : QSizeF(0, 0);
    const QPointF centre(width() / 2.0 + offset.width(), height() / 2.0 + offset.height());
    const QRectF target(centre.x() - shown.width() / 2, centre.y() - shown.height() / 2, shown.width(), shown.height());
    m_picture->setGeometry(target.toAlignedRect());
    if (fitted != m_reportedFitted) {
        m_reportedFitted = fitted;
        Q_EMIT fittedSizeChanged(fitted);
    }
}

void ImageLightboxCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Q_EMIT viewportChanged(QSizeF(size()));
    place();
}

bool ImageLightboxCanvas::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            m_pinching = true;
            // Each event carries the change since the last one.
            m_pinch *= 1 + gesture->value();
            Q_EMIT magnified(m_pinch, false);
            return true;
        }
        if (gesture->gestureType() == Qt::EndNativeGesture && m_pinching) {
            m_pinching = false;
            m_pinch = 1;
            Q_EMIT magnified(1, true);
            return true;
        }
    }
    return QWidget::event(event);
}

void ImageLightboxCanvas::wheelEvent(QWheelEvent *event)
{
    // Ctrl with the wheel is this desktop's pinch: each notch one pinch of its own.
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QWidget::wheelEvent(event);
        return;
    }
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0) {
        Q_EMIT magnified(std::pow(1.1, notches), false);
        Q_EMIT magnified(1, true);
    }
    event->accept();
}

void ImageLightboxCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position();
    QWidget::mousePressEvent(event);
}

void ImageLightboxCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF moved = event->position() - *m_pressAt;
    if (!m_dragging && std::hypot(moved.x(), moved.y()) < dragThreshold)
        return;
    m_dragging = true;
    setCursor(Qt::ClosedHandCursor);
    Q_EMIT dragged(QSizeF(moved.x(), moved.y()), false);
}

void ImageLightboxCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (m_dragging)
            Q_EMIT dragged(QSizeF(0, 0), true);
        m_dragging = false;
        m_pressAt.reset();
        unsetCursor();
    }
    QWidget::mouseReleaseEvent(event);
}

void ImageLightboxCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT doubleClicked();
}

} // namespace tessary
