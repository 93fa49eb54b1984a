/*
 * Hashes a model list entry and converts it to and from a JSON object with its name and optional
 * size.
 */
#include "LocalModel.h"

namespace tessary {

size_t qHash(const LocalModel &model, size_t seed) noexcept
{
    // Hashing has_value() as well keeps an absent size apart from a size of 0, since value_or
    // turns both into 0.0.
    return qHashMulti(seed, model.name, model.sizeGB.has_value(), model.sizeGB.value_or(0.0));
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<LocalModel>::write(JsonWriter &w, const LocalModel &v)
{
    w.beginObject();
    writeField(w, "name", v.name);
    writeField(w, "sizeGB", v.sizeGB);
    w.endObject();
}

LocalModel JsonCoding<LocalModel>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    return LocalModel{
        .name = object.required<QString>(QLatin1StringView("name")),
        .sizeGB = object.optional<double>(QLatin1StringView("sizeGB")),
    };
}

} // namespace tessary::json
