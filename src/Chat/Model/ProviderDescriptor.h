#pragma once

#include "JsonCoding.h"
#include "ModelCapability.h"
#include "ProviderID.h"

#include <QSet>
#include <QString>

namespace tessary {

// What the app knows about a provider before asking it anything.
struct ProviderDescriptor {
    ProviderID id = ProviderID::localKelvo;
    QString displayName;
    // What the provider can offer at all; each of its models offers a subset.
    QSet<ModelCapability> capabilities;
    // An API key must be stored before the provider is used.
    bool requiresCredential = false;

    friend bool operator==(const ProviderDescriptor &, const ProviderDescriptor &) = default;
};

size_t qHash(const ProviderDescriptor &descriptor, size_t seed = 0) noexcept;

// A fresh built-in descriptor of the provider.
ProviderDescriptor descriptor(ProviderID provider);

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ProviderDescriptor> {
    static void write(JsonWriter &w, const ProviderDescriptor &v);
    static ProviderDescriptor read(const JsonNode &n);
};
} // namespace tessary::json
