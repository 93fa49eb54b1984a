/*
 * Checks the size of continuation state before an object of it can exist, and converts it to and
 * from JSON. Reading goes through the same check as creation, so stored state gets no way around
 * the bounds.
 */
#include "ProviderTurnState.h"

namespace tessary {

std::optional<ProviderTurnState> ProviderTurnState::make(ProviderID providerID, QString kind, QString opaqueValue)
{
    // Counted in UTF-8 bytes, not in QString's UTF-16 units: 65 letters "é" have size 65 but take
    // 130 bytes and are refused. Exactly 128 bytes still pass.
    const qsizetype kindBytes = kind.toUtf8().size();
    if (kindBytes < 1 || kindBytes > maximumKindBytes)
        return std::nullopt;
    const qsizetype valueBytes = opaqueValue.toUtf8().size();
    if (valueBytes < 1 || valueBytes > maximumOpaqueValueBytes)
        return std::nullopt;
    return ProviderTurnState(providerID, std::move(kind), std::move(opaqueValue));
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<ProviderTurnState>::write(JsonWriter &w, const ProviderTurnState &v)
{
    w.beginObject();
    writeField(w, "providerID", v.providerID());
    writeField(w, "kind", v.kind());
    writeField(w, "opaqueValue", v.opaqueValue());
    w.endObject();
}

ProviderTurnState JsonCoding<ProviderTurnState>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    const auto providerID = object.required<ProviderID>(QLatin1StringView("providerID"));
    auto kind = object.required<QString>(QLatin1StringView("kind"));
    auto opaqueValue = object.required<QString>(QLatin1StringView("opaqueValue"));
    auto state = ProviderTurnState::make(providerID, std::move(kind), std::move(opaqueValue));
    // The failure is reported at opaqueValue even when kind broke its bound.
    if (!state)
        object.child(QLatin1StringView("opaqueValue"))
            .fail(JsonCodingError::Kind::dataCorrupted,
                  QStringLiteral("Provider continuation state exceeded its bound or was malformed."));
    // Relies on fail() not returning, since an empty optional must not be dereferenced.
    return *std::move(state);
}

} // namespace tessary::json
