#pragma once

#include "ImageGenerationRequest.h"
#include "JsonCoding.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// One request of a media job to an image provider: the ten values of an image generation
// request, without anything that lives only while a request runs.
struct MediaImageRequest {
    QString model;
    QString prompt;
    int steps = 0;
    QString size;
    std::optional<std::int64_t> seed;
    std::optional<double> guidance;
    std::optional<QString> negative;
    int count = 1;
    std::optional<QString> quality;
    QList<ImageReference> references;

    // The values of a generation request; its job id and ephemeral flag are dropped.
    static MediaImageRequest fromGenerationRequest(const ImageGenerationRequest &request);

    // The generation request that carries the ten values, with no job id. Cancellation
    // travels in the generation context, not in the request.
    ImageGenerationRequest generationRequest(bool ephemeral) const;

    friend bool operator==(const MediaImageRequest &, const MediaImageRequest &) = default;
};

} // namespace tessary

namespace tessary::json {
// "seed", "guidance", "negative" and "quality" are written only when present.
template <>
struct JsonCoding<MediaImageRequest> {
    static void write(JsonWriter &w, const MediaImageRequest &v);
    static MediaImageRequest read(const JsonNode &n);
};
} // namespace tessary::json
