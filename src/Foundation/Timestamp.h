#pragma once

#include <QDateTime>

#include <compare>

namespace tessary {

// A point in time as seconds since 2001-01-01T00:00:00Z, kept as the double that is stored,
// so a value survives a save and load bit for bit (equality of records compares it).
struct Timestamp {
    double secondsSinceReferenceDate = 0;

    static constexpr double unixOffset = 978307200.0;

    static Timestamp now();
    static Timestamp fromDateTime(const QDateTime &dateTime);
    static Timestamp fromUnixSeconds(double seconds) { return {seconds - unixOffset}; }
    double unixSeconds() const { return secondsSinceReferenceDate + unixOffset; }
    QDateTime toDateTime() const;

    friend bool operator==(const Timestamp &, const Timestamp &) = default;
    friend auto operator<=>(const Timestamp &, const Timestamp &) = default;
};

} // namespace tessary
