#pragma once

#include <QCoro/QCoroTask>

#include "AsyncStream.h"
#include "ImageGenerationEvent.h"
#include "ImageGenerationRequest.h"
#include "ModelDescriptor.h"
#include "ProviderID.h"

#include <QJsonObject>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// What every cloud image adapter shares. Every refusal is the calling adapter's
// ProviderError::invalidRequest without message (a bad result URL: malformedResponse).
namespace ImageAdapterHelpers {

inline constexpr qsizetype maximumPromptBytes = 32'768;
inline constexpr int maximumSteps = 150;
inline constexpr std::int64_t maximumSeed = 4'294'967'295;
inline constexpr qsizetype maximumReferenceImages = 4;
inline constexpr qsizetype maximumReferenceBytes = 10'485'760;
inline constexpr qsizetype maximumReferenceTotalBytes = 33'554'432;
inline constexpr double maximumGuidance = 30;
inline constexpr int minimumSide = 128;
inline constexpr int maximumSide = 4'096;
inline constexpr qsizetype maximumBodyBytes = 50'331'648;
inline constexpr qsizetype maximumResultURLBytes = 8'192;

// The catalogue's copy of the chosen model (the provider's built-in models without a
// catalogue), when it matches the choice in capabilities and image options.
ModelDescriptor resolveImageModelDescriptor(const ModelDescriptor &chosen, const ImageGenerationRequest &request,
                                            ProviderID provider,
                                            const std::optional<QList<ModelDescriptor>> &catalog = std::nullopt);
// Whether the request fits the model: prompt, steps, seed, size, count, references, guidance.
void validateImageRequest(const ImageGenerationRequest &request, const ModelDescriptor &model, ProviderID provider);

struct ImageSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const ImageSize &, const ImageSize &) = default;
};
// "1024x768" (any case, doubled separators ignored), each side 128 to 4,096.
ImageSize parseImageSize(const QString &text, ProviderID provider);

// Compact JSON with sorted keys, at most 48 MiB; a number that is not finite is refused.
QByteArray encodeJSONObjectBody(const QJsonObject &object, ProviderID provider);

// A result URL: https, with a host, no user information, at most 8,192 bytes.
GeneratedImage generatedImageFromRemoteURL(const QString &text, ProviderID provider);

using ImageOperation = std::function<QCoro::Task<QList<GeneratedImage>>(CancellationToken)>;

// Runs one generation as a stream: queued, then progress 1 and the images; or cancelled when
// the request's token fires, the consumer goes away or the operation is cancelled. The stream
// ends exactly once. Errors reach the consumer mapped for `provider`.
void imageGenerationStream(AsyncStream<ImageGenerationEvent>::Continuation out,
                           std::shared_ptr<ImageGenerationCancellation> cancellation, ImageOperation operation,
                           ProviderID provider);

} // namespace ImageAdapterHelpers

} // namespace tessary
