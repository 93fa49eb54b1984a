#pragma once

#include "JsonCoding.h"
#include "Timestamp.h"

#include <QUuid>

#include <cstdint>

namespace tessary {

// Where one result image sits in its queued batch; the gallery orders images by it. It is a
// media job record, kept here because the recipe that every image carries holds it.
struct MediaImageOrder {
    // The `id` of the job the image came from.
    QUuid batchID;
    // The job's capture time.
    Timestamp capturedAt;
    // Zero-based index of the request within the job.
    std::int64_t requestOrdinal = 0;
    // Zero-based index of the image within that request's results.
    std::int64_t resultOrdinal = 0;

    friend bool operator==(const MediaImageOrder &, const MediaImageOrder &) = default;
};

} // namespace tessary

namespace tessary::json {
// Every key required.
template <>
struct JsonCoding<MediaImageOrder> {
    static void write(JsonWriter &w, const MediaImageOrder &v);
    static MediaImageOrder read(const JsonNode &n);
};
} // namespace tessary::json
