/*
 * Generates images through OpenAI's image endpoint and delivers the outcome as an event stream.
 * generate wraps generateImages, which checks the request, resolves the key, posts the result of
 * requestBody and has parseResponse read the reply off the main thread. A failed transfer goes
 * through rejectionOf and classifyRejection first, which turn certain 400 replies into quota or
 * content-policy errors; other failures are rethrown as they came. Running work holds the
 * configuration by shared pointer and so does not need the adapter.
 */
#include "OpenAIImageAdapter.h"

#include "CuratedModelCatalog.h"
#include "ImageAdapterHelpers.h"
#include "OpenAIStyleChatEngine.h"
#include "ProviderTransportError.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr ProviderID openAI = ProviderID::openAI;

// Inline data wins when an entry has both forms. A "b64_json" that is not a string, such as null,
// falls through to the URL; an entry with neither as a string makes the reply malformed.
GeneratedImage imageOf(const QJsonObject &entry)
{
    const QJsonValue base64 = entry.value("b64_json"_L1);
    if (base64.isString()) {
        // OpenAI's inline images are PNG; the bytes are not inspected. A base64 image that
        // fails is the reply's fault: its URL is not tried instead.
        GeneratedImage image;
        image.data = ImageAdapterHelpers::decodeBase64Image(base64.toString(), openAI);
        image.mimeType = u"image/png"_s;
        return image;
    }
    const QJsonValue url = entry.value("url"_L1);
    if (url.isString())
        return ImageAdapterHelpers::generatedImageFromRemoteURL(url.toString(), openAI);
    throw ProviderError::malformedResponse(openAI);
}

// A member as text for matching: absent gives "", another kind its JSON form.
QString describedMember(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return {};
    // Lower case because the callers search for lower-case words: a code of "Content_Policy" must
    // still match "content_policy".
    if (value.isString())
        return value.toString().toLower();
    // A numeric code such as 400 becomes the text "400".
    if (value.isDouble())
        return QString::number(value.toDouble());
    if (value.isBool())
        return value.toBool() ? u"true"_s : u"false"_s;
    if (value.isNull())
        return u"null"_s;
    // Only arrays and objects are left here, the two kinds a QJsonDocument can hold. The compact
    // text keeps nested values searchable: {"Kind":"Safety"} becomes {"kind":"safety"}.
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact)).toLower();
}

// The stored exception has to be rethrown to learn its type. Only a transport error with status
// 400 and a body is classified; for others the result is nullopt, and the caller still has the
// original to rethrow.
std::optional<ProviderError> rejectionOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ProviderTransportError &error) {
        const std::optional<ProviderHTTPError> &http = error.httpError();
        if (http && http->statusCode() == 400 && http->body())
            return OpenAIImageAdapter::classifyRejection(http->body()->description());
    } catch (...) {
    }
    return std::nullopt;
}

QCoro::Task<QList<GeneratedImage>>
generateImages(std::shared_ptr<const OpenAIImageAdapter::Configuration> configuration, ImageGenerationRequest request,
               ModelDescriptor chosen, CancellationToken cancellation)
{
    // The model, the request and the quality are checked before the key is resolved, so a bad
    // request fails without a credential lookup or a network call.
    const ModelDescriptor model = ImageAdapterHelpers::resolveImageModelDescriptor(chosen, request, openAI);
    ImageAdapterHelpers::validateImageRequest(request, model, openAI);
    static const QStringList qualities{u"low"_s, u"medium"_s, u"high"_s, u"auto"_s};
    // An absent quality is accepted and later left out of the body. A given one must match
    // exactly: "high" passes, "High" is refused.
    if (request.quality && !qualities.contains(*request.quality))
        throw ProviderError::invalidRequest(openAI);
    const std::optional<QString> key = co_await resolveProviderCredential(configuration->credential);
    if (!key)
        throw ProviderError::authentication(openAI);
    ProviderRequest post = ImageAdapterHelpers::jsonPost(
        OpenAIStyleChatEngine::appendingPath(configuration->origin, u"v1/images/generations"_s),
        OpenAIImageAdapter::requestBody(request, model),
        {{"Authorization", "Bearer " + key->toUtf8()}, {"Content-Type", "application/json"}});
    const ResponsePolicy policy{openAI, configuration->origin, OpenAIImageAdapter::maximumReplyBytes, false};
    ProviderDataResponse response;
    std::exception_ptr failure;
    try {
        response = co_await configuration->transport->data(std::move(post), policy, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    // A recognised rejection replaces the transport error; without one, the stored exception goes
    // on with its type unchanged.
    if (failure) {
        if (std::optional<ProviderError> rejection = rejectionOf(failure))
            throw *rejection;
        std::rethrow_exception(failure);
    }
    // Named before it is awaited: g++ 12 destroys a lambda written inside a co_await twice.
    QCoro::Task<QList<GeneratedImage>> parsing =
        ImageAdapterHelpers::parseOffMainThread([body = response.body, count = request.count, model, key = *key] {
            // Works on the captured copies because it runs off the main thread, apart from this
            // coroutine's own variables.
            return OpenAIImageAdapter::parseResponse(body, count, model, key);
        });
    co_return co_await std::move(parsing);
}

} // namespace

OpenAIImageAdapter::OpenAIImageAdapter(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QCoro::Task<QList<ModelDescriptor>> OpenAIImageAdapter::imageModels()
{
    co_return ImageAdapterHelpers::curatedImageModels(openAI);
}

AsyncStream<ImageGenerationEvent> OpenAIImageAdapter::generate(ImageGenerationRequest request, ModelDescriptor model,
                                                               GenerationContext)
{
    // The generation context is not used: cancellation comes from the request itself.
    return ImageAdapterHelpers::imageGeneration(
        request.cancellation,
        [configuration = m_configuration, request, model](CancellationToken cancellation) {
            return generateImages(configuration, request, model, std::move(cancellation));
        },
        openAI);
}

QByteArray OpenAIImageAdapter::requestBody(const ImageGenerationRequest &request, const ModelDescriptor &model)
{
    QJsonObject body{{u"model"_s, ImageAdapterHelpers::modelName(model)},
                     {u"n"_s, request.count},
                     {u"prompt"_s, request.prompt},
                     {u"size"_s, request.size}};
    // Without a quality the member is missing from the body, not sent as null.
    if (request.quality)
        body.insert(u"quality"_s, *request.quality);
    return ImageAdapterHelpers::encodeJSONObjectBody(body, openAI);
}

// Gives nullopt when the body is not a JSON object, has no error object or matches none of the
// words, so the caller falls back to the original failure.
std::optional<ProviderError> OpenAIImageAdapter::classifyRejection(const QString &body)
{
    QJsonObject reply;
    try {
        reply = ImageAdapterHelpers::replyObject(body.toUtf8(), openAI);
    } catch (const ProviderError &) {
        return std::nullopt;
    }
    const QJsonValue errorValue = reply.value("error"_L1);
    if (!errorValue.isObject())
        return std::nullopt;
    const QJsonObject error = errorValue.toObject();
    const QString code = describedMember(error, "code"_L1);
    const QString type = describedMember(error, "type"_L1);
    // Billing is tested first, so an error that also matches a policy word is reported as quota.
    // The type needs the longer text: "billing_error" matches as a code but not as a type.
    if (code.contains("billing"_L1) || type.contains("billing_limit"_L1))
        return ProviderError::quota(openAI);
    // A match in either field is enough, and each word leads to the same kind of error, so their
    // order does not matter. For example, a code of "moderation_blocked" matches "moderation".
    for (const QLatin1StringView word : {"content_policy"_L1, "safety"_L1, "moderation"_L1}) {
        if (code.contains(word) || type.contains(word)) {
            const QJsonValue message = error.value("message"_L1);
            return ProviderError::contentPolicy(
                openAI, RedactedProviderMessage(message.isString() ? message.toString() : u"The prompt was blocked"_s));
        }
    }
    return std::nullopt;
}

QList<GeneratedImage> OpenAIImageAdapter::parseResponse(QByteArrayView body, int count, const ModelDescriptor &model,
                                                        const QString &key)
{
    const QJsonObject reply = ImageAdapterHelpers::replyObject(body, openAI);
    // An error in the reply is handled before the images are read, so a reply that has both yields
    // no images.
    if (const std::optional<QString> message =
            ImageAdapterHelpers::errorObjectMessage(reply, u"Image generation failed"_s)) {
        const RedactedProviderMessage text = ImageAdapterHelpers::providerText(*message, key);
        // Qt gives an undefined value for a missing member and an empty object for a value of
        // another kind, so this chain is harmless when parts are absent. A code that is missing or
        // not a string leads to the general provider message.
        const QJsonValue code = reply.value("error"_L1).toObject().value("code"_L1);
        if (code.isString() && code.toString().toLower().contains("policy"_L1))
            throw ProviderError::contentPolicy(openAI, text);
        throw ProviderError::providerMessage(openAI, text);
    }
    QList<GeneratedImage> images;
    // An entry that cannot be turned into an image throws out of the loop, so the caller gets the
    // complete list or an error, not a partial result.
    for (const QJsonObject &entry : ImageAdapterHelpers::imageEntries(reply, count, model, openAI))
        images.append(imageOf(entry));
    return images;
}

} // namespace tessary
