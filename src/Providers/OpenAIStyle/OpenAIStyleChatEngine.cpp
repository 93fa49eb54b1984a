#include "OpenAIStyleChatEngine.h"

#include "CuratedModelCatalog.h"
#include "JsonCodingError.h"
#include "NativeProviderFrame.h"
#include "OpenAIStyleStreamReader.h"
#include "ProviderModelList.h"
#include "ProviderTransportError.h"
#include "isLocalNetworkHost.h"
#include "mapProviderError.h"
#include "startReplyTask.h"

#include <algorithm>

namespace tessary {

namespace {

using Configuration = OpenAIStyleChatEngine::Configuration;

QCoro::Task<OpenAIStyleTargets> targetsFor(std::shared_ptr<const Configuration> config,
                                           std::optional<QString> modelsPath)
{
    if (config->resolveTargets)
        co_return co_await config->resolveTargets();
    co_return OpenAIStyleTargets{config->origin, config->chatPath, modelsPath.value_or(QStringLiteral("v1/models"))};
}

// Authorization (only with a non-empty key), then the configured headers; a later header
// replaces an earlier one of the same name.
void setCommonHeaders(QNetworkRequest &request, const Configuration &config, const std::optional<QString> &credential)
{
    if (credential && !credential->isEmpty())
        request.setRawHeader("Authorization", "Bearer " + credential->toUtf8());
    for (const auto &[name, value] : config.requestHeaders)
        request.setRawHeader(name, value);
}

QCoro::Task<> runStream(std::shared_ptr<const Configuration> config,
                        AsyncStream<InferenceEvent>::Continuation continuation, QString model, QByteArray body,
                        bool includeGrounding, GenerationContext context, CancellationToken token)
{
    const ProviderID provider = config->provider;
    std::exception_ptr failure;
    try {
        const std::optional<QString> credential = co_await resolveProviderCredential(config->credential);
        if (!credential && config->requiresCredential)
            throw ProviderError::authentication(provider);
        token.throwIfCancelled();
        if (model.isEmpty())
            throw ProviderError::invalidRequest(provider,
                                                RedactedProviderMessage(QStringLiteral("Missing model identifier")));

        const OpenAIStyleTargets targets = co_await targetsFor(config, std::nullopt);
        token.throwIfCancelled();

        ProviderRequest request;
        request.method = QByteArrayLiteral("POST");
        request.request.setUrl(OpenAIStyleChatEngine::appendingPath(targets.origin, targets.chatPath));
        request.request.setTransferTimeout(int(config->requestTimeout.count()));
        setCommonHeaders(request.request, *config, credential);
        request.request.setRawHeader("Content-Type", "application/json");
        request.body = std::move(body);

        const StreamPolicy policy{provider, targets.origin, config->maximumStreamBytes,
                                  config->allowCleartextLocalOrigin};
        GenerationContext transportContext = context;
        transportContext.cancellation = token;
        AsyncStream<QByteArray> chunks = config->transport->stream(std::move(request), policy, transportContext);

        OpenAIStyleStreamReader reader({provider, includeGrounding, config->completesOnTerminalFinishReasonAtEOF,
                                        credential, config->readDeltaContent});
        const OpenAIStyleStreamReader::EventSink sink = [&continuation](InferenceEvent &&event) {
            continuation.yield(std::move(event));
        };
        bool done = false;
        while (!done) {
            std::optional<QByteArray> chunk = co_await chunks.next(token);
            if (!chunk)
                break;
            token.throwIfCancelled();
            done = reader.append(*chunk, sink, token);
        }
        if (!done) {
            token.throwIfCancelled();
            reader.endOfBody(sink);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        endReplyStream(continuation, failure, provider);
    else
        continuation.finish();
}

QCoro::Task<QList<ModelDescriptor>> runDiscovery(std::shared_ptr<const Configuration> config,
                                                 std::optional<QString> modelsPath, CancellationToken cancellation)
{
    const ProviderID provider = config->provider;
    try {
        const std::optional<QString> credential = co_await resolveProviderCredential(config->credential);
        if (!credential && config->requiresCredential)
            throw ProviderError::authentication(provider);
        cancellation.throwIfCancelled();

        const OpenAIStyleTargets targets = co_await targetsFor(config, modelsPath);
        cancellation.throwIfCancelled();

        ProviderRequest request;
        request.method = QByteArrayLiteral("GET");
        request.request.setUrl(OpenAIStyleChatEngine::appendingPath(targets.origin, targets.modelsPath));
        const auto timeout = config->allowCleartextLocalOrigin ? config->localModelListTimeout : config->requestTimeout;
        request.request.setTransferTimeout(int(timeout.count()));
        setCommonHeaders(request.request, *config, credential);

        const ResponsePolicy policy{provider, targets.origin, OpenAIStyleChatEngine::maximumModelListBytes,
                                    config->allowCleartextLocalOrigin};
        const ProviderDataResponse response =
            co_await config->transport->data(std::move(request), policy, cancellation);

        ProviderModelList list;
        try {
            list = ProviderModelList::decode(response.body);
        } catch (const json::JsonCodingError &) {
            throw ProviderTransportError::malformedFrame();
        }

        QStringList identifiers;
        identifiers.reserve(list.data.size());
        for (const auto &model : list.data)
            identifiers.append(model.id);
        QList<ModelDescriptor> descriptors = catalogDescriptors(provider, identifiers);

        // A server on this computer says how much memory each model needs; only then is the
        // model run locally as far as routing is concerned.
        if (provider == ProviderID::openAICompatible && OpenAIStyleChatEngine::isLoopbackHost(targets.origin.host())) {
            for (ModelDescriptor &descriptor : descriptors) {
                const QString identifier = descriptor.id.modelIdentifier();
                const auto listed = std::find_if(list.data.cbegin(), list.data.cend(),
                                                 [&](const ProviderModelList::Model &m) { return m.id == identifier; });
                descriptor.memoryRequirementBytes =
                    listed != list.data.cend() ? listed->memoryRequirementBytes : std::nullopt;
                descriptor.routingPolicy = ModelRoutingPolicy::local;
            }
        }
        co_return descriptors;
    } catch (...) {
        throw mapProviderError(std::current_exception(), provider);
    }
}

} // namespace

OpenAIStyleChatEngine::OpenAIStyleChatEngine(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

bool OpenAIStyleChatEngine::isLoopbackHost(const QString &host)
{
    const QString lowered = host.toLower();
    if (lowered == u"localhost" || lowered == u"::1" || lowered == u"[::1]")
        return true;
    // Only an address in 127/8: a host name such as "127.example.com" may be anywhere.
    return lowered.startsWith(u"127.") && isLocalNetworkHost(lowered);
}

OpenAIStyleChatEngine::Configuration
OpenAIStyleChatEngine::cloudConfiguration(ProviderID provider, QUrl origin, QString chatPath,
                                          std::shared_ptr<ProviderTransport> transport,
                                          ProviderCredentialSource credential)
{
    Configuration configuration;
    configuration.provider = provider;
    configuration.origin = std::move(origin);
    configuration.chatPath = std::move(chatPath);
    configuration.transport = std::move(transport);
    configuration.maximumStreamBytes = 16'777'216;
    configuration.credential = std::move(credential);
    configuration.completesOnTerminalFinishReasonAtEOF = false;
    configuration.requiresCredential = true;
    configuration.allowCleartextLocalOrigin = false;
    return configuration;
}

QUrl OpenAIStyleChatEngine::appendingPath(const QUrl &origin, const QString &relativePath)
{
    return NativeProviderFrame::endpoint(origin, relativePath);
}

void OpenAIStyleChatEngine::stream(AsyncStream<InferenceEvent>::Continuation continuation, QString model,
                                   QByteArray body, bool includeGrounding, GenerationContext context) const
{
    startReplyTask(continuation, context,
                   [config = m_configuration, continuation, model = std::move(model), body = std::move(body),
                    includeGrounding, context](CancellationToken token) {
                       return runStream(config, continuation, model, body, includeGrounding, context, token);
                   });
}

AsyncStream<InferenceEvent> OpenAIStyleChatEngine::stream(QString model, QByteArray body, bool includeGrounding,
                                                          GenerationContext context) const
{
    auto [events, continuation] = AsyncStream<InferenceEvent>::make();
    stream(continuation, std::move(model), std::move(body), includeGrounding, std::move(context));
    return std::move(events);
}

QCoro::Task<QList<ModelDescriptor>> OpenAIStyleChatEngine::discoverModels(std::optional<QString> modelsPath,
                                                                          CancellationToken cancellation) const
{
    return runDiscovery(m_configuration, std::move(modelsPath), std::move(cancellation));
}

ProviderError OpenAIStyleChatEngine::mapWireError(const QString &message, const std::optional<QString> &code,
                                                  const std::optional<QString> &credential, ProviderID provider)
{
    const QStringList secrets = credential && !credential->isEmpty() ? QStringList{*credential} : QStringList{};
    RedactedProviderMessage redacted(message, secrets);
    if (!code)
        return ProviderError::providerMessage(provider, std::move(redacted));

    const QString lowered = code->toLower();
    const auto is = [&](std::initializer_list<const char16_t *> codes) {
        return std::any_of(codes.begin(), codes.end(), [&](const char16_t *c) { return lowered == QStringView(c); });
    };
    if (is({u"401", u"unauthorized", u"authentication_error"}))
        return ProviderError::authentication(provider);
    if (is({u"403", u"forbidden", u"permission_denied"}))
        return ProviderError::permission(provider);
    if (is({u"402", u"insufficient_quota", u"payment_required"}))
        return ProviderError::quota(provider);
    if (is({u"429", u"rate_limit_exceeded"}))
        return ProviderError::rateLimit(provider);
    if (is({u"400", u"404", u"409", u"422", u"invalid_request_error", u"bad_request"}))
        return ProviderError::invalidRequest(provider, std::move(redacted));
    if (is({u"500", u"502", u"503", u"504", u"server_error", u"overloaded"}))
        return ProviderError::unavailable(provider);
    return ProviderError::providerMessage(provider, std::move(redacted));
}

std::optional<GroundingMetadata> OpenAIStyleChatEngine::groundingMetadata(const ProviderChatChunk &chunk)
{
    if (!chunk.hasGroundingFields)
        return std::nullopt;
    QList<GroundingMetadata::SearchResult> results;
    if (chunk.searchResults) {
        results.reserve(chunk.searchResults->size());
        for (const auto &result : *chunk.searchResults)
            results.append({result.title, result.url, result.date});
    }
    return GroundingMetadata(chunk.citations.value_or(QList<QString>()), results);
}

} // namespace tessary
