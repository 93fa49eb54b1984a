#pragma once

#include "JsonCoding.h"

#include <QString>
#include <QUuid>

#include <cstdint>

namespace tessary {

// Where an upscaled gallery image came from: the image it was made from and the pinned model
// and algorithm that made it.
struct ImageUpscaleProvenance {
    QUuid originalID;
    std::int64_t scale = 0;
    QString revision;
    QString checkpointSHA256;
    QString algorithmVersion;

    friend bool operator==(const ImageUpscaleProvenance &, const ImageUpscaleProvenance &) = default;
};

} // namespace tessary

namespace tessary::json {
// Every key required; unknown keys are ignored.
template <>
struct JsonCoding<ImageUpscaleProvenance> {
    static void write(JsonWriter &w, const ImageUpscaleProvenance &v);
    static ImageUpscaleProvenance read(const JsonNode &n);
};
} // namespace tessary::json
