/*
 * Builds the Hub listing URL for a typed query, sends it through the transport and filters the
 * reply down to runnable models. The query is trimmed, measured and encoded before any request
 * goes out, and the reply passes through HubModel twice: once to decode the whole list, once per
 * entry to test it. URL building and reply filtering can also be called on their own, without a
 * transport.
 */
#include "HuggingFaceHubSearchClient.h"

#include "HubModel.h"
#include "HuggingFaceHubSearchError.h"
#include "JsonCodingError.h"
#include "OpenAIStyleChatEngine.h"

#include <QTextBoundaryFinder>

#include <utility>

namespace tessary {

const QUrl &huggingFaceHubOrigin()
{
    // A function-local static is initialised once, even with several threads, and the returned
    // reference stays valid for later callers.
    static const QUrl origin(QStringLiteral("https://huggingface.co"));
    return origin;
}

namespace {

// Counts user-perceived characters up to `limit + 1`, which is all the check needs.
bool hasMoreCharactersThan(const QString &text, qsizetype limit)
{
    // A character takes at least one UTF-16 unit, so a text of at most limit units cannot exceed
    // it and needs no boundary search.
    if (text.size() <= limit)
        return false;
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    // The finder starts at position 0, so each step ends one character. With a limit of 100 the
    // loop stops at the 101st, however long the text is.
    while (boundaries.toNextBoundary() != -1) {
        if (++characters > limit)
            return true;
    }
    return false;
}

// Every character outside the unreserved set is percent-encoded, "+", "&" and "=" included,
// so the query reaches the Hub as typed.
QString hubQueryItem(const char *name, const QString &value)
{
    // For example, the value "a+b & c" becomes "a%2Bb%20%26%20c", and the name "expand[]" becomes
    // "expand%5B%5D".
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(name))) + QLatin1Char('=')
           + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

using HubSearchConfiguration = HuggingFaceHubSearchClient::Configuration;

QUrl hubSearchURL(const HubSearchConfiguration &config, const QString &query)
{
    const QString trimmed = query.trimmed();
    if (hasMoreCharactersThan(trimmed, HuggingFaceHubSearchClient::longestQuery))
        throw HuggingFaceHubSearchError::queryTooLong();

    QStringList items{
        hubQueryItem("pipeline_tag", QStringLiteral("text-to-image")),
        hubQueryItem("filter", QStringLiteral("mflux")),
        hubQueryItem("sort", QStringLiteral("downloads")),
        hubQueryItem("direction", QStringLiteral("-1")),
        hubQueryItem("limit", QString::number(HuggingFaceHubSearchClient::resultLimit)),
    };
    for (const char *expanded : {"pipeline_tag", "downloads", "likes", "tags", "gated", "private"})
        items.append(hubQueryItem("expand[]", QString::fromLatin1(expanded)));
    // A blank query leaves the item out, which lists the matching models by downloads without a
    // search term.
    if (!trimmed.isEmpty())
        items.append(hubQueryItem("search", trimmed));

    QUrl url = OpenAIStyleChatEngine::appendingPath(config.origin, QStringLiteral("api/models"));
    url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    if (!url.isValid())
        throw HuggingFaceHubSearchError::malformedResponse();
    return url;
}

// As a coroutine it delivers a too long query through the task, when awaited, whereas makeRequest
// throws it directly. The shared configuration keeps the transport alive across the wait.
QCoro::Task<QList<HuggingFaceHubImageModel>> runHubSearch(std::shared_ptr<const HubSearchConfiguration> config,
                                                          QString query, CancellationToken cancellation)
{
    // Checked before anything is sent.
    ProviderRequest request;
    request.method = QByteArrayLiteral("GET");
    request.request.setUrl(hubSearchURL(*config, query));
    request.request.setTransferTimeout(int(config->requestTimeout.count()));
    request.request.setRawHeader("Accept", "application/json");
    const ResponsePolicy policy{ProviderID::huggingFace, config->origin,
                                HuggingFaceHubSearchClient::maximumResponseBytes, false};
    const ProviderDataResponse response = co_await config->transport->data(std::move(request), policy, cancellation);
    co_return HuggingFaceHubSearchClient::runnableModels(response.body);
}

} // namespace

HuggingFaceHubSearchClient::HuggingFaceHubSearchClient(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QUrl HuggingFaceHubSearchClient::makeRequest(const QString &query) const
{
    return hubSearchURL(*m_configuration, query);
}

QCoro::Task<QList<HuggingFaceHubImageModel>> HuggingFaceHubSearchClient::search(QString query,
                                                                                CancellationToken cancellation)
{
    return runHubSearch(m_configuration, std::move(query), std::move(cancellation));
}

QList<HuggingFaceHubImageModel> HuggingFaceHubSearchClient::runnableModels(QByteArrayView body)
{
    QList<HubModel> listing;
    try {
        listing = HubModel::decodeListing(body);
    } catch (const json::JsonCodingError &) {
        // Callers see one search error for an unreadable body; the decoder's own error does not
        // get out.
        throw HuggingFaceHubSearchError::malformedResponse();
    }
    QList<HuggingFaceHubImageModel> models;
    for (const HubModel &entry : std::as_const(listing)) {
        // The limit counts accepted models, not entries read: in a listing of 40 with 10
        // unsuitable ones, reading stops once 25 have passed.
        if (models.size() == resultLimit)
            break;
        if (std::optional<HuggingFaceHubImageModel> model = entry.runnableImageModel())
            models.append(std::move(*model));
    }
    return models;
}

} // namespace tessary
