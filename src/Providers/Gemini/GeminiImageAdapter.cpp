/*
 * Turns an image request into one generateContent POST and the reply into a list of images.
 * generate hands a lambda to the shared imageGeneration helper; that lambda starts generateImages,
 * which checks the request, resolves the key, builds URL and body, awaits the transport and passes
 * the reply bytes to parseResponse. Checks that need no credential or network come first, so a bad
 * request fails before either is used. The running work holds its own reference to the
 * configuration and its own copies of request and model, and does not refer back to the adapter.
 */
#include "GeminiImageAdapter.h"

#include "CuratedModelCatalog.h"
#include "ImageAdapterHelpers.h"

#include <QJsonArray>
#include <QUrl>

#include <numeric>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr ProviderID gemini = ProviderID::gemini;

// Keeps whatever path the origin already has and adds exactly one slash when it lacks a trailing
// one: an origin with an empty path and the model "m" give "/v1beta/models/m:generateContent".
QUrl generateContentURL(const QUrl &origin, const QString &modelName)
{
    QUrl url = origin;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"v1beta/models/"_s + modelName + u":generateContent"_s);
    return url;
}

// All or nothing: one entry that is not an object empties the whole result, so [{}, 3] yields no
// objects rather than one. A missing member is not an array and yields an empty list too, which
// lets callers loop without checking first.
QList<QJsonObject> objectsOf(const QJsonValue &value)
{
    QList<QJsonObject> objects;
    if (!value.isArray())
        return objects;
    for (const QJsonValue &entry : value.toArray()) {
        if (!entry.isObject())
            return {};
        objects.append(entry.toObject());
    }
    return objects;
}

// The parameters are taken by value because a coroutine outlives the call that started it: they
// live in its frame across each co_await. References here could dangle once the caller's lambda is
// gone.
QCoro::Task<QList<GeneratedImage>>
generateImages(std::shared_ptr<const GeminiImageAdapter::Configuration> configuration, ImageGenerationRequest request,
               ModelDescriptor chosen, CancellationToken cancellation)
{
    const ModelDescriptor model = ImageAdapterHelpers::resolveImageModelDescriptor(chosen, request, gemini);
    ImageAdapterHelpers::validateImageRequest(request, model, gemini);
    // The body built by requestBody has no field for quality, so a request that sets one is
    // refused instead of having the setting dropped silently.
    if (request.quality)
        throw ProviderError::invalidRequest(gemini);
    const std::optional<QString> key = co_await resolveProviderCredential(configuration->credential);
    if (!key)
        throw ProviderError::authentication(gemini);
    const QString name = ImageAdapterHelpers::modelName(model);
    // The name goes into the URL path as part of a single segment. A slash would add segments, and
    // the other two characters delimit a query and a fragment.
    if (name.contains(u'/') || name.contains(u'?') || name.contains(u'#'))
        throw ProviderError::invalidRequest(gemini);
    const ImageAdapterHelpers::ImageSize size = ImageAdapterHelpers::parseImageSize(request.size, gemini);
    ProviderRequest post = ImageAdapterHelpers::jsonPost(
        generateContentURL(configuration->origin, name),
        GeminiImageAdapter::requestBody(request, GeminiImageAdapter::aspectRatio(size.width, size.height)),
        {{"x-goog-api-key", key->toUtf8()}, {"Content-Type", "application/json"}});
    // The reply may hold several base64 images, hence a limit as large as 48 MiB (50,331,648
    // bytes).
    const ResponsePolicy policy{gemini, configuration->origin, GeminiImageAdapter::maximumReplyBytes, false};
    const ProviderDataResponse response =
        co_await configuration->transport->data(std::move(post), policy, cancellation);
    // Named before it is awaited: g++ 12 destroys a lambda written inside a co_await twice.
    QCoro::Task<QList<GeneratedImage>> parsing = ImageAdapterHelpers::parseOffMainThread(
        [body = response.body, model, key = *key] { return GeminiImageAdapter::parseResponse(body, model, key); });
    co_return co_await std::move(parsing);
}

} // namespace

// The configuration is moved into a shared const object, so running generations can share it
// without locking and without copying it.
GeminiImageAdapter::GeminiImageAdapter(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QCoro::Task<QList<ModelDescriptor>> GeminiImageAdapter::imageModels()
{
    co_return ImageAdapterHelpers::curatedImageModels(gemini);
}

AsyncStream<ImageGenerationEvent> GeminiImageAdapter::generate(ImageGenerationRequest request, ModelDescriptor model,
                                                               GenerationContext)
{
    // Captures m_configuration by value and not `this`, so a stream that is still running stays
    // valid after the adapter is destroyed.
    return ImageAdapterHelpers::imageGeneration(
        request.cancellation,
        [configuration = m_configuration, request, model](CancellationToken cancellation) {
            return generateImages(configuration, request, model, std::move(cancellation));
        },
        gemini);
}

QString GeminiImageAdapter::aspectRatio(int width, int height)
{
    // gcd(0, 0) is 0, so the lower bound of 1 keeps the divisions below defined. For 1920x1080 the
    // divisor is 120 and the result "16:9".
    const int divisor = std::max(1, std::gcd(width, height));
    return QString::number(width / divisor) + u':' + QString::number(height / divisor);
}

QByteArray GeminiImageAdapter::requestBody(const ImageGenerationRequest &request, const QString &aspectRatio)
{
    // The prompt is the first part and the reference images follow in request order. Base64 is
    // plain ASCII, so the Latin-1 conversion loses nothing.
    QJsonArray parts{QJsonObject{{u"text"_s, request.prompt}}};
    for (const ImageReference &reference : request.referenceImages)
        parts.append(
            QJsonObject{{u"inlineData"_s, QJsonObject{{u"mimeType"_s, reference.mimeType.toLower()},
                                                      {u"data"_s, QString::fromLatin1(reference.data.toBase64())}}}});
    // The image size is fixed, so the requested width and height reach the service only as a
    // ratio: 1024x1024 and 2048x2048 both send "1:1" with "1K".
    const QJsonObject body{
        {u"contents"_s, QJsonArray{QJsonObject{{u"role"_s, u"user"_s}, {u"parts"_s, parts}}}},
        {u"generationConfig"_s,
         QJsonObject{{u"responseModalities"_s, QJsonArray{u"IMAGE"_s}},
                     {u"imageConfig"_s, QJsonObject{{u"aspectRatio"_s, aspectRatio}, {u"imageSize"_s, u"1K"_s}}}}}};
    return ImageAdapterHelpers::encodeJSONObjectBody(body, gemini);
}

// Returns the error instead of throwing it, so the caller decides. Matching is exact and
// case-sensitive, and any reason not listed, such as "STOP", gives nullopt and lets parsing go on.
std::optional<ProviderError> GeminiImageAdapter::blockMessage(const QString &finishReason, const QString &key)
{
    static const QStringList policy{
        u"SAFETY"_s,           u"BLOCKLIST"_s,  u"PROHIBITED_CONTENT"_s, u"SPII"_s,
        u"RECITATION"_s,       u"LANGUAGE"_s,   u"IMAGE_SAFETY"_s,       u"IMAGE_PROHIBITED_CONTENT"_s,
        u"IMAGE_RECITATION"_s, u"MODEL_ARMOR"_s};
    if (policy.contains(finishReason))
        return ProviderError::contentPolicy(gemini, ImageAdapterHelpers::providerText(finishReason, key));
    // These reasons say that no image was made without naming a policy, so they are reported as a
    // provider message and not as contentPolicy.
    if (finishReason == u"NO_IMAGE"_s || finishReason == u"IMAGE_OTHER"_s)
        return ProviderError::providerMessage(
            gemini, ImageAdapterHelpers::providerText(u"Gemini did not return an image: "_s + finishReason, key));
    return std::nullopt;
}

QList<GeneratedImage> GeminiImageAdapter::parseResponse(QByteArrayView body, const ModelDescriptor &model,
                                                        const QString &key)
{
    // The checks run in a fixed order: blocked prompt, error object, then candidates. A reply that
    // carries both a block reason and an error is therefore reported as contentPolicy.
    const QJsonObject reply = ImageAdapterHelpers::replyObject(body, gemini);
    const QJsonValue feedback = reply.value("promptFeedback"_L1);
    if (feedback.isObject()) {
        const QJsonValue reason = feedback.toObject().value("blockReason"_L1);
        if (reason.isString())
            throw ProviderError::contentPolicy(gemini, ImageAdapterHelpers::providerText(reason.toString(), key));
    }
    if (const std::optional<QString> message =
            ImageAdapterHelpers::errorObjectMessage(reply, u"Image generation failed"_s))
        throw ProviderError::providerMessage(gemini, ImageAdapterHelpers::providerText(*message, key));

    QList<GeneratedImage> images;
    bool sawText = false;
    for (const QJsonObject &candidate : objectsOf(reply.value("candidates"_L1))) {
        const QJsonValue reason = candidate.value("finishReason"_L1);
        // Checked before the candidate's parts are read. A blocking reason throws at once, which
        // also discards images collected from earlier candidates.
        if (reason.isString()) {
            if (std::optional<ProviderError> blocked = blockMessage(reason.toString(), key))
                throw *blocked;
        }
        const QJsonValue content = candidate.value("content"_L1);
        if (!content.isObject())
            continue;
        for (const QJsonObject &part : objectsOf(content.toObject().value("parts"_L1))) {
            const QJsonValue text = part.value("text"_L1);
            // Text is never returned; the flag just selects which error is thrown at the end.
            if (text.isString() && !text.toString().isEmpty())
                sawText = true;
            const QJsonValue inlineData = part.value("inlineData"_L1);
            if (inlineData.isObject()) {
                const QJsonObject data = inlineData.toObject();
                const QJsonValue base64 = data.value("data"_L1);
                const QJsonValue type = data.value("mimeType"_L1);
                if (base64.isString() && type.isString())
                    images.append(ImageAdapterHelpers::inlineImage(base64.toString(), type.toString(), gemini));
            }
            const QJsonValue fileData = part.value("fileData"_L1);
            // Not an alternative to the inline branch: a part with both members adds two images,
            // the inline one first.
            if (fileData.isObject()) {
                const QJsonValue uri = fileData.toObject().value("fileUri"_L1);
                if (uri.isString())
                    images.append(ImageAdapterHelpers::generatedImageFromRemoteURL(uri.toString(), gemini));
            }
        }
    }
    // A model without image options gets a limit of 0, so no reply can be returned as a success
    // for it.
    const int maximum = model.imageOptions ? model.imageOptions->maximumImageCount : 0;
    if (!images.isEmpty() && images.size() <= maximum)
        return images;
    // More images than the model makes is not a reply of text: say which it was.
    if (images.size() > maximum && !images.isEmpty() && sawText)
        throw ProviderError::providerMessage(gemini,
                                             RedactedProviderMessage(u"Gemini returned more images than requested."_s));
    // Reached with text seen only when there are no images, because too many images together with
    // text were handled above. The message is a fixed literal, so there is no key to redact.
    if (sawText)
        throw ProviderError::providerMessage(gemini,
                                             RedactedProviderMessage(u"Gemini returned text instead of an image."_s));
    // What remains is a reply with neither images nor text, or one with too many images and no
    // text. With a limit of 1, two images and no text end here.
    throw ProviderError::malformedResponse(gemini);
}

} // namespace tessary
