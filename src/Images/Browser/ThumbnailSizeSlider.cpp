// A gallery's thumbnail size slider.
#include "ThumbnailSizeSlider.h"

#include "GalleryBrowserModel.h"
#include "SliderReading.h"
#include "UserDefaults.h"

#include <cmath>

namespace tessary {

ThumbnailSizeSlider::ThumbnailSizeSlider(UserDefaults *defaults, QString key, double defaultPoints, QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
    , m_defaults(defaults)
    , m_key(std::move(key))
    , m_points(defaultPoints)
{
    // An absent key, a null store or a value that isn't finite leaves the default size in place.
    if (m_defaults && m_defaults->contains(m_key)) {
        const double stored = m_defaults->doubleForKey(m_key);
        if (std::isfinite(stored))
            m_points = stored;
    }
    setRange(int(GalleryBrowser::minimumThumbnailPoints), int(GalleryBrowser::maximumThumbnailPoints));
    setMaximumWidth(180);
    setPageStep(60);
    setSingleStep(10);
    setToolTip(QStringLiteral("Drag all the way right for one image per row"));
    setAccessibleName(QStringLiteral("Thumbnail size"));
    // Read by its size name ("Thumbnail size, Small"), never as points; a step the user takes is said.
    sliderReading::set(*this, valueText());
    sliderReading::sayKeyboardSteps(*this, *this, [](int points) { return thumbnailSizeLabel(points); });
    // Set before valueChanged is connected, so restoring the size neither writes to the defaults
    // nor emits pointsChanged. A stored size outside the range is clamped for the handle only;
    // m_points keeps it.
    setValue(int(std::lround(
        std::clamp(m_points, GalleryBrowser::minimumThumbnailPoints, GalleryBrowser::maximumThumbnailPoints))));
    connect(this, &QSlider::valueChanged, this, [this](int value) { setPoints(value); });
}

// Both dragging and callers end here. An unchanged size returns early, without a write or a
// signal.
void ThumbnailSizeSlider::setPoints(double points)
{
    if (points == m_points)
        return;
    m_points = points;
    if (m_defaults)
        m_defaults->setDouble(m_key, points);
    const int shown = int(std::lround(
        std::clamp(points, GalleryBrowser::minimumThumbnailPoints, GalleryBrowser::maximumThumbnailPoints)));
    // Blocked because the handle holds whole numbers: for 150.4 it moves to 150, and an unblocked
    // valueChanged would come back as setPoints(150) and overwrite the fraction. The block ends
    // with this scope, so pointsChanged below still goes out.
    if (shown != value()) {
        const QSignalBlocker block(this);
        setValue(shown);
    }
    sliderReading::set(*this, valueText());
    Q_EMIT pointsChanged(points);
}

QString ThumbnailSizeSlider::valueText() const
{
    return thumbnailSizeLabel(m_points);
}

} // namespace tessary
