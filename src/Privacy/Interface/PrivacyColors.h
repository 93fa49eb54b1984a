#pragma once

#include <QColor>
#include <QPalette>

namespace tessary {

// The purple of private mode, readable on the light and the dark window colour.
QColor privateModePurple(const QPalette &palette);

} // namespace tessary
