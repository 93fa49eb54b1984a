/*
 * Turns a signed byte count into display text by answering zero and sizes under 1,000 directly,
 * then dividing by 1,000 until the rounded value fits its unit, and last trimming the zeros that
 * fixed-point formatting leaves.
 */
#include "fileByteCountText.h"

#include <array>
#include <cmath>

namespace tessary {

QString fileByteCountText(qint64 bytes, const QLocale &locale)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const bool negative = bytes < 0;
    // Magnitude as a double: exact enough for display, and safe for the most negative value.
    const double magnitude = std::abs(double(bytes));
    const QString sign = negative ? locale.negativeSign() : QString();
    if (magnitude < 1000) {
        // The magnitude is under 1,000 here, so the negation cannot overflow.
        const qint64 count = negative ? -bytes : bytes;
        return sign + locale.toString(count) + (count == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }

    static const std::array<QString, 6> units{QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                                              QStringLiteral("TB"), QStringLiteral("PB"), QStringLiteral("EB")};
    const auto decimals = [](size_t unit) { return unit == 0 ? 0 : (unit == 1 ? 1 : 2); };
    size_t unit = 0;
    double value = magnitude / 1000;
    // Rounding may carry into the next unit (999,999 bytes is 1 MB, not 1,000 KB).
    for (;;) {
        const double scale = std::pow(10.0, decimals(unit));
        const double rounded = std::round(value * scale) / scale;
        // The last unit ends the loop whatever the value, which keeps the index inside the array.
        if (rounded < 1000 || unit + 1 == units.size()) {
            value = rounded;
            break;
        }
        // The unrounded value is carried on, so rounding errors do not add up from unit to unit.
        value /= 1000;
        ++unit;
    }
    QString number = locale.toString(value, 'f', decimals(unit));
    if (decimals(unit) > 0) {
        const QString point = locale.decimalPoint();
        const QString zero = locale.zeroDigit();
        // 1.50 GB becomes 1.5 GB, and 2.00 GB loses its point too.
        if (number.contains(point)) {
            while (number.endsWith(zero))
                number.chop(zero.size());
            if (number.endsWith(point))
                number.chop(point.size());
        }
    }
    return sign + number + u' ' + units[unit];
}

} // namespace tessary
