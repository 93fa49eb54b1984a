#pragma once

#include "ChatUsage.h"
#include "JsonCoding.h"
#include "ModelID.h"
#include "NormalizedRetryAfter.h"
#include "ProviderID.h"

#include <QExplicitlySharedDataPointer>

#include <memory>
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

    // Copies share one immutable record: a message holds a pointer's worth, not the record.
    ProviderResponseMetadata(const ProviderResponseMetadata &) = default;
    ProviderResponseMetadata &operator=(const ProviderResponseMetadata &) = default;

    ProviderID providerID() const { return d->facts.providerID; }
    const ModelID &modelID() const { return d->facts.modelID; }
    const std::optional<QString> &route() const { return d->facts.route; }
    const std::optional<QString> &requestID() const { return d->facts.requestID; }
    const std::optional<QString> &finishReason() const { return d->facts.finishReason; }
    const std::optional<ChatUsage> &usage() const { return d->facts.usage; }
    const std::optional<NormalizedRetryAfter> &retryAfter() const { return d->facts.retryAfter; }
    std::optional<double> elapsedSeconds() const { return d->facts.elapsedSeconds; }
    std::optional<double> firstTokenSeconds() const { return d->facts.firstTokenSeconds; }

    friend bool operator==(const ProviderResponseMetadata &a, const ProviderResponseMetadata &b)
    {
        return a.d == b.d || a.d->facts == b.d->facts;
    }

private:
    struct Data {
        ProviderID providerID;
        ModelID modelID;
        std::optional<QString> route;
        std::optional<QString> requestID;
        std::optional<QString> finishReason;
        std::optional<ChatUsage> usage;
        std::optional<NormalizedRetryAfter> retryAfter;
        std::optional<double> elapsedSeconds;
        std::optional<double> firstTokenSeconds;
        friend bool operator==(const Data &, const Data &) = default;
    };
    struct Shared : QSharedData {
        explicit Shared(Data facts)
            : facts(std::move(facts))
        {}
        const Data facts;
    };
    // Never null: copying is the only move there is.
    QExplicitlySharedDataPointer<const Shared> d;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ProviderResponseMetadata> {
    static void write(JsonWriter &w, const ProviderResponseMetadata &v);
    static ProviderResponseMetadata read(const JsonNode &n);
};
} // namespace tessary::json
