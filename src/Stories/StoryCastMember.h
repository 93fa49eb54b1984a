#pragma once

#include "JSONValue.h"
#include "StoryCodingPath.h"

#include <optional>

namespace tessary {

// One member of the authored cast.
struct StoryCastMember {
    QString name;
    // The age exactly as authored, of any JSON kind. An explicit JSON null is a present age,
    // not the same as no age.
    std::optional<JSONValue> age;
    // Starting values of relationship axes by axis name.
    JSONValue::Object axes;
    // Every other authored attribute.
    JSONValue::Object extensions;

    friend bool operator==(const StoryCastMember &a, const StoryCastMember &b);
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<StoryCastMember> {
    static void write(JsonWriter &w, const StoryCastMember &v);
    static StoryCastMember read(const JsonNode &n);
    static StoryCastMember read(const JSONValue &value, const StoryCodingPath &path);
};
} // namespace tessary::json
