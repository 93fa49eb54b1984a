#include "SliderReading.h"

#include "AccessibilityAnnouncement.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>

namespace tessary::sliderReading {

namespace {

const char *readingProperty = "tessarySliderReading";

class ReadSliderAccessible final : public QAccessibleWidget {
public:
    explicit ReadSliderAccessible(QWidget *slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {}

    QString text(QAccessible::Text t) const override
    {
        const QString reading = widget()->property(readingProperty).toString();
        if (t == QAccessible::Value)
            return reading;
        const QString text = QAccessibleWidget::text(t);
        if (t != QAccessible::Name || reading.isEmpty())
            return text;
        return text + QStringLiteral(", ") + reading;
    }
};

QAccessibleInterface *readSliderFactory(const QString &, QObject *object)
{
    auto *slider = qobject_cast<QAbstractSlider *>(object);
    if (slider && slider->property(readingProperty).isValid())
        return new ReadSliderAccessible(slider);
    return nullptr;
}

} // namespace

void set(QAbstractSlider &slider, const QString &reading)
{
    static const bool installed = [] {
        QAccessible::installFactory(readSliderFactory);
        return true;
    }();
    Q_UNUSED(installed);
    const QVariant before = slider.property(readingProperty);
    if (before.isValid() && before.toString() == reading)
        return;
    slider.setProperty(readingProperty, reading);
    if (!before.isValid()) {
        // The slider's own constructor may have had Qt's reading made, with the number as the
        // value: it is made again, as nobody outside has had it yet.
        QAccessibleInterface *made = QAccessible::queryAccessibleInterface(&slider);
        if (made && !dynamic_cast<ReadSliderAccessible *>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
    QAccessibleEvent event(&slider, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void sayKeyboardSteps(QWidget &source, QAbstractSlider &slider, std::function<QString(int)> readingAt)
{
    // The connection goes with the source or the slider, whichever goes first.
    QObject::connect(&slider, &QAbstractSlider::actionTriggered, &source,
                     [source = &source, slider = &slider, readingAt = std::move(readingAt)] {
                         if (slider->hasFocus())
                             AccessibilityAnnouncement::post(*source, readingAt(slider->sliderPosition()));
                     });
}

} // namespace tessary::sliderReading
