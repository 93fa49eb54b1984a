#pragma once

#include "JsonCoding.h"

#include <QByteArray>
#include <QString>

namespace tessary {

// An input image a request sends along with its prompt.
struct ImageReference {
    QByteArray data;
    QString mimeType;

    friend bool operator==(const ImageReference &, const ImageReference &) = default;
};

} // namespace tessary

namespace tessary::json {
// {"data": Base64, "mimeType": text}, both required; stored inside recipes and media jobs.
template <>
struct JsonCoding<ImageReference> {
    static void write(JsonWriter &w, const ImageReference &v)
    {
        w.beginObject();
        writeField(w, "data", v.data);
        writeField(w, "mimeType", v.mimeType);
        w.endObject();
    }
    static ImageReference read(const JsonNode &n)
    {
        const JsonObjectNode o = n.object();
        return {o.required<QByteArray>(QLatin1StringView("data")), o.required<QString>(QLatin1StringView("mimeType"))};
    }
};
} // namespace tessary::json
