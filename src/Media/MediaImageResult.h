#pragma once

#include "JsonCoding.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace tessary {

// One image received for a media job, under one of the job's pre-assigned result ids.
struct MediaImageResult {
    QUuid id;
    // Where the provider delivered the image.
    std::optional<QUrl> url;
    // The image itself, once downloaded.
    std::optional<QByteArray> data;
    std::optional<QString> mimeType;

    friend bool operator==(const MediaImageResult &, const MediaImageResult &) = default;
};

} // namespace tessary

namespace tessary::json {
// Only "id" is required; the URL is its absolute text.
template <>
struct JsonCoding<MediaImageResult> {
    static void write(JsonWriter &w, const MediaImageResult &v);
    static MediaImageResult read(const JsonNode &n);
};
} // namespace tessary::json
