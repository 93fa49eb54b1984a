/*
 * Checks image requests before they are sent, decodes what comes back, and runs one generation as
 * an event stream. Bad request data ends as invalidRequest, bad reply data as malformedResponse,
 * so callers can tell the two apart. For the stream, `imageGenerationStream` builds one `Shared`
 * and starts `produce`, while the request's cancellation or the consumer's departure can end the
 * same stream from outside. These paths meet at `terminal`: the one whose `record` call returns
 * true decides the ending, and the others leave the stream alone.
 */
#include "ImageAdapterHelpers.h"

#include "BackgroundWorkPool.h"
#include "CuratedModelCatalog.h"
#include "ImageGenerationStreamState.h"
#include "ProviderError.h"
#include "TaskHandle.h"
#include "mapProviderError.h"

#include "JsonCoding.h"

#include <QCoro/QCoroFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace tessary::ImageAdapterHelpers {

namespace {

[[noreturn]] void refuse(ProviderID provider)
{
    throw ProviderError::invalidRequest(provider);
}

// Walks nested values recursively, because Qt's JSON writer turns a NaN or infinity into null
// without an error, and the provider would then get a different request. Strings, booleans, null
// and empty containers pass.
bool allFinite(const QJsonValue &value)
{
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return allFinite(v); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(), [](const QJsonValue &v) { return allFinite(v); });
    }
    return !value.isUndefined();
}

// Stricter than `toLongLong`, which tolerates surrounding white space. One leading sign is
// allowed, so "-5" passes and is left to the range check in `parseImageSize`, while a lone "+"
// leaves no digits and fails.
bool isDecimalInteger(QStringView text)
{
    QStringView digits = text;
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits = digits.sliced(1);
    return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return c.unicode() >= u'0' && c.unicode() <= u'9';
    });
}

[[noreturn]] void malformed(ProviderID provider)
{
    throw ProviderError::malformedResponse(provider);
}

} // namespace

// Splits at the first colon only, so a name with colons of its own stays whole: "p:a:b" gives
// "a:b". An identifier without a colon is returned unchanged.
QString modelName(const ModelDescriptor &model)
{
    const QString raw = model.id.rawValue();
    const qsizetype colon = raw.indexOf(u':');
    return colon < 0 ? raw : raw.mid(colon + 1);
}

QString acceptedImageType(const QString &type, ProviderID provider)
{
    const QString lower = type.toLower();
    if (lower != u"image/jpeg" && lower != u"image/png" && lower != u"image/webp")
        malformed(provider);
    return lower;
}

QByteArray decodeBase64Image(const QString &text, ProviderID provider)
{
    // UTF-8 never has fewer bytes than UTF-16 has units, so the length is checked before
    // anything is converted; any character outside ASCII fails the alphabet anyway.
    if (text.size() > maximumBase64ImageBytes || text.size() % 4 != 0)
        malformed(provider);
    QByteArray ascii;
    ascii.reserve(text.size());
    for (const QChar c : text) {
        // Must come before the cast to char, which keeps only the low byte and could turn a
        // foreign character into a valid one: U+0141 would become "A".
        if (c.unicode() > 0x7f)
            malformed(provider);
        ascii.append(char(c.unicode()));
    }
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(std::move(ascii), QByteArray::AbortOnBase64DecodingErrors);
    // The text limit alone lets one byte too many through: 44,739,244 characters without padding
    // decode to 33,554,433 bytes, one above `maximumImageBytes`. Empty text passes the length test
    // and decodes without error, so it is caught here too.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > maximumImageBytes)
        malformed(provider);
    return std::move(decoded.decoded);
}

GeneratedImage inlineImage(const QString &base64, const QString &type, ProviderID provider)
{
    GeneratedImage image;
    image.data = decodeBase64Image(base64, provider);
    image.mimeType = acceptedImageType(type, provider);
    return image;
}

QJsonObject replyObject(QByteArrayView body, ProviderID provider, bool allowFragments)
{
    QJsonValue root;
    try {
        root = json::parseJson(body, allowFragments);
    } catch (const std::exception &) {
        malformed(provider);
    }
    if (!root.isObject())
        malformed(provider);
    return root.toObject();
}

RedactedProviderMessage providerText(const QString &text, const QString &key)
{
    QString cleaned = text;
    // An empty search text matches between all characters, so replacing it would scatter the
    // placeholder through the whole message.
    if (!key.isEmpty())
        cleaned.replace(key, QStringLiteral("<redacted>"));
    return RedactedProviderMessage(cleaned);
}

// An empty optional means the reply reports no error, while an error object whose message is
// missing or not text still yields `fallback`, so the error is not lost.
std::optional<QString> errorObjectMessage(const QJsonObject &reply, const QString &fallback)
{
    const QJsonValue error = reply.value(QLatin1StringView("error"));
    if (!error.isObject())
        return std::nullopt;
    const QJsonValue message = error.toObject().value(QLatin1StringView("message"));
    return message.isString() ? message.toString() : fallback;
}

QList<QJsonObject> imageEntries(const QJsonObject &reply, int count, const ModelDescriptor &model, ProviderID provider)
{
    const QJsonValue data = reply.value(QLatin1StringView("data"));
    if (!data.isArray())
        malformed(provider);
    const QJsonArray array = data.toArray();
    // A wrong number of images rejects the whole reply: two asked for and one returned is
    // malformed, not a partial result.
    if (array.size() != count || !model.imageOptions || count > model.imageOptions->maximumImageCount)
        malformed(provider);
    QList<QJsonObject> entries;
    entries.reserve(array.size());
    for (const QJsonValue &entry : array) {
        if (!entry.isObject())
            malformed(provider);
        entries.append(entry.toObject());
    }
    return entries;
}

ProviderRequest jsonPost(const QUrl &url, QByteArray body, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    ProviderRequest request;
    request.method = QByteArrayLiteral("POST");
    request.request.setUrl(url);
    request.request.setTransferTimeout(requestTimeoutMilliseconds);
    for (const auto &[name, value] : headers)
        request.request.setRawHeader(name, value);
    request.body = std::move(body);
    return request;
}

// The worker hands the parse's exception over as part of its result, to be rethrown in the
// awaiting coroutine. It keeps its original type, by which `produce` tells a cancellation from a
// failure.
QCoro::Task<QList<GeneratedImage>> parseOffMainThread(std::function<QList<GeneratedImage>()> parse)
{
    using Outcome = std::pair<QList<GeneratedImage>, std::exception_ptr>;
    // Named, not written inside the co_await: g++ 12 destroys such a lambda twice.
    QFuture<Outcome> parsing = QtConcurrent::run(backgroundWorkPool(), [parse = std::move(parse)]() -> Outcome {
        try {
            return {parse(), nullptr};
        } catch (...) {
            return {{}, std::current_exception()};
        }
    });
    Outcome outcome = co_await parsing;
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    co_return std::move(outcome.first);
}

ModelDescriptor resolveImageModelDescriptor(const ModelDescriptor &chosen, const ImageGenerationRequest &request,
                                            ProviderID provider, const std::optional<QList<ModelDescriptor>> &catalog)
{
    if (chosen.id.providerID() != provider || modelName(chosen) != request.model)
        refuse(provider);
    // The fallback list serves only when no catalogue was passed; one that is given but empty
    // refuses the choice. The first entry with the same id and the images capability decides: if
    // it differs from the chosen model, the search stops there with a refusal.
    const QList<ModelDescriptor> entries = catalog ? *catalog : fallbackModels(provider);
    for (const ModelDescriptor &entry : entries) {
        if (entry.id != chosen.id || !entry.capabilities.contains(ModelCapability::images))
            continue;
        if (entry.capabilities == chosen.capabilities && entry.imageOptions == chosen.imageOptions)
            return entry;
        refuse(provider);
    }
    refuse(provider);
}

void validateImageRequest(const ImageGenerationRequest &request, const ModelDescriptor &model, ProviderID provider)
{
    if (model.id.providerID() != provider || modelName(model) != request.model
        || !model.capabilities.contains(ModelCapability::images) || !model.imageOptions)
        refuse(provider);
    const ImageModelOptions &options = *model.imageOptions;
    // The limit counts UTF-8 bytes, not characters, so a prompt made of "é" alone may hold 16,384
    // of them. Trimming only serves the emptiness test; surrounding white space still counts
    // towards the size.
    if (request.prompt.trimmed().isEmpty() || request.prompt.toUtf8().size() > maximumPromptBytes)
        refuse(provider);
    if (request.negative && request.negative->toUtf8().size() > maximumPromptBytes)
        refuse(provider);
    // Steps are not checked for a model without step support, unlike guidance below, which is
    // refused when the model does not take it.
    if (options.supportsSteps && (request.steps < 1 || request.steps > maximumSteps))
        refuse(provider);
    if (request.seed && (*request.seed < 0 || *request.seed > maximumSeed))
        refuse(provider);
    if (!options.supportedSizes.contains(request.size))
        refuse(provider);
    if (request.count < 1 || request.count > options.maximumImageCount)
        refuse(provider);
    if (request.referenceImages.size() > maximumReferenceImages)
        refuse(provider);
    // The sum needs its own limit: four references of 10,485,760 bytes each pass one by one but
    // add up to 41,943,040, above the 33,554,432 allowed together.
    qint64 total = 0;
    for (const ImageReference &reference : request.referenceImages)
        total += reference.data.size();
    if (total > maximumReferenceTotalBytes)
        refuse(provider);
    if (!request.referenceImages.isEmpty() && !options.supportsReferenceImages)
        refuse(provider);
    for (const ImageReference &reference : request.referenceImages) {
        const QString type = reference.mimeType.toLower();
        if ((type != u"image/jpeg" && type != u"image/png" && type != u"image/webp") || reference.data.isEmpty()
            || reference.data.size() > maximumReferenceBytes)
            refuse(provider);
    }
    // NaN compares false with both bounds and would slip past them, hence the explicit finiteness
    // test.
    if (request.guidance
        && (!options.supportsGuidance || !std::isfinite(*request.guidance) || *request.guidance < 0
            || *request.guidance > maximumGuidance))
        refuse(provider);
}

ImageSize parseImageSize(const QString &text, ProviderID provider)
{
    const QStringList pieces = text.toLower().split(u'x', Qt::SkipEmptyParts);
    if (pieces.size() != 2 || !isDecimalInteger(pieces[0]) || !isDecimalInteger(pieces[1]))
        refuse(provider);
    bool widthFits = false;
    bool heightFits = false;
    const qlonglong width = pieces[0].toLongLong(&widthFits);
    const qlonglong height = pieces[1].toLongLong(&heightFits);
    // Digits beyond 64 bits clear the fit flag and are refused. The upper bound also makes the
    // narrowing to `int` below lossless.
    if (!widthFits || !heightFits || width < minimumSide || width > maximumSide || height < minimumSide
        || height > maximumSide)
        refuse(provider);
    return {int(width), int(height)};
}

QByteArray encodeJSONObjectBody(const QJsonObject &object, ProviderID provider)
{
    if (!allFinite(object))
        refuse(provider);
    // A QJsonObject keeps its keys sorted, so the compact form is the sorted one.
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (bytes.size() > maximumBodyBytes)
        refuse(provider);
    return bytes;
}

GeneratedImage generatedImageFromRemoteURL(const QString &text, ProviderID provider)
{
    if (text.toUtf8().size() > maximumResultURLBytes)
        throw ProviderError::malformedResponse(provider);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(u"https", Qt::CaseInsensitive) != 0 || url.host().isEmpty()
        || !url.userName().isEmpty() || !url.password().isEmpty())
        throw ProviderError::malformedResponse(provider);
    GeneratedImage image;
    image.url = url;
    return image;
}

namespace {

// State of one generation, held by the producer while it runs. The handlers on the cancellation
// object and on the stream hold it weakly, so they close no ownership cycle through `cancellation`
// or `out`.
struct Shared {
    explicit Shared(AsyncStream<ImageGenerationEvent>::Continuation stream)
        : out(std::move(stream))
    {}
    AsyncStream<ImageGenerationEvent>::Continuation out;
    std::shared_ptr<ImageGenerationCancellation> cancellation;
    ImageGenerationTerminalState terminal;
    ImageGenerationTaskBox box;
    QUuid id = QUuid::createUuid();
    ProviderID provider;
};

// Runs at both exits of `produce`, even when another path has already ended the stream, so no
// handler stays registered on a cancellation object that outlives the generation.
void cleanUp(Shared &shared)
{
    if (shared.cancellation)
        shared.cancellation->removeHandler(shared.id);
    shared.box.finish();
}

// Ends the stream as cancelled from outside the producer.
void cancelFromOutside(const std::shared_ptr<Shared> &shared)
{
    // Recording comes before cancelling the task, so the outcome is already claimed when the
    // producer wakes up with a cancelled token and tries to record its own.
    if (!shared->terminal.record(ImageGenerationTerminal::cancelled))
        return;
    shared->box.cancel();
    runOnMainThread([shared] {
        shared->out.yield(ImageGenerationEvent::cancelled());
        shared->out.finish();
    });
}

QCoro::Task<> produce(std::shared_ptr<Shared> shared, ImageOperation operation, CancellationToken token)
{
    // False when the stream was ended before the producer got this far; the operation is then not
    // started.
    if (!shared->terminal.yieldIfOpen(shared->out, {ImageGenerationEvent::queued()})) {
        cleanUp(*shared);
        co_return;
    }
    std::exception_ptr error;
    QList<GeneratedImage> images;
    try {
        images = co_await operation(token);
        // An operation may return images although it was cancelled meanwhile; they are dropped and
        // the run counts as cancelled.
        if (token.isCancelled())
            throw CancelledError();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        if (shared->terminal.record(ImageGenerationTerminal::completed)) {
            shared->out.yield(ImageGenerationEvent::progress(1.0));
            shared->out.yield(ImageGenerationEvent::completed(std::move(images)));
            shared->out.finish();
        }
    } else {
        bool cancelled = false;
        try {
            std::rethrow_exception(error);
        } catch (const CancelledError &) {
            cancelled = true;
        } catch (const ProviderError &providerError) {
            // A cancellation reported as ProviderError counts only if it names this provider; one
            // from another provider is a failure and goes through `mapProviderError`.
            cancelled = providerError.errorCase() == ProviderError::Case::cancellation
                        && providerError.provider() == shared->provider;
        } catch (...) {
        }
        if (cancelled) {
            if (shared->terminal.record(ImageGenerationTerminal::cancelled)) {
                shared->out.yield(ImageGenerationEvent::cancelled());
                shared->out.finish();
            }
        } else if (shared->terminal.record(ImageGenerationTerminal::failed)) {
            shared->out.fail(mapProviderError(error, shared->provider));
        }
    }
    cleanUp(*shared);
}

} // namespace

void imageGenerationStream(AsyncStream<ImageGenerationEvent>::Continuation out,
                           std::shared_ptr<ImageGenerationCancellation> cancellation, ImageOperation operation,
                           ProviderID provider)
{
    auto shared = std::make_shared<Shared>(std::move(out));
    shared->cancellation = cancellation;
    shared->provider = provider;
    if (cancellation) {
        const std::weak_ptr<Shared> weak = shared;
        cancellation->addHandler(shared->id, [weak] {
            if (const auto locked = weak.lock())
                cancelFromOutside(locked);
        });
    }
    const TaskHandle producer = TaskHandle::start(
        [shared, operation](CancellationToken token) { return produce(shared, operation, std::move(token)); });
    shared->box.attach(producer);
    const std::weak_ptr<Shared> weak = shared;
    shared->out.setOnTermination([weak](StreamTermination) {
        const auto locked = weak.lock();
        if (!locked)
            return;
        if (locked->cancellation)
            locked->cancellation->removeHandler(locked->id);
        // If an ending is already recorded, there is no task left to cancel on the consumer's
        // behalf. No event is yielded here, as nobody is listening.
        if (locked->terminal.record(ImageGenerationTerminal::consumerTerminated))
            locked->box.cancel();
    });
}

AsyncStream<ImageGenerationEvent> imageGeneration(std::shared_ptr<ImageGenerationCancellation> cancellation,
                                                  ImageOperation operation, ProviderID provider)
{
    auto [stream, out] = AsyncStream<ImageGenerationEvent>::make();
    imageGenerationStream(out, std::move(cancellation), std::move(operation), provider);
    // A structured binding is not moved from implicitly on return, so the move has to be spelled
    // out.
    return std::move(stream);
}

QList<ModelDescriptor> curatedImageModels(ProviderID provider)
{
    QList<ModelDescriptor> models;
    for (ModelDescriptor &model : curatedModels(provider)) {
        if (model.capabilities.contains(ModelCapability::images))
            models.append(std::move(model));
    }
    return models;
}

} // namespace tessary::ImageAdapterHelpers
