/*
 * Hashes a capability status and maps it to and from a JSON object with the same three fields.
 */
#include "ModelCapabilityStatus.h"

namespace tessary {

size_t qHash(const ModelCapabilityStatus &status, size_t seed) noexcept
{
    seed = qHashMulti(seed, status.support, status.evidenceSource, status.verifiedAt.has_value());
    // An absent date adds nothing beyond the has_value() flag hashed above, and that flag keeps it
    // distinct from a date of 0 seconds.
    if (status.verifiedAt)
        seed = ::qHash(status.verifiedAt->secondsSinceReferenceDate, seed);
    return seed;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<ModelCapabilityStatus>::write(JsonWriter &w, const ModelCapabilityStatus &v)
{
    w.beginObject();
    writeField(w, "support", v.support);
    writeField(w, "evidenceSource", v.evidenceSource);
    writeField(w, "verifiedAt", v.verifiedAt);
    w.endObject();
}

ModelCapabilityStatus JsonCoding<ModelCapabilityStatus>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    ModelCapabilityStatus status;
    status.support = o.required<CapabilitySupport>(QLatin1StringView("support"));
    status.evidenceSource = o.required<CapabilityEvidenceSource>(QLatin1StringView("evidenceSource"));
    // The date is taken over when the JSON has one and stays empty otherwise.
    status.verifiedAt = o.optional<Timestamp>(QLatin1StringView("verifiedAt"));
    return status;
}

} // namespace tessary::json
