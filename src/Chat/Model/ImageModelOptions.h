#pragma once

#include "JsonCoding.h"
#include "LocalImageCacheState.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tessary {

// What an image model accepts and its defaults, as a model descriptor carries it.
struct ImageModelOptions {
    // Size texts: width in pixels, "x", height in pixels ("1024x1024").
    QStringList supportedSizes;
    bool supportsGuidance = false;
    bool supportsSteps = true;
    bool supportsQuality = false;
    bool supportsReferenceImages = false;
    // The most images one request may ask for.
    int maximumImageCount = 1;
    std::optional<int> defaultSteps;
    std::optional<int> minimumSteps;
    std::optional<QString> defaultSize;
    std::optional<double> defaultGuidance;
    // Readiness of a local model, shown with it.
    std::optional<QString> statusNote;
    std::optional<LocalImageCacheState> cacheState;
    std::optional<bool> isDownloadable;
    std::optional<bool> isRunnable;
    std::optional<bool> supportsNegativePrompt;
    // Memory a local render needs, per size text, in bytes.
    std::optional<QMap<QString, std::uint64_t>> memoryRequirementsBySize;
    // The local bridge's policy name.
    std::optional<QString> memoryPolicy;

    friend bool operator==(const ImageModelOptions &, const ImageModelOptions &) = default;
};

size_t qHash(const ImageModelOptions &options, size_t seed = 0) noexcept;

} // namespace tessary

namespace tessary::json {

// Keys are the field names. Older records may lack the step and quality flags (read as
// steps supported, quality not), and a cache state this version does not know reads as absent.
template <>
struct JsonCoding<ImageModelOptions> {
    static void write(JsonWriter &w, const ImageModelOptions &v);
    static ImageModelOptions read(const JsonNode &n);
};

} // namespace tessary::json
