#pragma once

#include "JsonCoding.h"
#include "RawValueEnum.h"
#include "Timestamp.h"

#include <QHash>

#include <optional>

namespace tessary {

// Whether a capability is available.
enum class CapabilitySupport {
    supported,
    unsupported,
    unknown,
};

template <>
struct RawValueEnum<CapabilitySupport> {
    static constexpr std::array values{
        std::pair{CapabilitySupport::supported, "supported"},
        std::pair{CapabilitySupport::unsupported, "unsupported"},
        std::pair{CapabilitySupport::unknown, "unknown"},
    };
};

// What a judgement of support rests on.
enum class CapabilityEvidenceSource {
    liveMetadata,          // the provider's live model list or model details
    liveProbe,             // a test request to the model
    curatedVerification,   // the built-in catalogue
    providerDocumentation, // the provider's documentation
    unknown,
};

template <>
struct RawValueEnum<CapabilityEvidenceSource> {
    static constexpr std::array values{
        std::pair{CapabilityEvidenceSource::liveMetadata, "liveMetadata"},
        std::pair{CapabilityEvidenceSource::liveProbe, "liveProbe"},
        std::pair{CapabilityEvidenceSource::curatedVerification, "curatedVerification"},
        std::pair{CapabilityEvidenceSource::providerDocumentation, "providerDocumentation"},
        std::pair{CapabilityEvidenceSource::unknown, "unknown"},
    };
};

inline size_t qHash(CapabilitySupport support, size_t seed = 0) noexcept
{
    return ::qHash(int(support), seed);
}

inline size_t qHash(CapabilityEvidenceSource source, size_t seed = 0) noexcept
{
    return ::qHash(int(source), seed);
}

// What is known of one capability of a model, and on what evidence.
struct ModelCapabilityStatus {
    CapabilitySupport support = CapabilitySupport::unknown;
    CapabilityEvidenceSource evidenceSource = CapabilityEvidenceSource::unknown;
    // When the evidence was gathered; the catalogue and the decoder never set it.
    std::optional<Timestamp> verifiedAt;

    friend bool operator==(const ModelCapabilityStatus &, const ModelCapabilityStatus &) = default;
};

// The status of every capability a descriptor has no entry for: nothing known, no evidence.
inline constexpr ModelCapabilityStatus sharedDefaultCapabilityStatus{};

size_t qHash(const ModelCapabilityStatus &status, size_t seed = 0) noexcept;

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ModelCapabilityStatus> {
    static void write(JsonWriter &w, const ModelCapabilityStatus &v);
    static ModelCapabilityStatus read(const JsonNode &n);
};
} // namespace tessary::json
