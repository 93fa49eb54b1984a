#pragma once

#include "ImageGenerationRequest.h"
#include "ModelDescriptor.h"

#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>

namespace tessary {

// The bridge's answer to a submitted render.
struct ImageJob {
    QString id;
    int totalSteps = 0;
    std::int64_t seed = 0;

    friend bool operator==(const ImageJob &, const ImageJob &) = default;
};

// The bridge's status record of one job.
struct ImageProgress {
    int step = 0;
    int total = 0;
    std::optional<QString> previewPath;
    bool isDone = false;
    std::optional<QString> outputPath;
    std::optional<QString> error;
    std::optional<double> elapsed;
    std::optional<QString> phase;
    std::optional<std::int64_t> seed;

    // The render was stopped: the phase or the error is exactly "cancelled".
    bool isCancelled() const;

    friend bool operator==(const ImageProgress &, const ImageProgress &) = default;
};

// One entry of the bridge's image model list.
struct ImageModel {
    std::optional<std::uint64_t> memoryRequirementBytes;
    std::optional<QMap<QString, std::uint64_t>> memoryRequirementsBySize;
    std::optional<QString> memoryPolicy;
    QString id;
    QString label;
    int defaultSteps = 0;
    QString defaultSize;
    bool supportsGuidance = false;
    std::optional<double> defaultGuidance;
    bool isCached = false;
    std::optional<QString> cacheState;
    std::optional<QStringList> supportedSizes;
    std::optional<QString> statusNote;
    std::optional<int> minimumSteps;
    std::optional<QString> repository;
    std::optional<bool> isDownloadable;
    std::optional<bool> isRunnable;
    std::optional<bool> supportsNegativePrompt;

    friend bool operator==(const ImageModel &, const ImageModel &) = default;
};

// The bridge's image wire forms. Readers throw json::JsonCodingError for a body that is not of
// the listed shape: a required key missing or null, or any listed key of the wrong type.
namespace KelvoImageWire {

// The render request: model, prompt, steps, size and job always; seed, guidance and negative
// when present; "ephemeral": true only for an ephemeral render. Throws
// json::JsonCodingError for a guidance that is not finite.
QByteArray encodeRequest(const ImageGenerationRequest &request);

ImageJob readJob(QByteArrayView body);
ImageProgress readProgress(QByteArrayView body);
QList<ImageModel> readModels(QByteArrayView body);

QByteArray encodeProgress(const ImageProgress &progress);
QByteArray encodeModels(const QList<ImageModel> &models);

// The error an error reply of a JSON endpoint stands for: a KelvoImageError for the four
// known codes, else InferenceError::server with the trimmed message's first 500 characters,
// else InferenceError::kelvoUnavailable.
std::exception_ptr errorFromBody(QByteArrayView body);

// The first `count` user-perceived characters of a text, as the bridge's messages are cut.
QString leadingCharacters(const QString &text, qsizetype count);

// The model picker's descriptor of a bridge model.
ModelDescriptor modelDescriptor(const ImageModel &model);

} // namespace KelvoImageWire

} // namespace tessary
