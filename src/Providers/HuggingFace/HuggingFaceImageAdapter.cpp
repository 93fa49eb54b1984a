/*
 * Generates an image through the router's inference route and reads the reply, which may be raw
 * image bytes or JSON. A call to generate takes a snapshot of the catalogue and the request, then
 * runs a coroutine that resolves the model, checks the request, fetches the credential, posts the
 * body and parses the answer off the main thread. The URL, body and reply steps are static and
 * work from their arguments alone, so they need no adapter instance.
 */
#include "HuggingFaceImageAdapter.h"

#include "ImageAdapterHelpers.h"
#include "JsonCoding.h"
#include "ProviderError.h"
#include "RuntimeIdentifiers.h"

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr ProviderID huggingFace = ProviderID::huggingFace;

// Does not return, which lets callers use it as a final statement in a function that has a result.
[[noreturn]] void malformed()
{
    throw ProviderError::malformedResponse(huggingFace);
}

// The key goes along to providerText together with the provider's words, since this text ends up
// in an error.
[[noreturn]] void message(const QString &text, const QString &key)
{
    throw ProviderError::providerMessage(huggingFace, ImageAdapterHelpers::providerText(text, key));
}

QCoro::Task<QList<GeneratedImage>>
generateImages(std::shared_ptr<const HuggingFaceImageAdapter::Configuration> configuration,
               QList<ModelDescriptor> catalog, ImageGenerationRequest request, ModelDescriptor chosen,
               CancellationToken cancellation)
{
    const ModelDescriptor model =
        ImageAdapterHelpers::resolveImageModelDescriptor(chosen, request, huggingFace, catalog);
    const QString repositoryID = ImageAdapterHelpers::modelName(model);
    // The id becomes part of the URL path below, so it must be valid before the URL is built.
    if (!isValidHuggingFaceRepositoryID(repositoryID))
        throw ProviderError::invalidRequest(huggingFace);
    ImageAdapterHelpers::validateImageRequest(request, model, huggingFace);
    // The request body has no field for quality, so asking for one is refused instead of being
    // silently ignored.
    if (request.quality)
        throw ProviderError::invalidRequest(huggingFace);
    // Comes after the request checks, so an invalid request fails without the credential being
    // resolved.
    const std::optional<QString> key = co_await resolveProviderCredential(configuration->credential);
    if (!key)
        throw ProviderError::authentication(huggingFace);
    const QUrl url = HuggingFaceImageAdapter::inferenceURL(configuration->origin, repositoryID);
    if (!url.isValid())
        throw ProviderError::invalidRequest(huggingFace);
    ProviderRequest post = ImageAdapterHelpers::jsonPost(
        url, HuggingFaceImageAdapter::requestBody(request, model),
        {{"Authorization", "Bearer " + key->toUtf8()}, {"Content-Type", "application/json"}, {"Accept", "image/png"}});
    const ResponsePolicy policy{huggingFace, configuration->origin, configuration->maximumResponseBytes, false};
    const ProviderDataResponse response =
        co_await configuration->transport->data(std::move(post), policy, cancellation);
    // Named before it is awaited: g++ 12 destroys a lambda written inside a co_await twice.
    QCoro::Task<QList<GeneratedImage>> parsing = ImageAdapterHelpers::parseOffMainThread([response, key = *key] {
        return HuggingFaceImageAdapter::parseResponse(response.body, response.response, key);
    });
    co_return co_await std::move(parsing);
}

} // namespace

HuggingFaceImageAdapter::HuggingFaceImageAdapter(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QList<ModelDescriptor> HuggingFaceImageAdapter::catalogModels() const
{
    // Without a store of discovered models the catalogue is the curated image models alone.
    return HuggingFaceAdapter::imageModelDescriptors(m_configuration->discoveredModels
                                                         ? m_configuration->discoveredModels->descriptors()
                                                         : QList<ModelDescriptor>{});
}

QCoro::Task<QList<ModelDescriptor>> HuggingFaceImageAdapter::imageModels()
{
    co_return catalogModels();
}

AsyncStream<ImageGenerationEvent> HuggingFaceImageAdapter::generate(ImageGenerationRequest request,
                                                                    ModelDescriptor model, GenerationContext)
{
    return ImageAdapterHelpers::imageGeneration(
        request.cancellation,
        [configuration = m_configuration, catalog = catalogModels(), request, model](CancellationToken cancellation) {
            return generateImages(configuration, catalog, request, model, std::move(cancellation));
        },
        huggingFace);
}

QUrl HuggingFaceImageAdapter::inferenceURL(const QUrl &origin, const QString &repositoryID)
{
    QString path = origin.path(QUrl::FullyEncoded);
    // Trailing slashes would double the separator: an origin path of "/" becomes empty, and
    // "owner/name" then gives "/hf-inference/models/owner/name".
    while (path.endsWith(u'/'))
        path.chop(1);
    path += u"/hf-inference/models"_s;
    // Each piece is encoded on its own, so the slash between owner and name stays a separator.
    for (const QString &part : repositoryID.split(u'/', Qt::SkipEmptyParts))
        path += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(part, "!$&'()*+,;=:@"));
    QUrl url = origin;
    url.setPath(path, QUrl::TolerantMode);
    url.setQuery(QString());
    return url;
}

QByteArray HuggingFaceImageAdapter::requestBody(const ImageGenerationRequest &request, const ModelDescriptor &model)
{
    QJsonObject parameters;
    // Steps are sent when the model declares support and the count is positive; otherwise the
    // field is left out and the choice stays with the provider.
    if (model.imageOptions && model.imageOptions->supportsSteps && request.steps > 0)
        parameters.insert(u"num_inference_steps"_s, request.steps);
    if (request.guidance)
        parameters.insert(u"guidance_scale"_s, *request.guidance);
    if (request.seed)
        parameters.insert(u"seed"_s, qint64(*request.seed));
    // An empty negative prompt is treated like an absent one.
    if (request.negative && !request.negative->isEmpty())
        parameters.insert(u"negative_prompt"_s, *request.negative);
    return ImageAdapterHelpers::encodeJSONObjectBody(
        QJsonObject{{u"inputs"_s, request.prompt}, {u"parameters"_s, parameters}}, huggingFace);
}

QList<GeneratedImage> HuggingFaceImageAdapter::parseResponse(QByteArrayView body, const ProviderHTTPResponse &response,
                                                             const QString &key)
{
    // Takes the first non-empty piece of the lowercased header, so "Image/PNG; q=1" gives
    // "image/png". A missing header leaves the type empty and the body is then tried as JSON.
    const QList<QByteArray> pieces = response.header("Content-Type").toLower().split(';');
    QByteArray type;
    for (const QByteArray &piece : pieces) {
        if (!piece.isEmpty()) {
            type = piece;
            break;
        }
    }
    if (type.startsWith("image/")) {
        GeneratedImage image;
        image.mimeType = ImageAdapterHelpers::acceptedImageType(QString::fromLatin1(type), huggingFace);
        // Both limits are checked before the bytes are copied out of the view.
        if (body.isEmpty() || body.size() > ImageAdapterHelpers::maximumImageBytes)
            malformed();
        image.data = body.toByteArray();
        return {image};
    }
    QJsonValue root;
    try {
        root = json::parseJson(body, true);
    } catch (const std::exception &) {
        malformed();
    }
    // A bare JSON string is taken as the provider's message, not as image data.
    if (root.isString())
        message(root.toString(), key);
    if (!root.isObject())
        malformed();
    const QJsonObject reply = root.toObject();
    // Looked at before the image fields, so a reply that carries both counts as a failure. An
    // error that is neither a string nor an object, null included, is malformed.
    if (reply.contains("error"_L1)) {
        const QJsonValue error = reply.value("error"_L1);
        if (error.isString())
            message(error.toString(), key);
        if (error.isObject()) {
            const QJsonValue text = error.toObject().value("message"_L1);
            message(text.isString() ? text.toString() : u"Inference provider error"_s, key);
        }
        malformed();
    }
    const QJsonValue url = reply.value("url"_L1);
    // A string "url" wins over an inline "image" when both are present.
    if (url.isString())
        return {ImageAdapterHelpers::generatedImageFromRemoteURL(url.toString(), huggingFace)};
    const QJsonValue base64 = reply.value("image"_L1);
    if (base64.isString()) {
        const QJsonValue mimeType = reply.value("mime_type"_L1);
        // The media type falls back to PNG, the type the request asked for in its Accept header.
        return {ImageAdapterHelpers::inlineImage(
            base64.toString(), mimeType.isString() ? mimeType.toString() : u"image/png"_s, huggingFace)};
    }
    // An object with no error and no string under "url" or "image" ends here.
    malformed();
}

} // namespace tessary
