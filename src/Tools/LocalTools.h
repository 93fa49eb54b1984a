#pragma once

#include "ToolCall.h"

#include <QDateTime>

#include <functional>

namespace tessary {

// The tools that never leave this computer: `calculate` and `get_time`. Synchronous, and
// safe to call from any thread; `now` is the only clock.
struct LocalTools {
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

    // The result text of the call, or a thrown ToolExecutionError (invalidArguments, or
    // unknown for a name other than "calculate" and "get_time"). The arguments are read
    // before the name is looked at.
    QString execute(const ToolCall &call) const;

    // The value of an arithmetic expression as text: whole numbers with every digit and no
    // fraction, others with twelve significant digits; always a "." as the point.
    static QString calculate(const QString &expression);

    // The current time in the named time zone as an internet date-time, e.g.
    // 2026-03-14T09:26:53+01:00, or with "Z" when the zone is at UTC.
    QString currentTime(const QString &timeZoneID) const;
};

} // namespace tessary
