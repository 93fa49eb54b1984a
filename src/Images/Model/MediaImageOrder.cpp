/*
 * Writes and reads an image's place in its batch as one flat JSON object.
 */
#include "MediaImageOrder.h"

using namespace Qt::StringLiterals;

namespace tessary::json {

void JsonCoding<MediaImageOrder>::write(JsonWriter &w, const MediaImageOrder &v)
{
    w.beginObject();
    writeField(w, "batchID", v.batchID);
    writeField(w, "capturedAt", v.capturedAt);
    writeField(w, "requestOrdinal", v.requestOrdinal);
    writeField(w, "resultOrdinal", v.resultOrdinal);
    w.endObject();
}

MediaImageOrder JsonCoding<MediaImageOrder>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    // Filled by position in member order. The two ordinals share a type, so swapping them would
    // compile and exchange request and result.
    return {o.required<QUuid>("batchID"_L1), o.required<Timestamp>("capturedAt"_L1),
            o.required<std::int64_t>("requestOrdinal"_L1), o.required<std::int64_t>("resultOrdinal"_L1)};
}

} // namespace tessary::json
