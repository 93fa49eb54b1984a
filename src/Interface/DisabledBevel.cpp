#include "DisabledBevel.h"

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace tessary {

namespace {

// The button's own style option, as its paint reads it.
struct ButtonOption : QPushButton {
    using QPushButton::initStyleOption;
};

} // namespace

void drawDisabledBevelAhead(const QPushButton &button)
{
    if (!button.isEnabled() || !button.isVisible() || button.size().isEmpty())
        return;
    QStyleOptionButton option;
    (button.*(&ButtonOption::initStyleOption))(&option);
    // What a disabled button's option holds: not pressed, no focus or hover, and the palette's
    // disabled colours, which the widget hands out while it is disabled.
    option.state &= ~(QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_Sunken);
    if (!button.isFlat())
        option.state |= QStyle::State_Raised;
    // Buttons are disabled by what the user does in the window, which is active then.
    option.state |= QStyle::State_Active;
    option.palette.setCurrentColorGroup(QPalette::Disabled);
    option.text.clear();
    option.icon = QIcon();
    // The style draws the bevel into a picture of its own and copies it onto the device, which
    // may lend the picture its pixel ratio: a one-pixel device of the button's ratio is enough.
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    scratch.setDevicePixelRatio(button.devicePixelRatioF());
    QPainter painter(&scratch);
    button.style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
}

} // namespace tessary
