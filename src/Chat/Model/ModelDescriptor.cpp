/*
 * Answers questions about a model's capabilities and location, finds models by ID, and hashes and
 * converts descriptors to and from JSON. Statuses are kept apart from the plain capability set:
 * when the JSON has no status map, the reader derives one from that set and the provenance. A
 * lookup for a capability without an entry falls back to a shared default, so callers need not
 * care whether the map is complete.
 */
#include "ModelDescriptor.h"
#include "OptionalHash.h"

namespace tessary {

// The reference leads either into this descriptor's map or to the shared constant, so it must not
// be kept beyond the descriptor or a change to its map.
const ModelCapabilityStatus &ModelDescriptor::capabilityStatus(ModelCapability capability) const
{
    const auto it = capabilityStatuses.constFind(capability);
    return it == capabilityStatuses.cend() ? sharedDefaultCapabilityStatus : *it;
}

bool ModelDescriptor::runsOnThisComputer() const
{
    // An on-device provider or a local policy settles it at once, even when an on-device provider
    // is paired with a direct policy.
    const ProviderID provider = id.providerID();
    if (isOnDevice(provider) || routingPolicy == ModelRoutingPolicy::local)
        return true;
    // An OpenAI-compatible endpoint counts as local unless its policy says direct, so one with an
    // unknown policy gives true.
    return routingPolicy != ModelRoutingPolicy::direct && provider == ProviderID::openAICompatible;
}

// Fills in an entry for each capability. One missing from the set becomes unknown, not
// unsupported, because its absence proves nothing; it still carries the given evidence source.
CapabilityStatusMap ModelDescriptor::derivedCapabilityStatuses(const QSet<ModelCapability> &capabilities,
                                                               CapabilityEvidenceSource evidence)
{
    CapabilityStatusMap statuses;
    for (const ModelCapability capability : allCases<ModelCapability>()) {
        const CapabilitySupport support =
            capabilities.contains(capability) ? CapabilitySupport::supported : CapabilitySupport::unknown;
        statuses.insert(capability, ModelCapabilityStatus{support, evidence, std::nullopt});
    }
    return statuses;
}

// Returns a copy of the first match, so with duplicate IDs the earlier entry in the list wins.
std::optional<ModelDescriptor> modelWithID(const QList<ModelDescriptor> &models, const std::optional<ModelID> &id)
{
    if (!id)
        return std::nullopt;
    for (const ModelDescriptor &model : models) {
        if (model.id == *id)
            return model;
    }
    return std::nullopt;
}

// Each step passes its result on as the next seed. A field added here must also take part in
// equality, or equal descriptors could hash differently.
size_t qHash(const ModelDescriptor &d, size_t seed) noexcept
{
    seed = qHashMulti(seed, d.id, d.displayName, d.capabilities);
    seed = hashOptional(d.contextWindow, seed);
    seed = ::qHash(d.provenance, seed);
    seed = hashOptional(d.imageOptions, seed);
    // The map iterates in capability order, so equal maps hash alike.
    for (auto it = d.capabilityStatuses.cbegin(); it != d.capabilityStatuses.cend(); ++it)
        seed = qHashMulti(seed, it.key(), it.value());
    seed = qHashMulti(seed, d.endpointFamily, d.stability, d.routingPolicy);
    return hashOptional(d.memoryRequirementBytes, seed);
}

} // namespace tessary

namespace tessary::json {

namespace {
// Writes the map as one flat array in which each capability is followed by its status, so two
// entries give four elements. readStatusMap depends on this alternation.
void writeStatusMap(JsonWriter &w, const CapabilityStatusMap &statuses)
{
    w.beginArray();
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        JsonCoding<ModelCapability>::write(w, it.key());
        JsonCoding<ModelCapabilityStatus>::write(w, it.value());
    }
    w.endArray();
}

CapabilityStatusMap readStatusMap(const JsonNode &n)
{
    const JsonArrayNode pairs = n.array();
    // An odd length leaves a capability without its status, and pairs.at(i + 1) below would run
    // past the end.
    if (pairs.size() % 2 != 0)
        n.fail(JsonCodingError::Kind::dataCorrupted,
               QStringLiteral("Expected collection of key-value pairs; encountered odd-length array instead."));
    CapabilityStatusMap statuses;
    for (qsizetype i = 0; i < pairs.size(); i += 2) {
        const ModelCapability capability = JsonCoding<ModelCapability>::read(pairs.at(i));
        // A repeated capability keeps its last status.
        statuses.insert(capability, JsonCoding<ModelCapabilityStatus>::read(pairs.at(i + 1)));
    }
    return statuses;
}
} // namespace

void JsonCoding<ModelDescriptor>::write(JsonWriter &w, const ModelDescriptor &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "displayName", v.displayName);
    writeField(w, "capabilities", v.capabilities);
    writeField(w, "contextWindow", v.contextWindow);
    writeField(w, "provenance", v.provenance);
    writeField(w, "imageOptions", v.imageOptions);
    w.key(std::string_view("capabilityStatuses"));
    writeStatusMap(w, v.capabilityStatuses);
    writeField(w, "endpointFamily", v.endpointFamily);
    writeField(w, "stability", v.stability);
    writeField(w, "routingPolicy", v.routingPolicy);
    writeField(w, "memoryRequirementBytes", v.memoryRequirementBytes);
    w.endObject();
}

ModelDescriptor JsonCoding<ModelDescriptor>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    ModelDescriptor v;
    v.id = o.required<ModelID>(QLatin1StringView("id"));
    v.displayName = o.required<QString>(QLatin1StringView("displayName"));
    v.capabilities = o.required<QSet<ModelCapability>>(QLatin1StringView("capabilities"));
    v.contextWindow = o.optional<std::int64_t>(QLatin1StringView("contextWindow"));
    v.provenance = o.required<CatalogProvenance>(QLatin1StringView("provenance"));
    v.imageOptions = o.optional<ImageModelOptions>(QLatin1StringView("imageOptions"));
    // Stays empty only when the key is absent. An empty array gives an empty map that is kept as
    // it is, with nothing derived.
    std::optional<CapabilityStatusMap> statuses;
    if (o.has(QLatin1StringView("capabilityStatuses")))
        statuses = readStatusMap(o.child(QLatin1StringView("capabilityStatuses")));
    v.endpointFamily = o.value(QLatin1StringView("endpointFamily"), ProviderEndpointFamily::unknown);
    v.stability = o.value(QLatin1StringView("stability"), ModelStability::unknown);
    v.routingPolicy = o.value(QLatin1StringView("routingPolicy"), ModelRoutingPolicy::unknown);
    v.memoryRequirementBytes = o.optional<std::uint64_t>(QLatin1StringView("memoryRequirementBytes"));
    // Comes last because the derivation needs the capabilities and provenance read above. With
    // live provenance, capabilities holding just chat and no status key, chat becomes supported
    // and the other six unknown, all with liveMetadata as evidence.
    v.capabilityStatuses = statuses ? std::move(*statuses)
                                    : ModelDescriptor::derivedCapabilityStatuses(
                                        v.capabilities, v.provenance == CatalogProvenance::live
                                                            ? CapabilityEvidenceSource::liveMetadata
                                                            : CapabilityEvidenceSource::curatedVerification);
    return v;
}

} // namespace tessary::json
