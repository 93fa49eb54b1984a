/*
 * Writes and reads the provenance of an upscaled image as one flat JSON object of five required
 * keys.
 */
#include "ImageUpscaleProvenance.h"

using namespace Qt::StringLiterals;

namespace tessary::json {

void JsonCoding<ImageUpscaleProvenance>::write(JsonWriter &w, const ImageUpscaleProvenance &v)
{
    w.beginObject();
    writeField(w, "originalID", v.originalID);
    writeField(w, "scale", v.scale);
    writeField(w, "revision", v.revision);
    writeField(w, "checkpointSHA256", v.checkpointSHA256);
    writeField(w, "algorithmVersion", v.algorithmVersion);
    w.endObject();
}

ImageUpscaleProvenance JsonCoding<ImageUpscaleProvenance>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    // The braces fill the struct by position, so this order must follow its members. The last
    // three are all strings: swapping two of them would compile and exchange their values.
    return {o.required<QUuid>("originalID"_L1), o.required<std::int64_t>("scale"_L1),
            o.required<QString>("revision"_L1), o.required<QString>("checkpointSHA256"_L1),
            o.required<QString>("algorithmVersion"_L1)};
}

} // namespace tessary::json
