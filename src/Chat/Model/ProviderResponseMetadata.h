#pragma once

#include "ChatUsage.h"
#include "JsonCoding.h"
#include "ModelID.h"
#include "NormalizedRetryAfter.h"
#include "ProviderID.h"

#include <optional>

namespace tessary {

// The facts a provider reported about one reply. Immutable once made.
//
// A timing that is not a finite number is dropped (absent): JSON cannot hold it, and one
// such value kept on a message would make every later save of the conversation fail.
class ProviderResponseMetadata {
public:
    ProviderResponseMetadata(ProviderID providerID, ModelID modelID, std::optional<QString> route = std::nullopt,
                             std::optional<QString> requestID = std::nullopt,
                             std::optional<QString> finishReason = std::nullopt,
                             std::optional<ChatUsage> usage = std::nullopt,
                             std::optional<NormalizedRetryAfter> retryAfter = std::nullopt,
                             std::optional<double> elapsedSeconds = std::nullopt,
                             std::optional<double> firstTokenSeconds = std::nullopt);

    ProviderID providerID() const { return m_providerID; }
    const ModelID &modelID() const { return m_modelID; }
    const std::optional<QString> &route() const { return m_route; }
    const std::optional<QString> &requestID() const { return m_requestID; }
    const std::optional<QString> &finishReason() const { return m_finishReason; }
    const std::optional<ChatUsage> &usage() const { return m_usage; }
    const std::optional<NormalizedRetryAfter> &retryAfter() const { return m_retryAfter; }
    std::optional<double> elapsedSeconds() const { return m_elapsedSeconds; }
    std::optional<double> firstTokenSeconds() const { return m_firstTokenSeconds; }

    friend bool operator==(const ProviderResponseMetadata &, const ProviderResponseMetadata &) = default;

private:
    ProviderID m_providerID;
    ModelID m_modelID;
    std::optional<QString> m_route;
    std::optional<QString> m_requestID;
    std::optional<QString> m_finishReason;
    std::optional<ChatUsage> m_usage;
    std::optional<NormalizedRetryAfter> m_retryAfter;
    std::optional<double> m_elapsedSeconds;
    std::optional<double> m_firstTokenSeconds;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ProviderResponseMetadata> {
    static void write(JsonWriter &w, const ProviderResponseMetadata &v);
    static ProviderResponseMetadata read(const JsonNode &n);
};
} // namespace tessary::json
