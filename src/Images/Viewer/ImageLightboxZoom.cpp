#include "ImageLightboxZoom.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

double measured(double value)
{
    return std::isfinite(value) && value >= 0 ? value : 0;
}

double clampedAxis(double proposed, double fitted, double viewport, double scale)
{
    if (!std::isfinite(proposed))
        return 0;
    const double limit = std::max(0.0, (measured(fitted) * scale - measured(viewport)) / 2);
    return std::clamp(proposed, -limit, limit);
}

} // namespace

void ImageLightboxZoom::clampOffset(QSizeF proposed, QSizeF fitted, QSizeF viewport)
{
    offset = QSizeF(clampedAxis(proposed.width(), fitted.width(), viewport.width(), scale),
                    clampedAxis(proposed.height(), fitted.height(), viewport.height(), scale));
}

void ImageLightboxZoom::setScale(double target, QSizeF fitted, QSizeF viewport)
{
    const double next = std::isfinite(target) ? std::clamp(target, minimumScale, maximumScale) : minimumScale;
    const double ratio = next / scale;
    scale = next;
    clampOffset(offset * ratio, fitted, viewport);
}

void ImageLightboxZoom::zoomIn(QSizeF fitted, QSizeF viewport)
{
    if (scale < maximumScale)
        setScale(scale * step, fitted, viewport);
}

void ImageLightboxZoom::zoomOut(QSizeF fitted, QSizeF viewport)
{
    if (scale > minimumScale)
        setScale(scale / step, fitted, viewport);
}

void ImageLightboxZoom::toggle(QSizeF fitted, QSizeF viewport)
{
    if (scale > minimumScale)
        fit();
    else
        setScale(2, fitted, viewport);
}

int ImageLightboxZoom::percent() const
{
    return int(std::lround(scale * 100));
}

QSizeF preferredLightboxSize(const std::optional<QSizeF> &visible)
{
    const QSizeF area = visible.value_or(QSizeF(1440, 900));
    return QSizeF(std::min(area.width() * 0.9, 1200.0), std::min(area.height() * 0.9, 900.0));
}

QList<GeneratedImageGalleryItem> galleryImagesByID(const QList<GeneratedImage> &images, const QList<QUuid> &order)
{
    QHash<QUuid, qsizetype> byID;
    for (qsizetype i = 0; i < images.size(); ++i)
        byID.insert(images.at(i).id, byID.value(images.at(i).id, i));
    QList<GeneratedImage> found;
    for (const QUuid &id : order) {
        const auto at = byID.constFind(id);
        if (at != byID.cend())
            found.append(images.at(*at));
    }
    return GeneratedImageGalleryItem::items(found);
}

} // namespace tessary
