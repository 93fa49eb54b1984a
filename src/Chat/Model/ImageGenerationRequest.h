#pragma once

#include "ImageGenerationCancellation.h"
#include "ImageReference.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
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
    // The token that stops this request; requests compare it by identity.
    std::shared_ptr<ImageGenerationCancellation> cancellation;
    // The bridge job id to submit under.
    std::optional<QString> jobID;
    bool ephemeral = false;

    // Copies with one field replaced; the token and every other field are carried over.
    ImageGenerationRequest withJobID(std::optional<QString> id) const
    {
        ImageGenerationRequest copy = *this;
        copy.jobID = std::move(id);
        return copy;
    }
    ImageGenerationRequest withPrompt(QString text) const
    {
        ImageGenerationRequest copy = *this;
        copy.prompt = std::move(text);
        return copy;
    }

    friend bool operator==(const ImageGenerationRequest &, const ImageGenerationRequest &) = default;
};

} // namespace tessary
