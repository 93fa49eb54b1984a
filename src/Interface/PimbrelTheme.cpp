#include "PimbrelTheme.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace tessary {

QColor PimbrelTheme::accent()
{
    return QColor::fromRgbF(0.96f, 0.20f, 0.37f, 1.0f);
}

QColor PimbrelTheme::thinking(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor PimbrelTheme::link(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Link);
}

QColor PimbrelTheme::codeBackground(const QPalette &palette)
{
    // The quaternary label colour is the text colour at about a tenth; code takes 16 % of that.
    QColor color = palette.color(QPalette::Active, QPalette::Text);
    color.setAlphaF(0.10f * 0.16f);
    return color;
}

bool PimbrelTheme::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

QColor PimbrelTheme::assistantBubble(const QPalette &palette)
{
    return isDark(palette) ? QColor::fromRgbF(0.18f, 0.13f, 0.12f, 1.0f) : QColor::fromRgbF(1.0f, 0.96f, 0.93f, 1.0f);
}

QColor PimbrelTheme::userBubble(const QPalette &palette)
{
    return isDark(palette) ? QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f) : QColor::fromRgbF(0.93f, 0.93f, 0.93f, 1.0f);
}

QColor mixedColor(const QColor &base, const QColor &tint, float share)
{
    const float keep = 1.0f - share;
    return QColor::fromRgbF(base.redF() * keep + tint.redF() * share, base.greenF() * keep + tint.greenF() * share,
                            base.blueF() * keep + tint.blueF() * share, 1.0f);
}

QColor toolAccentColor(const std::optional<QString> &category, const QPalette &palette)
{
    const QColor secondary = palette.color(QPalette::Active, QPalette::PlaceholderText);
    if (!category)
        return secondary;
    const QString lowered = category->toLower();
    if (lowered == u"search" || lowered == u"web")
        return QColor(0, 122, 255);
    if (lowered == u"code" || lowered == u"terminal")
        return QColor(52, 199, 89);
    if (lowered == u"image")
        return QColor(255, 45, 85);
    if (lowered == u"file" || lowered == u"document")
        return QColor(255, 149, 0);
    return secondary;
}

namespace {

void applySecondaryText(QWidget &widget)
{
    // The app's palette of the moment: when it changes, the widget may hear of it before its
    // parent's palette has followed.
    const QColor secondary = QApplication::palette(&widget).color(QPalette::PlaceholderText);
    QPalette palette = widget.palette();
    if (palette.color(QPalette::WindowText) == secondary && palette.color(QPalette::Text) == secondary)
        return;
    palette.setColor(QPalette::WindowText, secondary);
    palette.setColor(QPalette::Text, secondary);
    widget.setPalette(palette);
}

// The two colours are the widget's own, so a change of the app's palette (a switch to dark
// mode) would leave them as they were: they follow it here.
class SecondaryTextFollower final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Unchanged colours are left alone, so the change this makes ends here.
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
            applySecondaryText(*static_cast<QWidget *>(watched));
        return false;
    }
};

} // namespace

void setSecondaryTextColor(QWidget *widget)
{
    applySecondaryText(*widget);
    if (!widget->property("tessarySecondaryText").toBool()) {
        widget->setProperty("tessarySecondaryText", true);
        widget->installEventFilter(new SecondaryTextFollower(widget));
    }
}

} // namespace tessary
