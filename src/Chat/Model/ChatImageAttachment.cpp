/*
 * Writes an image attachment as a JSON object of three keys and reads it back. All three are
 * required, so the struct's fresh random id never stands in for a missing one.
 */
#include "ChatImageAttachment.h"

namespace tessary::json {

void JsonCoding<ChatImageAttachment>::write(JsonWriter &w, const ChatImageAttachment &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "mimeType", v.mimeType);
    writeField(w, "data", v.data);
    w.endObject();
}

ChatImageAttachment JsonCoding<ChatImageAttachment>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    return ChatImageAttachment{
        .id = object.required<QUuid>(QLatin1StringView("id")),
        .mimeType = object.required<QString>(QLatin1StringView("mimeType")),
        .data = object.required<QByteArray>(QLatin1StringView("data")),
    };
}

} // namespace tessary::json
