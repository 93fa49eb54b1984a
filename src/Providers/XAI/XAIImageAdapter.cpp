/*
 * Turns an image request into one JSON POST and the reply into images. generate() hands the
 * imageGeneration helper a callable that starts generateImages(), which resolves the model, checks
 * the request, fetches the key, posts, and passes the body to parseOffMainThread. aspectRatio(),
 * requestBody() and parseResponse() are static and work from their arguments alone, so they can
 * run without an adapter. What the coroutine shares with the adapter is the const configuration,
 * held by shared pointer.
 */
#include "XAIImageAdapter.h"

#include "CuratedModelCatalog.h"
#include "ImageAdapterHelpers.h"
#include "OpenAIStyleChatEngine.h"
#include "ProviderError.h"

#include <array>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr ProviderID xAI = ProviderID::xAI;

struct SizeRatio {
    const char *size;
    const char *ratio;
};
// The pairs are nominal and cannot be computed by reducing the size: 1344x768 is 1.75 but stands
// for 16:9 (about 1.78), and 1216x832 is about 1.46 but stands for 3:2.
constexpr std::array<SizeRatio, 7> sizeRatios{{
    {"1024x1024", "1:1"},
    {"1344x768", "16:9"},
    {"768x1344", "9:16"},
    {"1152x864", "4:3"},
    {"864x1152", "3:4"},
    {"1216x832", "3:2"},
    {"832x1216", "2:3"},
}};

// A missing or null "b64_json" falls through to "url"; an entry with a string in neither makes the
// reply malformed.
GeneratedImage imageOf(const QJsonObject &entry)
{
    const QJsonValue base64 = entry.value("b64_json"_L1);
    if (base64.isString()) {
        // A base64 image that fails is the reply's fault: its URL is not tried instead.
        const QJsonValue type = entry.value("mime_type"_L1);
        // The JPEG type is used when "mime_type" is missing or not a string; an empty string is
        // passed on as given.
        return ImageAdapterHelpers::inlineImage(base64.toString(), type.isString() ? type.toString() : u"image/jpeg"_s,
                                                xAI);
    }
    const QJsonValue url = entry.value("url"_L1);
    if (url.isString())
        return ImageAdapterHelpers::generatedImageFromRemoteURL(url.toString(), xAI);
    throw ProviderError::malformedResponse(xAI);
}

QCoro::Task<QList<GeneratedImage>> generateImages(std::shared_ptr<const XAIImageAdapter::Configuration> configuration,
                                                  ImageGenerationRequest request, ModelDescriptor chosen,
                                                  CancellationToken cancellation)
{
    // From here on the resolved descriptor is used, not `chosen`: for the checks, the body and the
    // parsing.
    const ModelDescriptor model = ImageAdapterHelpers::resolveImageModelDescriptor(chosen, request, xAI);
    ImageAdapterHelpers::validateImageRequest(request, model, xAI);
    // Checked before the key is fetched, so an unsupported request fails as invalidRequest even
    // when no key is set up.
    if (request.quality || !request.referenceImages.isEmpty() || !XAIImageAdapter::aspectRatio(request.size))
        throw ProviderError::invalidRequest(xAI);
    const std::optional<QString> key = co_await resolveProviderCredential(configuration->credential);
    if (!key)
        throw ProviderError::authentication(xAI);
    ProviderRequest post = ImageAdapterHelpers::jsonPost(
        OpenAIStyleChatEngine::appendingPath(configuration->origin, u"v1/images/generations"_s),
        XAIImageAdapter::requestBody(request, model),
        {{"Authorization", "Bearer " + key->toUtf8()}, {"Content-Type", "application/json"}});
    // The limit of 67,108,864 bytes is 64 MiB, counted over the reply body.
    const ResponsePolicy policy{xAI, configuration->origin, XAIImageAdapter::maximumReplyBytes, false};
    const ProviderDataResponse response =
        co_await configuration->transport->data(std::move(post), policy, cancellation);
    // Named before it is awaited: g++ 12 destroys a lambda written inside a co_await twice.
    QCoro::Task<QList<GeneratedImage>> parsing =
        ImageAdapterHelpers::parseOffMainThread([body = response.body, count = request.count, model, key = *key] {
            // The key travels with the parse because parseResponse() needs it to redact an error
            // message.
            return XAIImageAdapter::parseResponse(body, count, model, key);
        });
    co_return co_await std::move(parsing);
}

} // namespace

XAIImageAdapter::XAIImageAdapter(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QCoro::Task<QList<ModelDescriptor>> XAIImageAdapter::imageModels()
{
    QList<ModelDescriptor> models;
    for (ModelDescriptor &model : curatedModels(xAI)) {
        // Only `supported` passes; a model whose images capability has another status is left out.
        if (model.capabilityStatus(ModelCapability::images).support == CapabilitySupport::supported)
            models.append(std::move(model));
    }
    co_return models;
}

AsyncStream<ImageGenerationEvent> XAIImageAdapter::generate(ImageGenerationRequest request, ModelDescriptor model,
                                                            GenerationContext)
{
    // The callable captures the configuration pointer and not `this`, so a running generation does
    // not depend on the adapter staying alive. generateImages() takes its arguments by value for
    // the same reason: its frame then owns them after the callable is gone.
    return ImageAdapterHelpers::imageGeneration(
        request.cancellation,
        [configuration = m_configuration, request, model](CancellationToken cancellation) {
            return generateImages(configuration, request, model, std::move(cancellation));
        },
        xAI);
}

std::optional<QString> XAIImageAdapter::aspectRatio(const QString &size)
{
    // The whole text must match, case included, so "1024X1024" finds no row.
    for (const SizeRatio &row : sizeRatios) {
        if (size == QLatin1StringView(row.size))
            return QString::fromLatin1(row.ratio);
    }
    return std::nullopt;
}

QByteArray XAIImageAdapter::requestBody(const ImageGenerationRequest &request, const ModelDescriptor &model)
{
    // generateImages() has refused such sizes already; this throw covers direct callers. A request
    // for two images of 1344x768 gives "aspect_ratio" "16:9" and "n" 2.
    const std::optional<QString> ratio = aspectRatio(request.size);
    if (!ratio)
        throw ProviderError::invalidRequest(xAI);
    return ImageAdapterHelpers::encodeJSONObjectBody(QJsonObject{{u"aspect_ratio"_s, *ratio},
                                                                 {u"model"_s, ImageAdapterHelpers::modelName(model)},
                                                                 {u"n"_s, request.count},
                                                                 {u"prompt"_s, request.prompt},
                                                                 {u"response_format"_s, u"url"_s}},
                                                     xAI);
}

QList<GeneratedImage> XAIImageAdapter::parseResponse(QByteArrayView body, int count, const ModelDescriptor &model,
                                                     const QString &key)
{
    // The error object is looked for before the entries, so a refusal surfaces with the provider's
    // own message and not as a reply lacking images.
    const QJsonObject reply = ImageAdapterHelpers::replyObject(body, xAI);
    if (const std::optional<QString> message =
            ImageAdapterHelpers::errorObjectMessage(reply, u"Image generation failed"_s))
        throw ProviderError::providerMessage(xAI, ImageAdapterHelpers::providerText(*message, key));
    QList<GeneratedImage> images;
    // An entry that cannot be used throws out of the loop, so the caller gets the full list or
    // none of it.
    for (const QJsonObject &entry : ImageAdapterHelpers::imageEntries(reply, count, model, xAI))
        images.append(imageOf(entry));
    return images;
}

} // namespace tessary
