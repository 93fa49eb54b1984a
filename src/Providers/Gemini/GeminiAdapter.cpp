/*
 * Lists Gemini's models, starts streamed replies and turns the service's failures into
 * ProviderError values. Discovery and replies read one immutable configuration through a shared
 * pointer; the discovery coroutine and the reply planner each hold it, so neither depends on the
 * adapter staying alive. A reply is set up in two steps: makeStream packs its arguments into a
 * planner, and the planner, once given the key, builds the request, the body and the stream
 * reader. The error mapping functions are static and change no state; most return their result,
 * while finishReasonMessage throws.
 */
#include "GeminiAdapter.h"

#include "CuratedModelCatalog.h"
#include "GeminiChatRequest.h"
#include "GeminiModelsResponse.h"
#include "GeminiStreamReader.h"
#include "NativeProviderFrame.h"
#include "fetchPagedModelNames.h"
#include "ProviderTransportError.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tessary {

const QUrl &geminiOrigin()
{
    // A function-local static is built on the first call, thread-safely, so other static objects
    // may use it during start-up; the reference stays good until the program exits.
    static const QUrl origin(QStringLiteral("https://generativelanguage.googleapis.com"));
    return origin;
}

namespace {

constexpr ProviderID geminiProvider = ProviderID::gemini;
// Upper bound in seconds for a delay the service asks for: "100000s" becomes 86400.
constexpr double maximumRetryDelaySeconds = 86'400;

using Configuration = GeminiAdapter::Configuration;

// A free coroutine that takes the shared pointer by value: the pointer is copied into the
// coroutine frame, so the configuration survives suspension even if the adapter that started the
// listing is destroyed. A reference parameter or a captured `this` would not give that.
QCoro::Task<QList<ModelDescriptor>> runGeminiDiscovery(std::shared_ptr<const Configuration> config,
                                                       CancellationToken cancellation)
{
    ModelListPaging paging;
    paging.maximumPages = config->maximumModelPages;
    paging.maximumResponseBytes = config->maximumModelResponseBytes;
    paging.decode = [](QByteArrayView body) {
        GeminiModelsResponse page = GeminiModelsResponse::decode(body);
        return ModelListPage{std::move(page.generatingModelNames), std::move(page.nextPageToken)};
    };
    // Named before it is awaited: g++ 12 destroys a lambda written inside a co_await twice.
    QCoro::Task<QStringList> listing = discoverPagedModelNames(
        geminiProvider, config->connection, std::move(paging),
        [config](const QString &key, const std::optional<QString> &pageToken) {
            // Runs for each page with the key and, from the second page on, the token of the page
            // before it. The page size is a fixed query item; the key travels as a header.
            return modelListPageRequest(config->connection, QStringLiteral("v1beta/models"),
                                        {{QStringLiteral("pageSize"), QString::number(GeminiAdapter::modelPageSize)}},
                                        QStringLiteral("pageToken"), pageToken, "x-goog-api-key", key.toUtf8());
        },
        std::move(cancellation));
    const QStringList names = co_await std::move(listing);
    co_return catalogDescriptors(geminiProvider, names);
}

QStringList secretsOf(const QString &apiKey)
{
    // An empty key gives an empty list, so redaction is not asked to search for an empty text.
    return apiKey.isEmpty() ? QStringList{} : QStringList{apiKey};
}

} // namespace

GeminiAdapter::GeminiAdapter(Configuration configuration)
    : ProviderAdapter(tessary::descriptor(geminiProvider))
{
    // The default origin must be filled in here, before the configuration becomes const; the
    // request code below reads the connection as it stands and has no fallback of its own.
    if (configuration.connection.origin.isEmpty())
        configuration.connection.origin = geminiOrigin();
    m_configuration = std::make_shared<const Configuration>(std::move(configuration));
}

QCoro::Task<QList<ModelDescriptor>> GeminiAdapter::discoverModels(CancellationToken cancellation)
{
    return fetchModelNames(std::move(cancellation));
}

QCoro::Task<QList<ModelDescriptor>> GeminiAdapter::fetchModelNames(CancellationToken cancellation) const
{
    return runGeminiDiscovery(m_configuration, std::move(cancellation));
}

AsyncStream<InferenceEvent> GeminiAdapter::makeStream(QList<ChatMessage> messages, QString model,
                                                      QList<ToolDefinition> tools, std::optional<ToolChoice> toolChoice,
                                                      GenerationContext context) const
{
    // Read out first because `context` is moved into streamReply at the end, while the planner
    // still needs this flag.
    const bool thinking = context.extendedThinkingRequested;
    // Built once the key is known, in the order the checks must fail: the model's name, then
    // the history, before anything is sent.
    NativeReplyPlanner planner = [config = m_configuration, messages = std::move(messages), model = std::move(model),
                                  tools = std::move(tools), toolChoice = std::move(toolChoice),
                                  thinking](const QString &key) {
        ProviderRequest request = GeminiChatRequest::request(config->connection, key, model);
        request.body = GeminiChatRequest::body(messages, tools, toolChoice, thinking);
        return NativeReplyPlan{std::move(request), std::make_unique<GeminiStreamReader>(key)};
    };
    // The planner owns its copies of the messages, model, tools and choice, so nothing it uses
    // refers to makeStream's parameters after the return.
    return NativeProviderFrame::streamReply(geminiProvider, m_configuration->connection, std::move(planner),
                                            std::move(context));
}

// Decides by the status text first and by the numeric code only when the status is absent or not
// recognised. For example, status "UNAVAILABLE" with code 400 reads as unavailable, while an
// unknown status with code 400 reads as an invalid request. Authentication, permission, quota,
// rate-limit and unavailable errors carry no service text; the others carry the redacted message.
ProviderError GeminiAdapter::mapStatusError(const GeminiStreamResponse::WireError &error, const QString &apiKey)
{
    // Built on demand, so redaction runs only on the branches that show the message. It captures
    // by reference and must not outlive this call.
    const auto message = [&] { return RedactedProviderMessage(error.message, secretsOf(apiKey)); };
    if (error.status) {
        const QString &status = *error.status;
        if (status == u"UNAUTHENTICATED")
            return ProviderError::authentication(geminiProvider);
        if (status == u"PERMISSION_DENIED")
            return ProviderError::permission(geminiProvider);
        if (status == u"QUOTA_EXCEEDED" || status == u"PAYMENT_REQUIRED")
            return ProviderError::quota(geminiProvider);
        // This status covers both passing rate limits and used-up quotas, so the order of the
        // tests matters. A readable delay means that waiting helps and wins even when a quota
        // failure is also listed; without one, a quota failure detail decides; with neither, it is
        // a rate limit without a delay.
        if (status == u"RESOURCE_EXHAUSTED") {
            if (std::optional<NormalizedRetryAfter> delay = retryDelay(error.details))
                return ProviderError::rateLimit(geminiProvider, delay);
            if (hasQuotaFailure(error.details))
                return ProviderError::quota(geminiProvider);
            return ProviderError::rateLimit(geminiProvider);
        }
        if (status == u"INVALID_ARGUMENT" || status == u"NOT_FOUND" || status == u"FAILED_PRECONDITION")
            return ProviderError::invalidRequest(geminiProvider, message());
        if (status == u"UNAVAILABLE" || status == u"INTERNAL" || status == u"DEADLINE_EXCEEDED")
            return ProviderError::unavailable(geminiProvider);
    }
    if (!error.code)
        return ProviderError::providerMessage(geminiProvider, message());
    const std::int64_t code = *error.code;
    switch (code) {
    case 400:
    case 404:
    case 409:
    case 422:
        return ProviderError::invalidRequest(geminiProvider, message());
    case 401:
        return ProviderError::authentication(geminiProvider);
    case 402:
        return ProviderError::quota(geminiProvider);
    case 403:
        return ProviderError::permission(geminiProvider);
    case 429:
        // The delay may be absent here; the error is a rate limit either way.
        return ProviderError::rateLimit(geminiProvider, retryDelay(error.details));
    default:
        break;
    }
    if (code >= 500 && code <= 599)
        return ProviderError::unavailable(geminiProvider);
    // Codes outside the cases above and outside 500 to 599, such as 418, keep the service's own
    // redacted words.
    return ProviderError::providerMessage(geminiProvider, message());
}

std::optional<NormalizedRetryAfter>
GeminiAdapter::retryDelay(const std::optional<QList<GeminiStreamResponse::Detail>> &details)
{
    if (!details)
        return std::nullopt;
    for (const GeminiStreamResponse::Detail &detail : *details) {
        if (!detail.retryDelay)
            continue;
        // Only the first delay given counts, readable or not.
        QByteArray text = detail.retryDelay->toUtf8();
        // The unit is required: "12" gives no delay, and the loop does not go on to a later
        // detail.
        if (!text.endsWith('s'))
            return std::nullopt;
        text.chop(1);
        const char *begin = text.constData();
        const char *end = begin + text.size();
        // std::from_chars does not accept a leading plus sign, so one is stepped over: "+1.5s" is
        // read as 1.5.
        if (begin != end && *begin == '+')
            ++begin;
        double seconds = 0;
        const auto [stop, failure] = std::from_chars(begin, end, seconds);
        // The whole text must be one number: "1.5xs" stops early and "s" has no digits. from_chars
        // also reads "inf" and "nan", hence the finite test, and the sign test refuses "-3s".
        if (begin == end || failure != std::errc() || stop != end || !std::isfinite(seconds) || seconds < 0)
            return std::nullopt;
        return NormalizedRetryAfter{std::min(seconds, maximumRetryDelaySeconds)};
    }
    return std::nullopt;
}

bool GeminiAdapter::hasQuotaFailure(const std::optional<QList<GeminiStreamResponse::Detail>> &details)
{
    if (!details)
        return false;
    // Compares only the end of the type, since these names come with a type URL prefix. A detail
    // without a type is passed over.
    return std::any_of(details->cbegin(), details->cend(), [](const GeminiStreamResponse::Detail &detail) {
        return detail.type && detail.type->endsWith(u"google.rpc.QuotaFailure");
    });
}

void GeminiAdapter::finishReasonMessage(const QString &reason)
{
    // Reasons that mean the content was refused. Matching is exact and case-sensitive, so a reason
    // missing from both sets counts as a normal end.
    static const QSet<QString> contentPolicy{
        QStringLiteral("SAFETY"),
        QStringLiteral("BLOCKLIST"),
        QStringLiteral("PROHIBITED_CONTENT"),
        QStringLiteral("SPII"),
        QStringLiteral("RECITATION"),
        QStringLiteral("LANGUAGE"),
        QStringLiteral("IMAGE_SAFETY"),
        QStringLiteral("IMAGE_PROHIBITED_CONTENT"),
        QStringLiteral("IMAGE_RECITATION"),
        QStringLiteral("MODEL_ARMOR"),
    };
    // Reasons that mean generation broke off for something other than policy; these reach the user
    // with the reason named in the message.
    static const QSet<QString> endedGeneration{
        QStringLiteral("MALFORMED_FUNCTION_CALL"),
        QStringLiteral("UNEXPECTED_TOOL_CALL"),
        QStringLiteral("TOO_MANY_TOOL_CALLS"),
        QStringLiteral("MISSING_THOUGHT_SIGNATURE"),
        QStringLiteral("MALFORMED_RESPONSE"),
        QStringLiteral("IMAGE_OTHER"),
        QStringLiteral("NO_IMAGE"),
    };
    if (contentPolicy.contains(reason))
        throw ProviderError::contentPolicy(geminiProvider, RedactedProviderMessage(reason));
    if (endedGeneration.contains(reason))
        throw ProviderError::providerMessage(
            geminiProvider, RedactedProviderMessage(QStringLiteral("Gemini ended generation: ") + reason));
    // "STOP", "MAX_TOKENS", "OTHER", "FINISH_REASON_UNSPECIFIED" and reasons added later end
    // the candidate normally.
}

ProviderError GeminiAdapter::blockedPrompt(const QString &blockReason, const QString &apiKey)
{
    return ProviderError::contentPolicy(geminiProvider, RedactedProviderMessage(blockReason, secretsOf(apiKey)));
}

} // namespace tessary
