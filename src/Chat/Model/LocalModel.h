#pragma once

#include "JsonCoding.h"

#include <QHash>

#include <optional>

namespace tessary {

// One entry of a chat backend's model list. Its identity is its name; equality and hashing
// also take the size (an absent size differs from every present one).
struct LocalModel {
    QString name;
    std::optional<double> sizeGB;

    const QString &id() const { return name; }

    friend bool operator==(const LocalModel &, const LocalModel &) = default;
};

size_t qHash(const LocalModel &model, size_t seed = 0) noexcept;

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<LocalModel> {
    static void write(JsonWriter &w, const LocalModel &v);
    static LocalModel read(const JsonNode &n);
};
} // namespace tessary::json
