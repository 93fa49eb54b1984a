#pragma once

#include "JsonCoding.h"
#include "ProviderID.h"

#include <QString>

namespace tessary {

// A model's identity as one text: a provider's raw value, ":", the provider's own model
// identifier (which may itself hold ":" and "/"). Made from any text it never fails: a text
// whose part before the first ":" names no provider is taken as a local bridge model and
// gets the prefix "localKelvo:".
class ModelID {
public:
    ModelID()
        : ModelID(QString())
    {}
    explicit ModelID(const QString &rawValue);
    ModelID(ProviderID provider, const QString &modelIdentifier);

    const QString &rawValue() const { return m_rawValue; }
    ProviderID providerID() const;
    // The text after the first ":", which adapters send to their provider.
    QString modelIdentifier() const;

    friend bool operator==(const ModelID &, const ModelID &) = default;
    friend bool operator<(const ModelID &a, const ModelID &b) { return a.m_rawValue < b.m_rawValue; }

private:
    QString m_rawValue;
};

inline size_t qHash(const ModelID &id, size_t seed = 0) noexcept
{
    return qHash(id.rawValue(), seed);
}

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ModelID> {
    static void write(JsonWriter &w, const ModelID &v) { w.string(v.rawValue()); }
    static ModelID read(const JsonNode &n) { return ModelID(n.string()); }
};
} // namespace tessary::json
