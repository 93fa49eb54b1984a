#pragma once

#include <QString>

#include <array>

namespace tessary {

class UserDefaults;

// The one application-wide text size: a scale kept in the user's defaults, independent of
// the desktop's own font size. Every window reads it, and the View menu, the keyboard
// shortcuts and the Accessibility settings write it.
namespace textscale {

inline QString defaultsKey()
{
    return QStringLiteral("accessibility.textSizeScale");
}

inline constexpr double minimum = 0.85;
inline constexpr double maximum = 2.5;
inline constexpr double actualSize = 1.0;

// The scales the commands, the shortcuts and the settings slider move through; index 1 is
// the actual size.
inline constexpr std::array<double, 8> steps{0.85, 1.0, 1.15, 1.3, 1.5, 1.75, 2.0, 2.5};

enum class Direction { larger, smaller };

} // namespace textscale

// What every reader uses: a non-finite value counts as 1.0, a finite one is kept within
// 0.85 and 2.5. The stored value itself is never rewritten for being out of range.
double effectiveTextScale(double scale);

// The neighbouring step in `direction`; a value between steps moves to the next step, and
// the ends stay where they are.
double textScaleStep(double scale, textscale::Direction direction);

// The effective scale as a whole percentage: "115%" for 1.15, "100%" for NaN.
QString textScalePercentText(double scale);

// The stored value as the bound setting sees it: 1.0 when absent or not a number, else the
// number as stored (which may be out of range or not finite).
double storedTextScale(const UserDefaults &defaults);

// Controls grow with the text from this scale on.
bool textScaleUsesLargeControls(double scale);

} // namespace tessary
