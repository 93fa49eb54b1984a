#pragma once

#include "CatalogProvenance.h"
#include "ImageModelOptions.h"
#include "JsonCoding.h"
#include "ModelCapability.h"
#include "ModelCapabilityStatus.h"
#include "ModelID.h"
#include "ModelRoutingPolicy.h"
#include "ModelStability.h"
#include "ProviderEndpointFamily.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

using CapabilityStatusMap = QMap<ModelCapability, ModelCapabilityStatus>;

// One model the user can choose: identity, name, abilities and the evidence for each, where
// the description came from, limits, image options, and how a request for it is served.
struct ModelDescriptor {
    ModelID id;
    QString displayName;
    // What the model can do, as far as the descriptor's source claims.
    QSet<ModelCapability> capabilities;
    // Context size in tokens.
    std::optional<std::int64_t> contextWindow;
    CatalogProvenance provenance = CatalogProvenance::curated;
    // Present for image models.
    std::optional<ImageModelOptions> imageOptions;
    CapabilityStatusMap capabilityStatuses;
    ProviderEndpointFamily endpointFamily = ProviderEndpointFamily::unknown;
    ModelStability stability = ModelStability::unknown;
    ModelRoutingPolicy routingPolicy = ModelRoutingPolicy::unknown;
    // Bytes the model needs once loaded on this computer; absent for cloud models.
    std::optional<std::uint64_t> memoryRequirementBytes;

    // The entry for the capability, or the shared default when there is none. Statuses are
    // never merged across sources: a descriptor's map is replaced as a whole.
    const ModelCapabilityStatus &capabilityStatus(ModelCapability capability) const;

    // Whether a request for the model stays on this computer: an on-device provider or a
    // local routing policy does; a user's own OpenAI-compatible server does too, unless its
    // policy says the provider serves the model directly.
    bool runsOnThisComputer() const;

    // One entry per capability in declared order: supported when in the set, else unknown
    // (never unsupported), with the builder's evidence and no date.
    static CapabilityStatusMap derivedCapabilityStatuses(const QSet<ModelCapability> &capabilities,
                                                         CapabilityEvidenceSource evidence);

    friend bool operator==(const ModelDescriptor &, const ModelDescriptor &) = default;
};

size_t qHash(const ModelDescriptor &descriptor, size_t seed = 0) noexcept;

// The model of that id in the list; none when there is no id or no such model.
std::optional<ModelDescriptor> modelWithID(const QList<ModelDescriptor> &models, const std::optional<ModelID> &id);

} // namespace tessary

namespace tessary::json {

// The status map is an array alternating capability and status; an object form, an odd
// length or a key that is no capability fails. Without it the map is derived from the
// capabilities (evidence liveMetadata for a live descriptor, else curatedVerification).
template <>
struct JsonCoding<ModelDescriptor> {
    static void write(JsonWriter &w, const ModelDescriptor &v);
    static ModelDescriptor read(const JsonNode &n);
};

} // namespace tessary::json
