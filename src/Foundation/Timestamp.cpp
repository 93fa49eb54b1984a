/*
 * Converts between the clock or QDateTime and the stored seconds, each time by way of Unix
 * seconds, so the epoch offset is applied in one place.
 */
#include "Timestamp.h"

#include <QTimeZone>

#include <chrono>

namespace tessary {

Timestamp Timestamp::now()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double unix = std::chrono::duration<double>(since).count();
    return fromUnixSeconds(unix);
}

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    // Dividing as double keeps the milliseconds: 1500 becomes 1.5.
    return fromUnixSeconds(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime Timestamp::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(qint64(unixSeconds() * 1000.0), QTimeZone::utc());
}

} // namespace tessary
