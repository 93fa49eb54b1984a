#include "MediaImageResult.h"

using namespace Qt::StringLiterals;

namespace tessary::json {

void JsonCoding<MediaImageResult>::write(JsonWriter &w, const MediaImageResult &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    if (v.url) {
        w.key("url");
        w.string(v.url->toString(QUrl::FullyEncoded));
    }
    writeField(w, "data", v.data);
    writeField(w, "mimeType", v.mimeType);
    w.endObject();
}

MediaImageResult JsonCoding<MediaImageResult>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    MediaImageResult result;
    result.id = o.required<QUuid>("id"_L1);
    if (const std::optional<QString> text = o.optional<QString>("url"_L1)) {
        QUrl url(*text, QUrl::StrictMode);
        if (text->isEmpty() || !url.isValid())
            o.child("url"_L1).fail(JsonCodingError::Kind::dataCorrupted, QStringLiteral("Invalid URL string."));
        result.url = std::move(url);
    }
    result.data = o.optional<QByteArray>("data"_L1);
    result.mimeType = o.optional<QString>("mimeType"_L1);
    return result;
}

} // namespace tessary::json
