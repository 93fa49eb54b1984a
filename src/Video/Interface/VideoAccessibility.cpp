#include "VideoAccessibility.h"

#include "EyeOnlyLabelAccessible.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QDoubleSpinBox>

namespace tessary {

namespace {

const char *valueTextProperty = "tessaryVideoValueText";
const char *eyeOnlyProperty = "tessaryVideoEyeOnly";

class VideoValueAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    VideoValueAccessible(QWidget *control, QAccessible::Role role)
        : QAccessibleWidget(control, role)
    {}

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? widget()->property(valueTextProperty).toString() : QAccessibleWidget::text(t);
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override
    {
        if (auto *slider = qobject_cast<QAbstractSlider *>(widget()))
            return slider->value();
        return static_cast<QDoubleSpinBox *>(widget())->value();
    }
    void setCurrentValue(const QVariant &value) override
    {
        if (auto *slider = qobject_cast<QAbstractSlider *>(widget()))
            slider->setValue(value.toInt());
        else
            static_cast<QDoubleSpinBox *>(widget())->setValue(value.toDouble());
    }
    QVariant maximumValue() const override
    {
        if (auto *slider = qobject_cast<QAbstractSlider *>(widget()))
            return slider->maximum();
        return static_cast<QDoubleSpinBox *>(widget())->maximum();
    }
    QVariant minimumValue() const override
    {
        if (auto *slider = qobject_cast<QAbstractSlider *>(widget()))
            return slider->minimum();
        return static_cast<QDoubleSpinBox *>(widget())->minimum();
    }
    QVariant minimumStepSize() const override
    {
        if (auto *slider = qobject_cast<QAbstractSlider *>(widget()))
            return slider->singleStep();
        return static_cast<QDoubleSpinBox *>(widget())->singleStep();
    }
};

QAccessibleInterface *videoAccessibleFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (widget->property(valueTextProperty).isValid()) {
        if (qobject_cast<QAbstractSlider *>(widget))
            return new VideoValueAccessible(widget, QAccessible::Slider);
        if (qobject_cast<QDoubleSpinBox *>(widget))
            return new VideoValueAccessible(widget, QAccessible::SpinBox);
    }
    if (widget->property(eyeOnlyProperty).toBool())
        return new EyeOnlyLabelAccessible(widget);
    return nullptr;
}

} // namespace

void installVideoAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(videoAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void setVideoValueText(QWidget &control, const QString &text)
{
    if (control.property(valueTextProperty).toString() == text)
        return;
    control.setProperty(valueTextProperty, text);
    QAccessibleValueChangeEvent event(&control, text);
    QAccessible::updateAccessibility(&event);
}

void hideFromScreenReaders(QWidget &label)
{
    label.setProperty(eyeOnlyProperty, true);
}

} // namespace tessary
