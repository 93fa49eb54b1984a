/*
 * Builds the shared record behind a reply's metadata and converts it to and from JSON. Both a
 * fresh reply and a stored one pass through the one constructor, which filters the two timings
 * before the record becomes const. After that, copies only share the record.
 */
#include "ProviderResponseMetadata.h"

#include <cmath>

namespace tessary {

namespace {
// Turns NaN and both infinities into an absent value; zero and negative numbers pass unchanged.
// Dropping NaN also keeps equality usable, since NaN differs from itself and two separately built
// records holding it would never compare equal.
std::optional<double> finiteOrAbsent(std::optional<double> value)
{
    if (value && !std::isfinite(*value))
        return std::nullopt;
    return value;
}
} // namespace

// The record has to be complete here, because its facts are const once Shared holds them. The
// pointer takes ownership of the new record, and the last copy to go deletes it.
ProviderResponseMetadata::ProviderResponseMetadata(ProviderID providerID, ModelID modelID, std::optional<QString> route,
                                                   std::optional<QString> requestID,
                                                   std::optional<QString> finishReason, std::optional<ChatUsage> usage,
                                                   std::optional<NormalizedRetryAfter> retryAfter,
                                                   std::optional<double> elapsedSeconds,
                                                   std::optional<double> firstTokenSeconds)
    : d(new Shared(Data{providerID, std::move(modelID), std::move(route), std::move(requestID), std::move(finishReason),
                        usage, retryAfter, finiteOrAbsent(elapsedSeconds), finiteOrAbsent(firstTokenSeconds)}))
{}

} // namespace tessary

namespace tessary::json {

void JsonCoding<ProviderResponseMetadata>::write(JsonWriter &w, const ProviderResponseMetadata &v)
{
    // The keys must match those in read() letter for letter.
    w.beginObject();
    writeField(w, "providerID", v.providerID());
    writeField(w, "modelID", v.modelID());
    writeField(w, "route", v.route());
    writeField(w, "requestID", v.requestID());
    writeField(w, "finishReason", v.finishReason());
    writeField(w, "usage", v.usage());
    writeField(w, "retryAfter", v.retryAfter());
    writeField(w, "elapsedSeconds", v.elapsedSeconds());
    writeField(w, "firstTokenSeconds", v.firstTokenSeconds());
    w.endObject();
}

ProviderResponseMetadata JsonCoding<ProviderResponseMetadata>::read(const JsonNode &n)
{
    // Only the provider and model ids are required; the other seven facts are read as optional.
    const JsonObjectNode object = n.object();
    // Braced initialisation keeps the reading order, so the first bad key is the one named.
    return ProviderResponseMetadata{
        object.required<ProviderID>(QLatin1StringView("providerID")),
        object.required<ModelID>(QLatin1StringView("modelID")),
        object.optional<QString>(QLatin1StringView("route")),
        object.optional<QString>(QLatin1StringView("requestID")),
        object.optional<QString>(QLatin1StringView("finishReason")),
        object.optional<ChatUsage>(QLatin1StringView("usage")),
        object.optional<NormalizedRetryAfter>(QLatin1StringView("retryAfter")),
        object.optional<double>(QLatin1StringView("elapsedSeconds")),
        object.optional<double>(QLatin1StringView("firstTokenSeconds")),
    };
}

} // namespace tessary::json
