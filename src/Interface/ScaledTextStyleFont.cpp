#include "ScaledTextStyleFont.h"

#include "AppTextSizeModifier.h"
#include "TextScale.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

#include <cmath>

namespace tessary {

namespace {

const char *const styleProperty = "tessaryTextStyle";
const char *const weightProperty = "tessaryTextWeight";
const char *const designProperty = "tessaryTextDesign";
const char *const pointSizeProperty = "tessaryPointSize";
const char *const iconFollowsTextProperty = "tessaryIconFollowsText";
const char *const iconSizedProperty = "tessaryIconSizedByText";

int pixelSize(double base, double scale)
{
    return std::max(1, int(std::lround(base * effectiveTextScale(scale))));
}

QFont systemFont()
{
    return QApplication::font();
}

// Keeps styled widgets in step when they are first shown or move to another window.
class StyledWidgetWatcher final : public QObject {
public:
    static StyledWidgetWatcher &instance()
    {
        static auto *watcher = new StyledWidgetWatcher;
        return *watcher;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ParentChange || event->type() == QEvent::Polish) {
            if (auto *widget = qobject_cast<QWidget *>(watched))
                ScaledTextStyleFont::refresh(*widget);
        }
        return false;
    }
};

void watch(QWidget &widget)
{
    if (!widget.property(styleProperty).isValid() && !widget.property(pointSizeProperty).isValid())
        widget.installEventFilter(&StyledWidgetWatcher::instance());
}

} // namespace

int ScaledTextStyleFont::baseSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return 26;
    case TextStyle::title:
        return 22;
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
        return 13;
    case TextStyle::subheadline:
        return 11;
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::footnote:
    case TextStyle::caption:
    case TextStyle::caption2:
        return 10;
    }
    return 13;
}

QFont::Weight ScaledTextStyleFont::defaultWeight(TextStyle style)
{
    return style == TextStyle::headline ? QFont::Bold : QFont::Normal;
}

QFont ScaledTextStyleFont::font(TextStyle style, double scale, std::optional<QFont::Weight> weight,
                                std::optional<FontDesign> design)
{
    QFont font = systemFont();
    if (design == FontDesign::monospaced)
        font.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    font.setPixelSize(pixelSize(baseSize(style), scale));
    font.setWeight(weight.value_or(defaultWeight(style)));
    return font;
}

void ScaledTextStyleFont::apply(QWidget &widget, TextStyle style, std::optional<QFont::Weight> weight,
                                std::optional<FontDesign> design)
{
    watch(widget);
    widget.setProperty(styleProperty, int(style));
    widget.setProperty(weightProperty, weight ? QVariant(int(*weight)) : QVariant());
    widget.setProperty(designProperty, design ? QVariant(int(*design)) : QVariant());
    widget.setProperty(pointSizeProperty, QVariant());
    refresh(widget);
}

void ScaledTextStyleFont::refresh(QWidget &widget)
{
    const double scale = AppTextSizeModifier::textScale(widget);
    const QVariant pointSize = widget.property(pointSizeProperty);
    if (pointSize.isValid()) {
        widget.setFont(
            ScaledPointFont::font(pointSize.toDouble(), QFont::Weight(widget.property(weightProperty).toInt()), scale));
        return;
    }
    const QVariant style = widget.property(styleProperty);
    if (!style.isValid())
        return;
    const QVariant weight = widget.property(weightProperty);
    const QVariant design = widget.property(designProperty);
    widget.setFont(font(TextStyle(style.toInt()), scale,
                        weight.isValid() ? std::optional(QFont::Weight(weight.toInt())) : std::nullopt,
                        design.isValid() ? std::optional(FontDesign(design.toInt())) : std::nullopt));
    sizeSymbol(widget, scale);
}

void ScaledTextStyleFont::sizeSymbol(QWidget &widget, double scale)
{
    // The symbol beside a push button's text grows with the text, from the style's 16 pixels
    // at 100 %; tool buttons that size their own symbols are left alone unless they ask.
    auto *button = qobject_cast<QAbstractButton *>(&widget);
    if (!button || button->icon().isNull())
        return;
    if (!qobject_cast<QPushButton *>(button) && !button->property(iconFollowsTextProperty).toBool())
        return;
    if (!button->property(styleProperty).isValid()) {
        const int styleSide = button->style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, button);
        const QVariant sized = button->property(iconSizedProperty);
        const QSize current = button->iconSize();
        if (current != QSize(styleSide, styleSide) && (!sized.isValid() || sized.toSize() != current))
            return;
    }
    const int side = pixelSize(16, scale);
    button->setIconSize(QSize(side, side));
    button->setProperty(iconSizedProperty, QSize(side, side));
}

QFont ScaledPointFont::font(double size, QFont::Weight weight, double scale)
{
    QFont font = systemFont();
    font.setPixelSize(pixelSize(size, scale));
    font.setWeight(weight);
    return font;
}

void ScaledPointFont::apply(QWidget &widget, double size, QFont::Weight weight)
{
    watch(widget);
    widget.setProperty(styleProperty, QVariant());
    widget.setProperty(designProperty, QVariant());
    widget.setProperty(pointSizeProperty, size);
    widget.setProperty(weightProperty, int(weight));
    ScaledTextStyleFont::refresh(widget);
}

} // namespace tessary
