/*
 * Shows and edits the app's stored text scale with a slider, two step buttons and a reset button.
 * The value in UserDefaults is the source of truth: the controls write it through setStored(), and
 * update() sets them all again from it when the store reports that key. The slider works in step
 * indexes while its accessible interface speaks in percentages; factories installed by the first
 * section built supply that interface. update() also runs on font and parent changes, since the
 * percentage's width and the icons' size depend on the scale in effect.
 */
#include "AccessibilitySettingsSection.h"

#include "AppTextSizeModifier.h"
#include "EyeOnlyLabelAccessible.h"
#include "ScaledTextStyleFont.h"
#include "TextScale.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

// The slider announces the percentage, not its step index.
class TextSizeSlider final : public QSlider {
public:
    using QSlider::QSlider;
    // Written by update() with the same text as the percentage label, and returned by the
    // accessible interface as the slider's value.
    QString valueText;
};

// Translates between the slider's indexes and percentages: reads go from index to percent, and
// setCurrentValue() goes back to the nearest index. QAccessibleWidget offers no value interface
// itself, so this class adds one and has to hand it out in interface_cast().
class TextSizeSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TextSizeSliderAccessible(TextSizeSlider *slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return slider()->valueText;
        return QAccessibleWidget::text(t);
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: with two bases, a void pointer made straight from `this` would point
        // at the start of the object, not at its value interface.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    // Read as the percentage of the step, on the percentage scale of the steps.
    QVariant currentValue() const override { return percentOf(slider()->value()); }
    void setCurrentValue(const QVariant &value) override
    {
        // The nearest step to the percentage asked for.
        const double wanted = value.toDouble();
        // Only a strictly nearer step replaces the candidate, so a tie keeps the lower index: with
        // steps of 100 and 110 percent, 105 would select 100 and 106 would select 110.
        int nearest = slider()->minimum();
        for (int index = slider()->minimum(); index <= slider()->maximum(); ++index)
            if (std::abs(percentOf(index) - wanted) < std::abs(percentOf(nearest) - wanted))
                nearest = index;
        // Signals stay on, so the section's valueChanged handler stores the new scale just as it
        // does for a drag.
        slider()->setValue(nearest);
    }
    QVariant maximumValue() const override { return percentOf(slider()->maximum()); }
    QVariant minimumValue() const override { return percentOf(slider()->minimum()); }
    // No fixed increment is promised; setCurrentValue() takes any number and settles on a step.
    QVariant minimumStepSize() const override { return 0; }

    static int percentOf(int index)
    {
        // Clamping makes an index out of range read the nearest end of the table. Rounding is
        // needed because a scale such as 1.15 times 100 falls just under 115 in floating point,
        // and plain conversion would give 114.
        return int(std::lround(textscale::steps[size_t(std::clamp(index, 0, int(textscale::steps.size()) - 1))] * 100));
    }

private:
    TextSizeSlider *slider() const { return static_cast<TextSizeSlider *>(widget()); }
};

QAccessibleInterface *sliderAccessibleFactory(const QString &, QObject *object)
{
    // TextSizeSlider has no Q_OBJECT, so Qt reports its class name as QSlider; the cast, not the
    // name, tells it from other sliders.
    if (auto *slider = dynamic_cast<TextSizeSlider *>(object))
        return new TextSizeSliderAccessible(slider);
    // Null leaves the object to the other factories.
    return nullptr;
}

QAccessibleInterface *percentAccessibleFactory(const QString &className, QObject *object)
{
    // The label is picked by object name, so this text and the name set in the constructor have to
    // change together.
    if (className == QLatin1String("QLabel") && object->objectName() == QLatin1String("settings-text-size-percent"))
        return new EyeOnlyLabelAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

QLabel *sectionHeader(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*label, TextStyle::headline);
    return label;
}

QLabel *secondaryText(const QString &text, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    ScaledTextStyleFont::apply(*label, style);
    return label;
}

} // namespace

QString AccessibilitySettingsSection::shortcutHint()
{
    // Linux has one Ctrl key where the original had Command and Control; both sets of
    // shortcuts become the Ctrl ones, which work in dialogs too.
    return QStringLiteral("Ctrl+Plus, Ctrl+Minus, and Ctrl+0 change text size from anywhere in the app, "
                          "dialogs included.");
}

QString AccessibilitySettingsSection::systemSettingsNote()
{
    // The desktop offers no reduce-motion setting to follow; only the screen reader part holds.
    return QStringLiteral("Tessary works with the screen reader from your desktop's accessibility settings.");
}

// Matches with a tolerance, since a double may not equal a step bit for bit: 1.1004 would match a
// step of 1.1, while 1.105 would not. A scale near no step gives index 1, which only places the
// handle; the stored value stays as it is.
int AccessibilitySettingsSection::sliderIndex(double storedScale)
{
    const double scale = effectiveTextScale(storedScale);
    const auto &steps = textscale::steps;
    for (size_t index = 0; index < steps.size(); ++index) {
        if (std::abs(steps[index] - scale) < 0.001)
            return int(index);
    }
    return 1;
}

AccessibilitySettingsSection::AccessibilitySettingsSection(UserDefaults &defaults, QWidget *parent)
    : QWidget(parent)
    , m_defaults(defaults)
{
    // A static local, so the factories are installed once per process however many sections are
    // built, and before the slider and label below can be asked for an interface.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(sliderAccessibleFactory);
        QAccessible::installFactory(percentAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    // At the largest text sizes a small window has less height than the rows need: the page
    // scrolls rather than squeezing them over one another.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings-accessibility-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Its controls are the Tab stops; the page scrolls to whichever has focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    layout->addWidget(sectionHeader(QStringLiteral("Text size"), content));

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    m_smaller = new QToolButton(content);
    m_smaller->setIcon(QIcon::fromTheme(QStringLiteral("zoom-out-symbolic")));
    m_smaller->setText(QStringLiteral("Make Text Smaller"));
    m_smaller->setToolTip(m_smaller->text());
    // The button draws its icon alone, so its words have to reach the user through the tooltip and
    // this name.
    m_smaller->setAccessibleName(m_smaller->text());
    m_smaller->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_smaller->setObjectName(QStringLiteral("settings-text-smaller"));
    row->addWidget(m_smaller, 0, Qt::AlignVCenter);

    // update() casts m_slider back to TextSizeSlider, so it must never hold a plain QSlider.
    auto *slider = new TextSizeSlider(Qt::Horizontal, content);
    m_slider = slider;
    m_slider->setRange(0, int(textscale::steps.size()) - 1);
    m_slider->setSingleStep(1);
    // Qt's default page step of 10 would skip over sizes on a click beside the handle or on Page
    // Up.
    m_slider->setPageStep(1);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_slider->setObjectName(QStringLiteral("settings-text-size"));
    m_slider->setAccessibleName(QStringLiteral("Text size"));
    row->addWidget(m_slider, 1, Qt::AlignVCenter);

    m_bigger = new QToolButton(content);
    m_bigger->setIcon(QIcon::fromTheme(QStringLiteral("zoom-in-symbolic")));
    m_bigger->setText(QStringLiteral("Make Text Bigger"));
    m_bigger->setToolTip(m_bigger->text());
    m_bigger->setAccessibleName(m_bigger->text());
    m_bigger->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_bigger->setObjectName(QStringLiteral("settings-text-bigger"));
    row->addWidget(m_bigger, 0, Qt::AlignVCenter);

    m_percent = new QLabel(content);
    m_percent->setObjectName(QStringLiteral("settings-text-size-percent"));
    m_percent->setTextFormat(Qt::PlainText);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The slider already announces the percentage.
    m_percent->setAccessibleName(QString());
    m_percent->setAccessibleDescription(QString());
    row->addWidget(m_percent, 0, Qt::AlignVCenter);
    layout->addLayout(row);

    // Given no text style of its own, so it shows the font it inherits.
    auto *preview = new QLabel(QStringLiteral("The quick brown fox jumps over the lazy dog."), content);
    preview->setObjectName(QStringLiteral("settings-text-size-preview"));
    preview->setTextFormat(Qt::PlainText);
    preview->setWordWrap(true);
    preview->setAccessibleName(QStringLiteral("Preview text"));
    layout->addWidget(preview);

    auto *hintRow = new QHBoxLayout;
    hintRow->addWidget(secondaryText(shortcutHint(), TextStyle::caption, content), 1);
    m_reset = new QPushButton(QStringLiteral("Reset"), content);
    m_reset->setObjectName(QStringLiteral("settings-text-size-reset"));
    hintRow->addWidget(m_reset, 0, Qt::AlignVCenter);
    layout->addLayout(hintRow);

    layout->addSpacing(12);
    layout->addWidget(sectionHeader(QStringLiteral("System settings"), content));
    layout->addWidget(secondaryText(systemSettingsNote(), TextStyle::body, content));
    layout->addStretch(1);
    // Handed over once its layout is in place, as QScrollArea requires; the scroll area then owns
    // it.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);

    // Both buttons step from the stored scale, not from the slider's index, which may be the
    // fallback for a scale that is on no step.
    connect(m_smaller, &QToolButton::clicked, this,
            [this] { setStored(textScaleStep(storedTextScale(m_defaults), textscale::Direction::smaller)); });
    connect(m_bigger, &QToolButton::clicked, this,
            [this] { setStored(textScaleStep(storedTextScale(m_defaults), textscale::Direction::larger)); });
    connect(m_reset, &QPushButton::clicked, this, [this] { setStored(textscale::actualSize); });
    // Runs for moves by the user or an assistive tool. It only stores the scale; the label and
    // buttons catch up when the store reports the change.
    connect(m_slider, &QSlider::valueChanged, this, [this](int index) {
        // Moves made by update() itself must not write back a stored value between steps.
        if (index != sliderIndex(storedTextScale(m_defaults)))
            setStored(textscale::steps[size_t(std::clamp(index, 0, int(textscale::steps.size()) - 1))]);
    });
    // A scale written elsewhere through the same store reaches the controls this way too.
    connect(&defaults, &UserDefaults::valueChanged, this, [this](const QString &key) {
        if (key == textscale::defaultsKey())
            update();
    });
    // Gives the controls their first state, as no change has been reported yet.
    update();
}

void AccessibilitySettingsSection::changeEvent(QEvent *event)
{
    // The percentage's frame grows with the text; the scale arrives with the font change.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ParentChange)
        update();
    QWidget::changeEvent(event);
}

// Sets every control from the stored scale. Inside this class the name hides QWidget::update(), so
// a call refreshes the state rather than asking for a repaint.
void AccessibilitySettingsSection::update()
{
    const double stored = storedTextScale(m_defaults);
    const double scale = effectiveTextScale(stored);
    const bool finite = std::isfinite(stored);
    // A stored value that is not finite leaves both step buttons enabled and Reset disabled,
    // whatever scale takes effect in its place.
    m_smaller->setEnabled(!(finite && scale == textscale::minimum));
    m_bigger->setEnabled(!(finite && scale == textscale::maximum));
    m_reset->setEnabled(finite && scale != textscale::actualSize);

    const QString percent = textScalePercentText(stored);
    m_percent->setText(percent);
    // Sizes follow the scale this widget has now, which arrives with the font change and so may
    // still differ from the stored one.
    const double shownScale = AppTextSizeModifier::textScale(*this);
    // Rounded up to whole pixels: a scale of 1.1 gives 52.8, so 53.
    m_percent->setMinimumWidth(int(std::ceil(48.0 * shownScale)));
    // The step buttons are controls: they grow with the text from the large-control scale on,
    // to the toolbars' icon size.
    const int iconSize = textScaleUsesLargeControls(shownScale) ? 22 : 16;
    m_smaller->setIconSize(QSize(iconSize, iconSize));
    m_bigger->setIconSize(QSize(iconSize, iconSize));
    auto *slider = static_cast<TextSizeSlider *>(m_slider);
    // Compared before it is overwritten, so that a refresh caused by a font change alone announces
    // nothing.
    const bool valueTextChanged = slider->valueText != percent;
    slider->valueText = percent;
    {
        // Without the blocker, setValue() would run the valueChanged handler in the middle of this
        // refresh.
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(sliderIndex(stored));
    }
    if (valueTextChanged && QAccessible::isActive()) {
        // Sent last, when the text and the handle are both new, and in percent so that it agrees
        // with currentValue().
        QAccessibleValueChangeEvent event(m_slider, TextSizeSliderAccessible::percentOf(m_slider->value()));
        QAccessible::updateAccessibility(&event);
    }
}

// Touches no control itself; the display follows through update() once the store reports the key.
void AccessibilitySettingsSection::setStored(double scale)
{
    m_defaults.setDouble(textscale::defaultsKey(), scale);
}

} // namespace tessary
