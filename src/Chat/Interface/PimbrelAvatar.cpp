#include "PimbrelAvatar.h"

#include "PimbrelTheme.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tessary {

namespace {
// Room for the shadow: radius 5 below an offset of 2.
constexpr qreal shadowMargin = 7;
} // namespace

PimbrelAvatar::PimbrelAvatar(qreal size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
{
    setObjectName(QStringLiteral("pimbrel-avatar"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

QImage PimbrelAvatar::artwork()
{
    // Asked first: reading a name that is not there still loads every image format plugin,
    // during the first frame of the main window.
    static const QImage image =
        QFile::exists(QStringLiteral(":/PimbrelAvatar")) ? QImage(QStringLiteral(":/PimbrelAvatar")) : QImage();
    return image;
}

QSize PimbrelAvatar::sizeHint() const
{
    const int side = int(std::ceil(m_size + 2 * shadowMargin));
    return {side, side};
}

void PimbrelAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square((width() - m_size) / 2, (height() - m_size) / 2 - 1, m_size, m_size);

    // A soft shadow: a few widening, fading rings of the accent colour, 2 below the circle.
    for (int step = 5; step >= 1; --step) {
        QColor shade = PimbrelTheme::accent();
        shade.setAlphaF(0.16f / 5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawEllipse(square.translated(0, 2).adjusted(-step, -step, step, step));
    }

    QPainterPath circle;
    circle.addEllipse(square);
    painter.save();
    painter.setClipPath(circle);
    const QImage image = artwork();
    if (image.isNull()) {
        painter.fillRect(square, PimbrelTheme::accent());
    } else {
        // Fitted, not filled: a picture that is not square keeps its whole width or height.
        QSizeF fitted = QSizeF(image.size()).scaled(square.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), fitted);
        target.moveCenter(square.center());
        painter.drawImage(target, image);
    }
    painter.restore();

    QPen ring(QColor::fromRgbF(1, 1, 1, 0.45f), 1);
    ring.setCapStyle(Qt::FlatCap);
    ring.setJoinStyle(Qt::MiterJoin);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(square.adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace tessary
