#pragma once

#include "JsonCoding.h"

namespace tessary {

// A provider's hint of when to retry, in seconds. Values made from provider replies are
// finite and within 0 ... 86400; a stored value is read as it stands.
struct NormalizedRetryAfter {
    double seconds = 0;

    QString description() const { return QString::number(seconds, 'g', 17); }
    friend bool operator==(const NormalizedRetryAfter &, const NormalizedRetryAfter &) = default;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<NormalizedRetryAfter> {
    static void write(JsonWriter &w, const NormalizedRetryAfter &v)
    {
        w.beginObject();
        writeField(w, "seconds", v.seconds);
        w.endObject();
    }
    static NormalizedRetryAfter read(const JsonNode &n)
    {
        return {n.object().required<double>(QLatin1StringView("seconds"))};
    }
};
} // namespace tessary::json
