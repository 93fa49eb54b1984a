/*
 * Searches the Hub for image models and keeps those that its own inference service runs live. A
 * query is trimmed, measured and encoded into a listing URL, the transport fetches the body, and a
 * static parser turns it into models. The URL already asks for the right provider and task, yet
 * each entry is checked again here, so the result does not rest on the service's filtering. A body
 * of the wrong shape fails the whole search, whereas an entry that merely does not qualify is
 * dropped. The client shares only its constant configuration between calls.
 */
#include "HuggingFaceInferenceModelSearchClient.h"

#include "HubGatedValue.h"
#include "HuggingFaceHubSearchError.h"
#include "JsonCoding.h"
#include "OpenAIStyleChatEngine.h"
#include "RuntimeIdentifiers.h"
#include "licenseFromTags.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// One provider's offer for a model. Each member stays empty when the reply leaves it out, which is
// judged differently by member: a missing task is accepted later, a missing provider or status is
// not.
struct InferenceProviderMapping {
    std::optional<QString> provider;
    std::optional<QString> status;
    std::optional<QString> task;
};

// An optional text member: absent (or null) is none; another type is none for a member of the
// entry, unreadable (nullopt in `readable`) for a mapping.
std::optional<QString> textMember(const QJsonObject &object, QLatin1StringView key, bool *readable = nullptr)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        return value.toString();
    if (readable && !value.isUndefined() && !value.isNull())
        *readable = false;
    return std::nullopt;
}

std::optional<std::int64_t> wholeMember(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound lies just below the largest 64-bit integer, about 9.22e18, so the cast that
    // follows cannot overflow. A count of 12.5 or 1e19 yields none instead of being rounded or
    // cut.
    if (!std::isfinite(number) || number != std::trunc(number) || std::abs(number) > 9.0e18)
        return std::nullopt;
    return std::int64_t(number);
}

std::optional<InferenceProviderMapping> mappingOf(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    bool readable = true;
    // The three reads share one flag, so a single member of a wrong type, such as a numeric
    // status, discards the whole mapping. Null or absent members leave the flag alone.
    InferenceProviderMapping mapping{textMember(object, "provider"_L1, &readable),
                                     textMember(object, "status"_L1, &readable),
                                     textMember(object, "task"_L1, &readable)};
    if (!readable)
        return std::nullopt;
    return mapping;
}

// The array form first; the object form (members named by provider) when that is missing or
// unreadable; else none.
QList<InferenceProviderMapping> mappingsOf(const QJsonValue &value)
{
    if (value.isArray()) {
        QList<InferenceProviderMapping> mappings;
        bool readable = true;
        for (const QJsonValue &entry : value.toArray()) {
            const std::optional<InferenceProviderMapping> mapping = mappingOf(entry);
            if (!mapping) {
                // One unreadable entry rejects the array as a whole, including the mappings
                // already read. As an array is not an object, the branch below is then passed over
                // and the result is empty.
                readable = false;
                break;
            }
            mappings.append(*mapping);
        }
        if (readable)
            return mappings;
    }
    if (value.isObject()) {
        QList<InferenceProviderMapping> mappings;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            std::optional<InferenceProviderMapping> mapping = mappingOf(it.value());
            if (!mapping)
                return {};
            // The member name stands in only when the mapping names no provider itself. For
            // example, "hf-inference": {"status": "live"} gets the provider "hf-inference", while
            // an explicit provider inside the object wins over the name.
            if (!mapping->provider)
                mapping->provider = it.key();
            mappings.append(*mapping);
        }
        return mappings;
    }
    return {};
}

bool servedLive(const QList<InferenceProviderMapping> &mappings)
{
    // All conditions must hold within the same mapping: a live entry of another provider next to a
    // stopped "hf-inference" entry does not count. With no mappings the answer is false, so a
    // model without readable mappings is dropped.
    return std::any_of(mappings.begin(), mappings.end(), [](const InferenceProviderMapping &mapping) {
        return mapping.provider == u"hf-inference"_s && mapping.status == u"live"_s
               && (!mapping.task || *mapping.task == u"text-to-image"_s);
    });
}

std::optional<HuggingFaceInferenceImageModel> liveModelOf(const QJsonObject &entry, const QString &id)
{
    if (textMember(entry, "pipeline_tag"_L1) != u"text-to-image"_s)
        return std::nullopt;
    // Only a literal true excludes the entry; an absent or otherwise typed member lets it through.
    if (entry.value("private"_L1) == QJsonValue(true))
        return std::nullopt;
    if (!isValidHuggingFaceRepositoryID(id) || !servedLive(mappingsOf(entry.value("inferenceProviderMapping"_L1))))
        return std::nullopt;
    HuggingFaceInferenceImageModel model;
    model.repositoryID = id;
    // A missing, fractional or negative count becomes 0, so odd statistics never cost a model its
    // place.
    model.downloads = std::max<std::int64_t>(wholeMember(entry, "downloads"_L1).value_or(0), 0);
    model.likes = std::max<std::int64_t>(wholeMember(entry, "likes"_L1).value_or(0), 0);
    const QJsonValue tags = entry.value("tags"_L1);
    if (tags.isArray()) {
        QStringList texts;
        // The license is taken only from a list made up wholly of texts. A single other element
        // leaves it unset, but the model is still kept.
        bool allTexts = true;
        for (const QJsonValue &tag : tags.toArray()) {
            allTexts = allTexts && tag.isString();
            texts.append(tag.toString());
        }
        if (allTexts)
            model.license = licenseFromTags(texts);
    }
    // The member may be a boolean or a text, and both forms are judged by the same helper. With
    // any other type the model keeps its default of not gated.
    const QJsonValue gated = entry.value("gated"_L1);
    if (gated.isBool())
        model.isGated = HubGatedValue(gated.toBool()).isGated();
    else if (gated.isString())
        model.isGated = HubGatedValue(gated.toString()).isGated();
    return model;
}

bool longerThan(const QString &text, qsizetype limit)
{
    // A grapheme takes at least one UTF-16 unit, so a text within the limit in units cannot exceed
    // it in characters, and the costlier walk is skipped. With a limit of 100, sixty emoji of two
    // units each make 120 units, enter the loop, count as 60 and pass.
    if (text.size() <= limit)
        return false;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    while (boundaries.toNextBoundary() != -1) {
        if (++characters > limit)
            return true;
    }
    return false;
}

// Every character outside the unreserved set is percent-encoded, so the query arrives as typed.
QString inferenceQueryItem(const char *name, const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(name))) + u'='
           + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

using InferenceSearchConfiguration = HuggingFaceInferenceModelSearchClient::Configuration;

QUrl inferenceSearchURL(const InferenceSearchConfiguration &config, const QString &query)
{
    // Trimming comes before measuring, so surrounding spaces do not count towards the limit. A
    // query of spaces alone adds no search item and lists the most downloaded models.
    const QString trimmed = query.trimmed();
    if (longerThan(trimmed, HuggingFaceInferenceModelSearchClient::longestQuery))
        throw HuggingFaceHubSearchError::queryTooLong();
    QStringList items{
        inferenceQueryItem("inference_provider", u"hf-inference"_s),
        inferenceQueryItem("pipeline_tag", u"text-to-image"_s),
        inferenceQueryItem("sort", u"downloads"_s),
        inferenceQueryItem("direction", u"-1"_s),
        inferenceQueryItem("limit", QString::number(HuggingFaceInferenceModelSearchClient::resultLimit)),
    };
    for (const char *expanded :
         {"pipeline_tag", "downloads", "likes", "tags", "gated", "private", "inferenceProviderMapping"})
        items.append(inferenceQueryItem("expand[]", QString::fromLatin1(expanded)));
    if (!trimmed.isEmpty())
        items.append(inferenceQueryItem("search", trimmed));
    QUrl url = OpenAIStyleChatEngine::appendingPath(config.origin, u"api/models"_s);
    // The items are encoded already, so "a&b" arrives here as "a%26b" and only the joining
    // ampersands separate items. Strict mode takes the text as it stands and makes the URL invalid
    // if it is not well formed, which the next check turns into an error.
    url.setQuery(items.join(u'&'), QUrl::StrictMode);
    if (!url.isValid())
        throw HuggingFaceHubSearchError::malformedResponse();
    return url;
}

// A free coroutine that holds its own share of the configuration, so the search can finish after
// the client is gone. The URL is built inside it, which means that a query that is too long throws
// before anything is sent and reaches the caller through the awaited task.
QCoro::Task<QList<HuggingFaceInferenceImageModel>>
runInferenceSearch(std::shared_ptr<const InferenceSearchConfiguration> config, QString query,
                   CancellationToken cancellation)
{
    ProviderRequest request;
    request.method = QByteArrayLiteral("GET");
    request.request.setUrl(inferenceSearchURL(*config, query));
    request.request.setTransferTimeout(int(config->requestTimeout.count()));
    request.request.setRawHeader("Accept", "application/json");
    const ResponsePolicy policy{ProviderID::huggingFace, config->origin,
                                HuggingFaceInferenceModelSearchClient::maximumResponseBytes, false};
    const ProviderDataResponse response = co_await config->transport->data(std::move(request), policy, cancellation);
    co_return HuggingFaceInferenceModelSearchClient::liveModels(response.body);
}

} // namespace

HuggingFaceInferenceModelSearchClient::HuggingFaceInferenceModelSearchClient(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QUrl HuggingFaceInferenceModelSearchClient::makeRequest(const QString &query) const
{
    return inferenceSearchURL(*m_configuration, query);
}

QCoro::Task<QList<HuggingFaceInferenceImageModel>>
HuggingFaceInferenceModelSearchClient::search(QString query, CancellationToken cancellation)
{
    return runInferenceSearch(m_configuration, std::move(query), std::move(cancellation));
}

QList<HuggingFaceInferenceImageModel> HuggingFaceInferenceModelSearchClient::liveModels(QByteArrayView body)
{
    QJsonValue root;
    try {
        root = json::parseJson(body);
    } catch (const std::exception &) {
        throw HuggingFaceHubSearchError::malformedResponse();
    }
    if (!root.isArray())
        throw HuggingFaceHubSearchError::malformedResponse();
    const QJsonArray entries = root.toArray();
    // Every entry needs its text "id", even past the ones kept.
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject() || !entry.toObject().value("id"_L1).isString())
            throw HuggingFaceHubSearchError::malformedResponse();
    }
    QList<HuggingFaceInferenceImageModel> models;
    for (const QJsonValue &entry : entries) {
        // Counts the models kept, not the entries read, so entries that were dropped do not use up
        // the limit.
        if (models.size() == resultLimit)
            break;
        const QJsonObject object = entry.toObject();
        if (std::optional<HuggingFaceInferenceImageModel> model = liveModelOf(object, object.value("id"_L1).toString()))
            models.append(std::move(*model));
    }
    return models;
}

} // namespace tessary
