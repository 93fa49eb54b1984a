#pragma once

#include "NormalizedRetryAfter.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>

#include <optional>

class QNetworkReply;

namespace tessary {

// Reads a provider's "Retry-After" hint: delay seconds (fractions kept) or an HTTP date in
// one of its three historical forms, relative to `now`. Anything unusable gives no value;
// a usable value lies within 0 ... 86400 seconds.
class RetryAfterReader {
public:
    static constexpr double maximumSeconds = 86400;

    // The header's value as received; a null or blank value gives no hint.
    static std::optional<NormalizedRetryAfter> read(const QByteArray &headerValue, const QDateTime &now);

    // From a response's raw header pairs; the name compares case-insensitively and the
    // first "Retry-After" header counts.
    static std::optional<NormalizedRetryAfter> fromHeaders(const QList<QPair<QByteArray, QByteArray>> &headers,
                                                           const QDateTime &now);

    static std::optional<NormalizedRetryAfter> fromReply(const QNetworkReply &reply, const QDateTime &now);

    // The date forms alone, for tests and callers that read a date from a body: the
    // instant named by `text`, or none.
    static std::optional<QDateTime> parseHTTPDate(const QString &text, const QDateTime &now);
};

} // namespace tessary
