#pragma once

#include <QCoro/QCoroTask>

#include "AsyncStream.h"
#include "ImageGenerationEvent.h"
#include "ImageGenerationRequest.h"
#include "ModelDescriptor.h"
#include "ProviderID.h"
#include "ProviderRequest.h"
#include "RedactedProviderMessage.h"

#include <QJsonObject>
#include <QNetworkRequest>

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
// One image in a reply: its base64 text, and its bytes once decoded.
inline constexpr qsizetype maximumBase64ImageBytes = 44'739'246;
inline constexpr qsizetype maximumImageBytes = 33'554'432;
inline constexpr int requestTimeoutMilliseconds = 60'000;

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

// The text between the provider and the model's name in a model identifier ("xAI:grok" gives "grok").
QString modelName(const ModelDescriptor &model);

// "image/jpeg", "image/png" or "image/webp", in any case: its lower-cased form; else
// malformedResponse.
QString acceptedImageType(const QString &type, ProviderID provider);
// Standard base64 of one image, refused before decoding when longer than 44,739,246 bytes;
// no line break or other stray character, 1 byte to 32 MiB decoded. Else malformedResponse.
QByteArray decodeBase64Image(const QString &text, ProviderID provider);
// An inline image from its base64 text and MIME type, both checked as above.
GeneratedImage inlineImage(const QString &base64, const QString &type, ProviderID provider);

// The reply's JSON object; malformedResponse for anything else.
QJsonObject replyObject(QByteArrayView body, ProviderID provider, bool allowFragments = false);
// A provider's text with every occurrence of the key replaced by "<redacted>", then redacted.
RedactedProviderMessage providerText(const QString &text, const QString &key);
// The message of an "error" object in a reply: its text "message", else `fallback`; none
// when "error" is absent or not an object.
std::optional<QString> errorObjectMessage(const QJsonObject &reply, const QString &fallback);
// The "data" array of a reply as objects, exactly `count` of them and no more than the
// model allows; else malformedResponse.
QList<QJsonObject> imageEntries(const QJsonObject &reply, int count, const ModelDescriptor &model, ProviderID provider);
// A POST of a JSON body with a 60-second idle time-out and these headers.
ProviderRequest jsonPost(const QUrl &url, QByteArray body, const QList<QPair<QByteArray, QByteArray>> &headers);

// Runs a reply's parse on the thread pool and awaits it, so that a reply of tens of
// megabytes (JSON and base64) never stalls the event loop. The parse's error is rethrown.
QCoro::Task<QList<GeneratedImage>> parseOffMainThread(std::function<QList<GeneratedImage>()> parse);

using ImageOperation = std::function<QCoro::Task<QList<GeneratedImage>>(CancellationToken)>;

// Runs one generation as a stream: queued, then progress 1 and the images; or cancelled when
// the request's token fires, the consumer goes away or the operation is cancelled. The stream
// ends exactly once. Errors reach the consumer mapped for `provider`.
void imageGenerationStream(AsyncStream<ImageGenerationEvent>::Continuation out,
                           std::shared_ptr<ImageGenerationCancellation> cancellation, ImageOperation operation,
                           ProviderID provider);
// The same, on a stream of its own that it returns at once.
AsyncStream<ImageGenerationEvent> imageGeneration(std::shared_ptr<ImageGenerationCancellation> cancellation,
                                                  ImageOperation operation, ProviderID provider);

// The provider's curated models with the images capability, in catalogue order.
QList<ModelDescriptor> curatedImageModels(ProviderID provider);

} // namespace ImageAdapterHelpers

} // namespace tessary
