#pragma once

#include "ImageReference.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// One request to an image backend. `model` is the model's own identifier, without the
// provider's prefix.
struct ImageGenerationRequest {
    QString model;
    QString prompt;
    int steps = 0;
    // Width "x" height in pixels, e.g. "768x768".
    QString size;
    std::optional<std::int64_t> seed;
    std::optional<double> guidance;
    std::optional<QString> negative;
    int count = 1;
    std::optional<QString> quality;
    QList<ImageReference> referenceImages;
    // The bridge job id to submit under.
    std::optional<QString> jobID;
    bool ephemeral = false;

    friend bool operator==(const ImageGenerationRequest &, const ImageGenerationRequest &) = default;
};

} // namespace tessary
