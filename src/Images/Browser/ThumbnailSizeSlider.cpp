// A gallery's thumbnail size slider.
#include "ThumbnailSizeSlider.h"

#include "GalleryBrowserModel.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

#include <cmath>

namespace tessary {

namespace {

class ThumbnailSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ThumbnailSliderAccessible(ThumbnailSizeSlider *slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {}
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? slider()->valueText() : QAccessibleWidget::text(t);
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return double(slider()->value()); }
    void setCurrentValue(const QVariant &value) override { slider()->setValue(int(std::lround(value.toDouble()))); }
    QVariant maximumValue() const override { return double(slider()->maximum()); }
    QVariant minimumValue() const override { return double(slider()->minimum()); }
    QVariant minimumStepSize() const override { return 1.0; }

private:
    ThumbnailSizeSlider *slider() const { return static_cast<ThumbnailSizeSlider *>(widget()); }
};

QAccessibleInterface *thumbnailSliderFactory(const QString &, QObject *object)
{
    if (auto *slider = qobject_cast<ThumbnailSizeSlider *>(object))
        return new ThumbnailSliderAccessible(slider);
    return nullptr;
}

} // namespace

ThumbnailSizeSlider::ThumbnailSizeSlider(UserDefaults *defaults, QString key, double defaultPoints, QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
    , m_defaults(defaults)
    , m_key(std::move(key))
    , m_points(defaultPoints)
{
    static const bool installed = [] {
        QAccessible::installFactory(thumbnailSliderFactory);
        return true;
    }();
    Q_UNUSED(installed);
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
    setValue(int(std::lround(
        std::clamp(m_points, GalleryBrowser::minimumThumbnailPoints, GalleryBrowser::maximumThumbnailPoints))));
    connect(this, &QSlider::valueChanged, this, [this](int value) { setPoints(value); });
}

void ThumbnailSizeSlider::setPoints(double points)
{
    if (points == m_points)
        return;
    m_points = points;
    if (m_defaults)
        m_defaults->setDouble(m_key, points);
    const int shown = int(std::lround(
        std::clamp(points, GalleryBrowser::minimumThumbnailPoints, GalleryBrowser::maximumThumbnailPoints)));
    if (shown != value()) {
        const QSignalBlocker block(this);
        setValue(shown);
    }
    QAccessibleValueChangeEvent event(this, double(value()));
    QAccessible::updateAccessibility(&event);
    Q_EMIT pointsChanged(points);
}

QString ThumbnailSizeSlider::valueText() const
{
    return thumbnailSizeLabel(m_points);
}

} // namespace tessary
