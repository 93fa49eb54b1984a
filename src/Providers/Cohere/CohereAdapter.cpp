/*
 * Connects the app to Cohere: it lists chat models, starts streamed replies and translates
 * Cohere's errors. Discovery fetches the model names page by page and puts the curated ones first.
 * A reply is described by a planner that builds the request and its stream reader once the key is
 * available. Both paths share one immutable configuration through a shared pointer, so work still
 * running does not depend on the adapter's lifetime. The static helpers at the end sort wire
 * errors and finish reasons into provider errors and dig texts out of loosely shaped JSON.
 */
#include "CohereAdapter.h"

#include "CohereChatRequest.h"
#include "CohereModelsResponse.h"
#include "CohereStreamReader.h"
#include "CuratedModelCatalog.h"
#include "NativeProviderFrame.h"
#include "fetchPagedModelNames.h"

#include <QSet>

#include <algorithm>

namespace tessary {

// The URL is built on first use and then shared, so callers may keep the reference and no other
// static initialiser can see it unbuilt.
const QUrl &cohereOrigin()
{
    static const QUrl origin(QStringLiteral("https://api.cohere.com"));
    return origin;
}

namespace {

constexpr ProviderID cohereProvider = ProviderID::cohere;

using Configuration = CohereAdapter::Configuration;

// A free function that takes the configuration by value: the coroutine frame owns its share, so
// the settings outlive every suspension even if the adapter is destroyed meanwhile.
QCoro::Task<QList<ModelDescriptor>> runCohereDiscovery(std::shared_ptr<const Configuration> config,
                                                       CancellationToken cancellation)
{
    ModelListPaging paging;
    paging.maximumPages = config->maximumModelPages;
    paging.maximumResponseBytes = config->maximumModelResponseBytes;
    paging.decode = &CohereModelsResponse::decode;
    // Named before it is awaited: g++ 12 destroys a lambda written inside a co_await twice.
    QCoro::Task<QStringList> listing = discoverPagedModelNames(
        cohereProvider, config->connection, std::move(paging),
        [config](const QString &key, const std::optional<QString> &pageToken) {
            return modelListPageRequest(config->connection, QStringLiteral("v1/models"),
                                        {{QStringLiteral("endpoint"), QStringLiteral("chat")},
                                         {QStringLiteral("page_size"), QString::number(CohereAdapter::modelPageSize)}},
                                        QStringLiteral("page_token"), pageToken, "Authorization",
                                        CohereChatRequest::authorization(key));
        },
        std::move(cancellation));
    const QStringList names = co_await std::move(listing);

    QStringList curated;
    for (const ModelDescriptor &model : curatedModels(cohereProvider))
        curated.append(model.id.modelIdentifier());
    // The curated list decides only the order. A curated model the service did not list is left
    // out.
    co_return catalogDescriptors(cohereProvider, CohereAdapter::orderedModelNames(curated, names));
}

} // namespace

CohereAdapter::CohereAdapter(Configuration configuration)
    : ProviderAdapter(tessary::descriptor(cohereProvider))
{
    // Filled in before the configuration becomes const and shared. An origin set by the caller is
    // kept, so requests can be sent elsewhere.
    if (configuration.connection.origin.isEmpty())
        configuration.connection.origin = cohereOrigin();
    m_configuration = std::make_shared<const Configuration>(std::move(configuration));
}

QCoro::Task<QList<ModelDescriptor>> CohereAdapter::discoverModels(CancellationToken cancellation)
{
    return fetchModelNames(std::move(cancellation));
}

QCoro::Task<QList<ModelDescriptor>> CohereAdapter::fetchModelNames(CancellationToken cancellation) const
{
    return runCohereDiscovery(m_configuration, std::move(cancellation));
}

// Example: curated [b, a, c] and discovered [z, a, b, z, d] give [b, a, d, z]. The curated names
// that were found keep their curated order, c is dropped because it was not found, and the rest
// follows sorted and without duplicates.
QStringList CohereAdapter::orderedModelNames(const QStringList &curated, const QStringList &discovered)
{
    const QSet<QString> found(discovered.cbegin(), discovered.cend());
    const QSet<QString> known(curated.cbegin(), curated.cend());
    QStringList ordered;
    for (const QString &name : curated) {
        // The second test drops repeats within the curated list, which the sets alone would not
        // reveal.
        if (found.contains(name) && !ordered.contains(name))
            ordered.append(name);
    }
    QStringList others;
    for (const QString &name : discovered) {
        if (!known.contains(name))
            others.append(name);
    }
    std::sort(others.begin(), others.end());
    // std::unique removes only neighbouring duplicates, so the sort has to come first. That sort
    // compares code units, which puts uppercase letters before lowercase ones.
    others.erase(std::unique(others.begin(), others.end()), others.end());
    return ordered + others;
}

AsyncStream<InferenceEvent> CohereAdapter::makeStream(QList<ChatMessage> messages, QString model,
                                                      QList<ToolDefinition> tools, std::optional<ToolChoice> toolChoice,
                                                      GenerationContext context) const
{
    // Built once the key is known: a request that cannot be sent fails before anything goes
    // out. Extended thinking changes nothing in a Cohere request.
    NativeReplyPlanner planner = [config = m_configuration, messages = std::move(messages), model = std::move(model),
                                  tools = std::move(tools), toolChoice = std::move(toolChoice)](const QString &key) {
        // The planner owns copies of everything it uses, because it may run after makeStream() has
        // returned. The reader gets the key as well as the request.
        ProviderRequest request = CohereChatRequest::request(
            config->connection, key, CohereChatRequest::body(messages, model, tools, toolChoice));
        return NativeReplyPlan{std::move(request), std::make_unique<CohereStreamReader>(key)};
    };
    return NativeProviderFrame::streamReply(cohereProvider, m_configuration->connection, std::move(planner),
                                            std::move(context));
}

ProviderError CohereAdapter::mapWireError(const std::optional<QString> &code, const std::optional<QString> &message,
                                          const QString &apiKey)
{
    // Runs only for the two outcomes that carry a text. The fallback replaces a missing message,
    // not an empty one. An empty key is left out of the secrets, as there is nothing to replace.
    const auto text = [&] {
        return RedactedProviderMessage(message ? *message : QStringLiteral("Cohere stream error"),
                                       apiKey.isEmpty() ? QStringList{} : QStringList{apiKey});
    };
    // Codes are matched without regard to case, so "INVALID_API_KEY" and "invalid_api_key" are the
    // same. A missing code becomes empty, matches nothing and ends in the general provider
    // message.
    const QString lowered = code ? code->toLower() : QString();
    if (lowered == u"unauthorized" || lowered == u"invalid_api_key")
        return ProviderError::authentication(cohereProvider);
    if (lowered == u"forbidden")
        return ProviderError::permission(cohereProvider);
    if (lowered == u"payment_required" || lowered == u"insufficient_quota")
        return ProviderError::quota(cohereProvider);
    if (lowered == u"too_many_requests" || lowered == u"rate_limit_exceeded")
        return ProviderError::rateLimit(cohereProvider);
    if (lowered == u"bad_request" || lowered == u"invalid_request")
        return ProviderError::invalidRequest(cohereProvider, text());
    if (lowered == u"internal_server_error" || lowered == u"service_unavailable")
        return ProviderError::unavailable(cohereProvider);
    return ProviderError::providerMessage(cohereProvider, text());
}

// Returns for a normal end and throws for a failed one. An empty reason counts as normal.
void CohereAdapter::checkFinishReason(const QString &reason, const QString &apiKey)
{
    // "COMPLETE", "STOP_SEQUENCE", "MAX_TOKENS", "TOOL_CALL" and reasons added later end the
    // reply normally.
    if (reason.compare(u"ERROR", Qt::CaseInsensitive) != 0 && reason.compare(u"TIMEOUT", Qt::CaseInsensitive) != 0)
        return;
    // The reason is quoted with the case it was sent in. Being text from the service, it goes
    // through the same redaction as error messages.
    throw ProviderError::providerMessage(
        cohereProvider, RedactedProviderMessage(QStringLiteral("Cohere ended generation: ") + reason,
                                                apiKey.isEmpty() ? QStringList{} : QStringList{apiKey}));
}

// Depth-first search for the first non-empty string under `key`. An object's own member wins over
// nested ones: searching "message" in {"a":{"message":"x"},"message":"y"} gives "y". A bare string
// at the top gives nothing, as it has no key.
std::optional<QString> CohereAdapter::firstStringValue(const QString &key, const JSONValue &value)
{
    if (const JSONValue::Object *object = value.objectValue()) {
        const auto own = object->constFind(key);
        if (own != object->cend()) {
            // A member that is empty or not a string does not end the search. The loop below
            // visits it again as an ordinary member, so {"message":{"message":"deep"}} still gives
            // "deep".
            if (const QString *text = own->stringValue(); text && !text->isEmpty())
                return *text;
        }
        // QMap keeps its members in ascending order of their names.
        for (const JSONValue &member : *object) {
            if (std::optional<QString> found = firstStringValue(key, member))
                return found;
        }
        return std::nullopt;
    }
    if (const JSONValue::Array *array = value.arrayValue()) {
        // Elements are tried in their own order, and the search stops at the first hit.
        for (const JSONValue &element : *array) {
            if (std::optional<QString> found = firstStringValue(key, element))
                return found;
        }
    }
    return std::nullopt;
}

} // namespace tessary
