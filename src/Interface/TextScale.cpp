#include "TextScale.h"

#include "UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace tessary {

double effectiveTextScale(double scale)
{
    if (!std::isfinite(scale))
        return textscale::actualSize;
    return std::clamp(scale, textscale::minimum, textscale::maximum);
}

double textScaleStep(double scale, textscale::Direction direction)
{
    // The small nudge makes a value sitting on a step move to the next one.
    const auto &steps = textscale::steps;
    if (direction == textscale::Direction::larger) {
        const double target = effectiveTextScale(scale) + 0.001;
        const auto next = std::find_if(steps.begin(), steps.end(), [target](double step) { return step > target; });
        return next != steps.end() ? *next : steps.back();
    }
    const double target = effectiveTextScale(scale) - 0.001;
    const auto next = std::find_if(steps.rbegin(), steps.rend(), [target](double step) { return step < target; });
    return next != steps.rend() ? *next : steps.front();
}

QString textScalePercentText(double scale)
{
    // std::lround rounds halves away from zero.
    return QString::number(std::lround(effectiveTextScale(scale) * 100.0)) + QLatin1Char('%');
}

double storedTextScale(const UserDefaults &defaults)
{
    const std::optional<QString> text = defaults.stringForKey(textscale::defaultsKey());
    if (!text)
        return textscale::actualSize;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    return ok ? value : textscale::actualSize;
}

bool textScaleUsesLargeControls(double scale)
{
    return effectiveTextScale(scale) >= 1.3;
}

} // namespace tessary
