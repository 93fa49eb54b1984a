/*
 * Runs an image generation as one JSON POST and turns the inline base64 reply into pictures. The
 * stream returned to the caller wraps a coroutine that checks the chosen model, gets its current
 * catalogue entry, resolves the key, builds the body, posts it and parses the reply on a worker
 * thread. Building and parsing are static functions that work only on their arguments, so parsing
 * can run off the main thread. A request the model cannot take is refused before the POST.
 */
#include "OpenRouterImageAdapter.h"

#include "ImageAdapterHelpers.h"
#include "OpenAIStyleChatEngine.h"
#include "ProviderError.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr ProviderID openRouter = ProviderID::openRouter;

// Marked noreturn so that callers can use it as the last branch of a check without a return after
// it.
[[noreturn]] void refuse()
{
    throw ProviderError::invalidRequest(openRouter);
}

// The picture data is required, but a missing or non-string "media_type" is tolerated and read as
// "image/png".
GeneratedImage imageOf(const QJsonObject &entry)
{
    const QJsonValue base64 = entry.value("b64_json"_L1);
    if (!base64.isString())
        throw ProviderError::malformedResponse(openRouter);
    const QJsonValue type = entry.value("media_type"_L1);
    return ImageAdapterHelpers::inlineImage(base64.toString(), type.isString() ? type.toString() : u"image/png"_s,
                                            openRouter);
}

QCoro::Task<QList<GeneratedImage>>
generateImages(std::shared_ptr<const OpenRouterImageAdapter::Configuration> configuration,
               ImageGenerationRequest request, ModelDescriptor chosen, CancellationToken cancellation)
{
    const QString name = ImageAdapterHelpers::modelName(chosen);
    // These checks need only the arguments, so they come before the catalogue lookup, which may
    // have to send a request.
    if (chosen.id.providerID() != openRouter || name != request.model
        || chosen.capabilityStatus(ModelCapability::images).support != CapabilitySupport::supported
        || !chosen.imageOptions)
        refuse();
    const OpenRouterImageCatalogModel entry = co_await configuration->catalog->imageModel(name, cancellation);
    // Checked again against the current entry: the choice may come from an older catalogue.
    ImageAdapterHelpers::validateImageRequest(request, entry.descriptor(), openRouter);
    // This adapter's own credential source is asked only once the request has passed validation.
    const std::optional<QString> key = co_await resolveProviderCredential(configuration->credential);
    if (!key)
        throw ProviderError::authentication(openRouter);
    QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", "Bearer " + key->toUtf8()},
                                                 {"Content-Type", "application/json"}};
    headers.append(openRouterAttributionHeaders());
    // Taken from the catalogue client, so generation goes to the same origin as the catalogue
    // reads.
    const QUrl origin = configuration->catalog->configuration().origin;
    ProviderRequest post =
        ImageAdapterHelpers::jsonPost(OpenAIStyleChatEngine::appendingPath(origin, u"api/v1/images"_s),
                                      OpenRouterImageAdapter::requestBody(request, entry), headers);
    // The reply limit of 100'663'296 bytes is 96 MiB for the whole JSON text. Base64 writes 3
    // bytes as 4 characters, so it leaves room for at most about 72 MiB of picture data across all
    // pictures.
    const ResponsePolicy policy{openRouter, origin, OpenRouterImageAdapter::maximumReplyBytes, false};
    const ProviderDataResponse response =
        co_await configuration->transport->data(std::move(post), policy, cancellation);
    // Named before it is awaited: g++ 12 destroys a lambda written inside a co_await twice.
    QCoro::Task<QList<GeneratedImage>> parsing =
        ImageAdapterHelpers::parseOffMainThread([body = response.body, count = request.count, key = *key] {
            // The lambda holds its own copies of the body, count and key, so the worker does not
            // reach into the coroutine's locals.
            return OpenRouterImageAdapter::parseResponse(body, count, key);
        });
    co_return co_await std::move(parsing);
}

} // namespace

OpenRouterImageAdapter::OpenRouterImageAdapter(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

// Uses the credential source of the catalogue client, not the adapter's own, and resolves it first
// so that no request is sent without a key.
QCoro::Task<QList<ModelDescriptor>> OpenRouterImageAdapter::imageModels()
{
    const std::optional<QString> key =
        co_await resolveProviderCredential(m_configuration->catalog->configuration().credential);
    if (!key)
        throw ProviderError::authentication(openRouter);
    co_return co_await m_configuration->catalog->imageModels(*key);
}

AsyncStream<ImageGenerationEvent> OpenRouterImageAdapter::generate(ImageGenerationRequest request,
                                                                   ModelDescriptor model, GenerationContext)
{
    // The lambda captures the shared configuration and copies of the arguments instead of this
    // adapter, so a running generation does not depend on the adapter staying alive.
    return ImageAdapterHelpers::imageGeneration(
        request.cancellation,
        [configuration = m_configuration, request, model](CancellationToken cancellation) {
            return generateImages(configuration, request, model, std::move(cancellation));
        },
        openRouter);
}

QByteArray OpenRouterImageAdapter::requestBody(const ImageGenerationRequest &request,
                                               const OpenRouterImageCatalogModel &entry)
{
    const auto declares = [&](const QString &parameter) { return entry.supportedParameters.contains(parameter); };
    QJsonObject body{{u"model"_s, entry.id}, {u"prompt"_s, request.prompt}};
    // A count of one is left implicit, so a model that does not declare "n" can still make a
    // single picture. A count of 3 for such a model is refused.
    if (request.count > 1) {
        if (!declares(u"n"_s))
            refuse();
        body.insert(u"n"_s, request.count);
    }
    // An allowed aspect ratio comes first: "1344x768" is sent as "16:9" if the entry lists that
    // ratio. Otherwise the size itself is sent if the model declares "size". With neither, only
    // "1024x1024" passes, and nothing about size is sent; the descriptor offers that size when no
    // ratio fits, so it has to be accepted here.
    if (const std::optional<QString> ratio = entry.aspectRatio(request.size))
        body.insert(u"aspect_ratio"_s, *ratio);
    else if (declares(u"size"_s))
        body.insert(u"size"_s, request.size);
    else if (request.size != u"1024x1024"_s)
        refuse();
    // The value must be listed by the entry. A "quality" parameter without a list of values
    // therefore refuses every quality.
    if (request.quality) {
        if (!entry.allowedValues(u"quality"_s).contains(*request.quality))
            refuse();
        body.insert(u"quality"_s, *request.quality);
    }
    // Unlike count, size and quality, an undeclared seed is dropped without an error.
    if (request.seed && declares(u"seed"_s))
        body.insert(u"seed"_s, qint64(*request.seed));
    if (!request.referenceImages.isEmpty()) {
        if (!declares(u"input_references"_s))
            refuse();
        QJsonArray references;
        // Each reference travels inside the JSON as a data URL, with its type in lower case:
        // "Image/PNG" starts as "data:image/png;base64,".
        for (const ImageReference &reference : request.referenceImages)
            references.append(QJsonObject{
                {u"type"_s, u"image_url"_s},
                {u"image_url"_s, QJsonObject{{u"url"_s, u"data:"_s + reference.mimeType.toLower() + u";base64,"_s
                                                            + QString::fromLatin1(reference.data.toBase64())}}}});
        body.insert(u"input_references"_s, references);
    }
    return ImageAdapterHelpers::encodeJSONObjectBody(body, openRouter);
}

QList<GeneratedImage> OpenRouterImageAdapter::parseResponse(QByteArrayView body, int count, const QString &key)
{
    const QJsonObject reply = ImageAdapterHelpers::replyObject(body, openRouter);
    // The error object is looked for before the pictures are counted; otherwise a provider's
    // message would be hidden behind malformedResponse.
    if (const std::optional<QString> message =
            ImageAdapterHelpers::errorObjectMessage(reply, u"Image generation failed"_s))
        throw ProviderError::providerMessage(openRouter, ImageAdapterHelpers::providerText(*message, key));
    const QJsonValue data = reply.value("data"_L1);
    // Too many pictures fail just as too few do: a request for 2 that brings back 1 or 3 is
    // malformed.
    if (!data.isArray() || data.toArray().size() != count)
        throw ProviderError::malformedResponse(openRouter);
    QList<GeneratedImage> images;
    for (const QJsonValue &entry : data.toArray()) {
        // One bad entry fails the whole reply; the pictures read before it are not returned.
        if (!entry.isObject())
            throw ProviderError::malformedResponse(openRouter);
        images.append(imageOf(entry.toObject()));
    }
    return images;
}

} // namespace tessary
