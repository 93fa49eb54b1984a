/*
 * Searches Runware's public models and supplies the provider catalogue with curated and adopted
 * ones. A search checks the query and key, sends one task, then parses the reply with the same
 * task UUID and key. Bad input and unreadable results throw RunwareModelSearchError, while errors
 * Runware reports become ProviderError. The catalogue adapter searches through the
 * RunwareModelSearching interface but takes its adopted models from the store.
 */
#include "RunwareModelSearch.h"

#include "CuratedModelCatalog.h"
#include "JsonCoding.h"
#include "JsonWriter.h"
#include "ProviderDescriptor.h"
#include "ProviderError.h"
#include "UnicodeText.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Being noreturn, it lets the code after a check rely on that check, as parseResponse does before
// toObject() and first().
[[noreturn]] void unreadableResults()
{
    throw RunwareModelSearchError(RunwareModelSearchError::Case::malformedResponse);
}

// A free coroutine taking its arguments by value: its frame shares ownership of the configuration,
// so a search under way outlives the client that started it. Both input checks come before the
// request is built, and their exceptions reach the caller on awaiting the task.
QCoro::Task<QList<RunwareSearchModel>> runSearch(std::shared_ptr<const RunwareModelSearchClient::Configuration> config,
                                                 QString query, QString key, CancellationToken cancellation)
{
    const QString validated = validatedRunwareSearchQuery(query);
    const QString trimmedKey = key.trimmed();
    if (trimmedKey.isEmpty())
        throw RunwareModelSearchError(RunwareModelSearchError::Case::missingCredential);
    // Held in a variable because the reply is matched against the very UUID that was sent.
    const QUuid taskUUID = config->taskID ? config->taskID() : QUuid::createUuid();
    ProviderRequest request = RunwareTaskWire::taskRequest(
        config->apiOrigin, RunwareTaskWire::taskArray(RunwareModelSearchClient::searchTask(validated, taskUUID)),
        trimmedKey, RunwareModelSearchClient::requestTimeoutMilliseconds);
    request.request.setRawHeader("Accept", "application/json");
    const ResponsePolicy policy{ProviderID::runware, config->apiOrigin, RunwareModelSearchClient::maximumReplyBytes,
                                false};
    const ProviderDataResponse response =
        co_await config->transport->data(std::move(request), policy, std::move(cancellation));
    co_return RunwareModelSearchClient::parseResponse(response.body, taskUUID, trimmedKey);
}

} // namespace

QString RunwareModelSearchError::message() const
{
    switch (m_case) {
    case Case::queryTooLong:
        return u"Keep the Runware search under 100 characters."_s;
    case Case::missingCredential:
        return u"Save a Runware API key before searching models."_s;
    case Case::malformedResponse:
        return u"Runware returned model results that could not be read."_s;
    case Case::emptyQuery:
        return u"Enter a search term such as flux, seedream, or an AIR id."_s;
    }
    return {};
}

QString validatedRunwareSearchQuery(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw RunwareModelSearchError(RunwareModelSearchError::Case::emptyQuery);
    // Counts grapheme clusters, so a letter plus a combining accent uses one place. Exactly 100
    // passes and 101 throws.
    if (unicodetext::graphemeCount(trimmed, 100) > 100)
        throw RunwareModelSearchError(RunwareModelSearchError::Case::queryTooLong);
    return trimmed;
}

RunwareModelSearchClient::RunwareModelSearchClient(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QCoro::Task<QList<RunwareSearchModel>> RunwareModelSearchClient::search(QString query, QString key,
                                                                        CancellationToken cancellation)
{
    return runSearch(m_configuration, std::move(query), std::move(key), std::move(cancellation));
}

QByteArray RunwareModelSearchClient::searchTask(const QString &query, const QUuid &taskUUID)
{
    json::JsonWriter w;
    w.beginObject();
    w.key("taskType");
    w.string(u"modelSearch"_s);
    w.key("taskUUID");
    w.string(RunwareTaskWire::taskIDText(taskUUID));
    w.key("search");
    w.string(query);
    w.key("category");
    w.string(u"checkpoint"_s);
    w.key("visibility");
    w.string(u"public"_s);
    // parseResponse caps its list with the same constant. The offset stays 0, so a search covers
    // the first page alone.
    w.key("limit");
    w.number(std::int64_t(maximumResults));
    w.key("offset");
    w.number(std::int64_t(0));
    w.key("sort");
    w.string(u"popularity"_s);
    w.endObject();
    return w.take();
}

QList<RunwareSearchModel> RunwareModelSearchClient::parseResponse(QByteArrayView body, const QUuid &taskUUID,
                                                                  const QString &key)
{
    const QJsonValue root = json::parseJson(body);
    if (!root.isObject())
        unreadableResults();
    const QJsonObject reply = root.toObject();
    const QList<QJsonObject> errors = RunwareTaskWire::objectsIn(reply, "errors"_L1);
    // Errors are read before data, so a reply holding both throws. The key goes along for
    // redaction because the message is outside text.
    if (!errors.isEmpty()) {
        const QJsonValue message = errors.first().value("message"_L1);
        throw ProviderError::providerMessage(
            ProviderID::runware,
            RedactedProviderMessage(message.isString() ? message.toString() : u"Runware model search failed"_s,
                                    QStringList{key}));
    }
    const QList<QJsonObject> data = RunwareTaskWire::objectsIn(reply, "data"_L1);
    if (data.isEmpty())
        unreadableResults();
    // Takes the first entry matching by UUID or by task type, else the first entry of all. The
    // empty check above is what makes data.first() valid.
    const auto chosen = std::find_if(data.begin(), data.end(), [&](const QJsonObject &entry) {
        return RunwareTaskWire::namesTask(entry.value("taskUUID"_L1), taskUUID)
               || entry.value("taskType"_L1) == QJsonValue(u"modelSearch"_s);
    });
    const QJsonObject &entry = chosen == data.end() ? data.first() : *chosen;
    const QJsonValue results = entry.value("results"_L1);
    if (!results.isArray())
        unreadableResults();
    QList<RunwareSearchModel> models;
    for (const QJsonValue &result : results.toArray()) {
        if (!result.isObject())
            unreadableResults();
        // Continuing instead of breaking keeps checking the rest, so a non-object at position 30
        // still rejects the whole reply. The cap counts accepted models: if 2 of the first 25
        // entries lack a valid AIR id, later ones can fill their places.
        if (models.size() == maximumResults)
            continue;
        if (std::optional<RunwareSearchModel> model = RunwareSearchModel::fromSearchResult(result.toObject()))
            models.append(std::move(*model));
    }
    return models;
}

RunwareCatalogAdapter::RunwareCatalogAdapter(ProviderCredentialSource credential,
                                             std::shared_ptr<RunwareModelSearching> searcher,
                                             std::shared_ptr<RunwareDiscoveredModelStore> store)
    : ProviderAdapter(tessary::descriptor(ProviderID::runware))
    , m_credential(std::move(credential))
    , m_searcher(std::move(searcher))
    , m_store(std::move(store))
{}

QCoro::Task<QList<ModelDescriptor>> RunwareCatalogAdapter::discoverModels(CancellationToken cancellation)
{
    const std::optional<QString> key = co_await resolveProviderCredential(m_credential);
    if (!key)
        throw ProviderError::authentication(ProviderID::runware);
    // The store is read after this returns, so the list reflects its contents at that point.
    co_await m_searcher->search(u"flux"_s, *key, cancellation);
    co_return mergeRunwareModels(curatedModels(ProviderID::runware), m_store->descriptors());
}

QList<ModelDescriptor> RunwareCatalogAdapter::fallbackModels() const
{
    // Needs no key and runs no search. The namespace qualifier is required, since the plain name
    // would find this member function.
    return mergeRunwareModels(tessary::fallbackModels(ProviderID::runware), m_store->descriptors());
}

} // namespace tessary
