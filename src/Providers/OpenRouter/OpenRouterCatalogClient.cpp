/*
 * Downloads OpenRouter's text and image model lists, parses them on a worker thread and turns them
 * into descriptors or catalogue entries. The public reading methods only start free coroutines
 * that hold the shared configuration by value, so a running read does not need the client to stay
 * alive. Both lists go through the same GET coroutine and then the same off-thread reading step.
 * The combined read and the single-model lookup also replace the shared image cache, while a plain
 * image catalogue read leaves it as it was.
 */
#include "OpenRouterCatalogClient.h"

#include "BackgroundWorkPool.h"
#include "JsonCodingError.h"
#include "OpenAIStyleChatEngine.h"
#include "OpenRouterTextModelsResponse.h"
#include "ProviderError.h"
#include "mapProviderError.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace tessary {

const QUrl &openRouterOrigin()
{
    static const QUrl origin(QStringLiteral("https://openrouter.ai"));
    return origin;
}

const QList<QPair<QByteArray, QByteArray>> &openRouterAttributionHeaders()
{
    static const QList<QPair<QByteArray, QByteArray>> headers{
        {QByteArrayLiteral("HTTP-Referer"), QByteArrayLiteral("https://www.vandrel.com/tessary/")},
        {QByteArrayLiteral("X-OpenRouter-Title"), QByteArrayLiteral("Tessary")},
    };
    return headers;
}

namespace {

using Configuration = OpenRouterCatalogClient::Configuration;
using SharedConfiguration = std::shared_ptr<const Configuration>;

// A catalogue is megabytes of JSON: it is read on a worker thread, never on the main one.
template <class T>
QCoro::Task<T> readOpenRouterCatalogOffMainThread(T (*read)(QByteArrayView), QByteArray body)
{
    using Outcome = std::pair<std::optional<T>, std::exception_ptr>;
    // Named, not written inside the co_await: g++ 12 destroys such a lambda twice.
    QFuture<Outcome> reading = QtConcurrent::run(backgroundWorkPool(), [read, body]() -> Outcome {
        // The exception is caught here and carried back as a value. Left to Qt Concurrent, one
        // whose type does not derive from QException would reach the awaiting coroutine as
        // QUnhandledException, and handlers for the real type would miss it.
        try {
            return {read(body), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
    Outcome outcome = co_await reading;
    // Exactly one half of the pair is set, so the optional may be dereferenced only after this
    // check has passed.
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    co_return std::move(*outcome.first);
}

// Parameters are taken by value because a coroutine outlives the full expression that called it; a
// reference to a caller's temporary would dangle after the first suspension. The same holds for
// the coroutines below.
QCoro::Task<QByteArray> fetchOpenRouterCatalog(SharedConfiguration config, QString path, QString key, qint64 limit,
                                               CancellationToken cancellation)
{
    try {
        ProviderRequest request;
        request.method = QByteArrayLiteral("GET");
        request.request.setUrl(OpenAIStyleChatEngine::appendingPath(config->origin, path));
        // Qt takes this as an int of milliseconds, so the default arrives as 60000. Zero would
        // turn the time-out off.
        request.request.setTransferTimeout(int(config->requestTimeout.count()));
        request.request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
        request.request.setRawHeader("Accept", "application/json");
        for (const auto &[name, value] : openRouterAttributionHeaders())
            request.request.setRawHeader(name, value);
        // The byte limit differs by catalogue: 16'777'216 is 16 MiB for text and 8'388'608 is 8
        // MiB for images. It travels with the origin in the policy, so the transport gets both for
        // this one request.
        const ResponsePolicy policy{ProviderID::openRouter, config->origin, limit, false};
        ProviderDataResponse response = co_await config->transport->data(std::move(request), policy, cancellation);
        co_return std::move(response.body);
    } catch (...) {
        throw mapProviderError(std::current_exception(), ProviderID::openRouter);
    }
}

QCoro::Task<QList<ModelDescriptor>> readOpenRouterTextModels(SharedConfiguration config, QString key,
                                                             CancellationToken cancellation)
{
    const QByteArray body = co_await fetchOpenRouterCatalog(
        config, QStringLiteral("api/v1/models"), key, OpenRouterCatalogClient::maximumTextCatalogBytes, cancellation);
    QList<ModelDescriptor> models =
        co_await readOpenRouterCatalogOffMainThread(&OpenRouterCatalogClient::textModelDescriptors, body);
    co_return models;
}

QCoro::Task<QList<OpenRouterImageCatalogModel>>
readOpenRouterImageCatalog(SharedConfiguration config, std::optional<QString> key, CancellationToken cancellation)
{
    // A given key skips the credential source altogether. That is how the combined read asks the
    // source once for its two requests.
    if (!key) {
        // The source's own failure passes as it is.
        key = co_await resolveProviderCredential(config->credential);
        if (!key)
            throw ProviderError::authentication(ProviderID::openRouter);
    }
    const QByteArray body =
        co_await fetchOpenRouterCatalog(config, QStringLiteral("api/v1/images/models"), *key,
                                        OpenRouterCatalogClient::maximumImageCatalogBytes, cancellation);
    QList<OpenRouterImageCatalogModel> models =
        co_await readOpenRouterCatalogOffMainThread(&OpenRouterCatalogClient::usableImageModels, body);
    co_return models;
}

// Gives one descriptor per entry in catalogue order; the entries were already filtered when the
// body was read.
QList<ModelDescriptor> openRouterImageDescriptors(const QList<OpenRouterImageCatalogModel> &models)
{
    QList<ModelDescriptor> descriptors;
    descriptors.reserve(models.size());
    for (const OpenRouterImageCatalogModel &model : models)
        descriptors.append(model.descriptor());
    return descriptors;
}

// The key becomes an engaged optional in the call below, so the credential source is not asked
// here, even for an empty key.
QCoro::Task<QList<ModelDescriptor>> readOpenRouterImageModels(SharedConfiguration config, QString key,
                                                              CancellationToken cancellation)
{
    const QList<OpenRouterImageCatalogModel> models =
        co_await readOpenRouterImageCatalog(config, std::move(key), cancellation);
    // Reached only after the download and the parse have both succeeded, so a failed read leaves
    // the earlier cache content in place. A successful read with no usable model does empty the
    // cache.
    config->cache->replaceImageModels(models);
    co_return openRouterImageDescriptors(models);
}

QCoro::Task<QList<ModelDescriptor>> readOpenRouterModels(SharedConfiguration config, CancellationToken cancellation)
{
    const std::optional<QString> key = co_await resolveProviderCredential(config->credential);
    if (!key)
        throw ProviderError::authentication(ProviderID::openRouter);

    // A failure is stored instead of thrown so that the image read still runs. The second read
    // also could not be awaited from inside the handler, since co_await is not allowed there.
    std::exception_ptr textFailure;
    QList<ModelDescriptor> models;
    try {
        models = co_await readOpenRouterTextModels(config, *key, cancellation);
    } catch (...) {
        textFailure = std::current_exception();
    }
    // A cancelled text read lands in the handler above like any other failure. Without this check
    // the image request would still be started, and the cancellation could be reported as
    // something else.
    if (cancellation.isCancelled())
        throw ProviderError::cancellation(ProviderID::openRouter);

    std::exception_ptr imageFailure;
    try {
        // The awaited list is complete before anything is appended, so a failing image read leaves
        // the text models untouched.
        models.append(co_await readOpenRouterImageModels(config, *key, cancellation));
    } catch (...) {
        imageFailure = std::current_exception();
    }
    // Cancellation wins here even if text models have already been read; no partial list is
    // returned.
    if (cancellation.isCancelled())
        throw ProviderError::cancellation(ProviderID::openRouter);

    // For example, a failed text read and three image models return those three, and the text
    // failure is dropped. An empty but successful text list with a failed image read goes on to
    // throw the image failure.
    if (!models.isEmpty())
        co_return models;
    // Failures of the GET were mapped where they arose, but those of the parsing step were not, so
    // the mapping is applied here to cover both.
    if (textFailure)
        throw mapProviderError(textFailure, ProviderID::openRouter);
    if (imageFailure)
        throw mapProviderError(imageFailure, ProviderID::openRouter);
    throw ProviderError::malformedResponse(ProviderID::openRouter);
}

QCoro::Task<OpenRouterImageCatalogModel> findOpenRouterImageModel(SharedConfiguration config, QString id,
                                                                  CancellationToken cancellation)
{
    // A hit sends no request and does not touch the credential source.
    if (std::optional<OpenRouterImageCatalogModel> cached = config->cache->imageModel(id))
        co_return std::move(*cached);
    const QList<OpenRouterImageCatalogModel> models =
        co_await readOpenRouterImageCatalog(config, std::nullopt, cancellation);
    // The cache is filled before the search, so the other models of this read are found next time
    // even when this id is missing. A missing id causes a fresh catalogue read on each call.
    config->cache->replaceImageModels(models);
    for (const OpenRouterImageCatalogModel &model : models) {
        // The first match wins, which is also the entry the cache keeps when an id occurs twice.
        if (model.id == id)
            co_return OpenRouterImageCatalogModel(model);
    }
    throw ProviderError::invalidRequest(
        ProviderID::openRouter,
        RedactedProviderMessage(QStringLiteral("The selected image model is no longer available")));
}

} // namespace

// The configuration is frozen as const on construction. Client copies and running coroutines can
// therefore share it without a lock around its fields.
OpenRouterCatalogClient::OpenRouterCatalogClient(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

// Deliberately not a coroutine: it returns the task of a free function, so no coroutine frame
// holds a pointer to this client. Adding a co_await here would tie the read to the client's
// lifetime.
QCoro::Task<QList<ModelDescriptor>> OpenRouterCatalogClient::models(CancellationToken cancellation) const
{
    return readOpenRouterModels(m_configuration, std::move(cancellation));
}

QCoro::Task<QList<ModelDescriptor>> OpenRouterCatalogClient::textModels(QString key,
                                                                        CancellationToken cancellation) const
{
    return readOpenRouterTextModels(m_configuration, std::move(key), std::move(cancellation));
}

QCoro::Task<QList<OpenRouterImageCatalogModel>>
OpenRouterCatalogClient::imageCatalog(std::optional<QString> key, CancellationToken cancellation) const
{
    return readOpenRouterImageCatalog(m_configuration, std::move(key), std::move(cancellation));
}

QCoro::Task<QList<ModelDescriptor>> OpenRouterCatalogClient::imageModels(QString key,
                                                                         CancellationToken cancellation) const
{
    return readOpenRouterImageModels(m_configuration, std::move(key), std::move(cancellation));
}

QCoro::Task<OpenRouterImageCatalogModel> OpenRouterCatalogClient::imageModel(QString id,
                                                                             CancellationToken cancellation) const
{
    return findOpenRouterImageModel(m_configuration, std::move(id), std::move(cancellation));
}

QCoro::Task<QByteArray> OpenRouterCatalogClient::fetch(QString path, QString key, qint64 limit,
                                                       CancellationToken cancellation) const
{
    return fetchOpenRouterCatalog(m_configuration, std::move(path), std::move(key), limit, std::move(cancellation));
}

QList<ModelDescriptor> OpenRouterCatalogClient::textModelDescriptors(QByteArrayView body)
{
    OpenRouterTextModelsResponse response;
    try {
        response = OpenRouterTextModelsResponse::decode(body);
    } catch (const json::JsonCodingError &) {
        // Only decoding errors are translated; an exception of another type leaves unchanged.
        throw ProviderError::malformedResponse(ProviderID::openRouter);
    }
    QList<ModelDescriptor> descriptors;
    descriptors.reserve(response.data.size());
    for (const OpenRouterTextModelsResponse::Model &model : std::as_const(response.data)) {
        // Entries without a descriptor are skipped silently, so the result can be shorter than the
        // catalogue, or empty, without counting as a failure.
        if (std::optional<ModelDescriptor> descriptor = model.descriptor())
            descriptors.append(std::move(*descriptor));
    }
    return descriptors;
}

QList<OpenRouterImageCatalogModel> OpenRouterCatalogClient::usableImageModels(QByteArrayView body)
{
    OpenRouterImageModelsResponse response;
    try {
        response = OpenRouterImageModelsResponse::decode(body);
    } catch (const json::JsonCodingError &) {
        throw ProviderError::malformedResponse(ProviderID::openRouter);
    }
    QList<OpenRouterImageCatalogModel> usable;
    for (OpenRouterImageCatalogModel &model : response.data) {
        // An entry needs an id, a name and "image" among its outputs, and its id must not contain
        // "vector" in any letter case: "maker/Vector-2" is dropped even if it lists "image".
        // Dropped entries never reach the cache, so a lookup by id cannot find them either.
        if (model.id.isEmpty() || model.name.isEmpty()
            || !model.architecture.outputModalities.contains(QStringLiteral("image"))
            || model.id.contains(QStringLiteral("vector"), Qt::CaseInsensitive))
            continue;
        // Moving out of the response is fine because it is local and each entry is visited once;
        // this is why the loop variable is not const.
        usable.append(std::move(model));
    }
    return usable;
}

} // namespace tessary
