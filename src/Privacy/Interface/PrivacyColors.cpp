/*
 * Picks one of two fixed purples by the palette's light or dark look.
 */
#include "PrivacyColors.h"

#include "PimbrelTheme.h"

namespace tessary {

QColor privateModePurple(const QPalette &palette)
{
    return PimbrelTheme::isDark(palette) ? QColor(0xbf, 0x5a, 0xf2) : QColor(0x8e, 0x3c, 0xc8);
}

} // namespace tessary
