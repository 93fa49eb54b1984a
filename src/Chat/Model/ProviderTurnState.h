#pragma once

#include "JsonCoding.h"
#include "ProviderID.h"

#include <optional>

namespace tessary {

// Opaque continuation state that the issuing provider's adapter gets back unchanged in a
// later request of the same turn. Only made through `make`, so every value in memory or on
// disk keeps both bounds.
class ProviderTurnState {
public:
    static constexpr qsizetype maximumKindBytes = 128;
    static constexpr qsizetype maximumOpaqueValueBytes = 65536;

    // None when `kind` is empty or over 128 UTF-8 bytes, or `opaqueValue` is empty or over
    // 65536 UTF-8 bytes. The texts are kept as given (no trimming).
    static std::optional<ProviderTurnState> make(ProviderID providerID, QString kind, QString opaqueValue);

    ProviderID providerID() const { return m_providerID; }
    const QString &kind() const { return m_kind; }
    const QString &opaqueValue() const { return m_opaqueValue; }

    friend bool operator==(const ProviderTurnState &, const ProviderTurnState &) = default;

private:
    ProviderTurnState(ProviderID providerID, QString kind, QString opaqueValue)
        : m_providerID(providerID)
        , m_kind(std::move(kind))
        , m_opaqueValue(std::move(opaqueValue))
    {}

    ProviderID m_providerID;
    QString m_kind;
    QString m_opaqueValue;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ProviderTurnState> {
    static void write(JsonWriter &w, const ProviderTurnState &v);
    static ProviderTurnState read(const JsonNode &n);
};
} // namespace tessary::json
