/*
 * Answers chat requests for Sonar by checking them, encoding the body through PerplexityAdapter
 * and handing it to the adapter's engine. Failures found on the way are not thrown: they come back
 * as a stream that has already failed, so callers handle errors in one place.
 */
#include "PerplexityChatBackend.h"

#include "CuratedModelCatalog.h"
#include "ProviderError.h"

namespace tessary {

namespace {

AsyncStream<InferenceEvent> failedSonarStream(ProviderError error)
{
    auto [events, continuation] = AsyncStream<InferenceEvent>::make();
    continuation.fail(std::move(error));
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(events);
}

} // namespace

QCoro::Task<QList<LocalModel>> PerplexityChatBackend::listModels()
{
    // A copy: the work below must not depend on this backend staying alive.
    const ProviderCredentialSource credential = m_adapter.engine().configuration().credential;
    co_await PerplexityAdapter::requireCredential(credential);
    QList<LocalModel> models;
    for (const ModelDescriptor &descriptor : curatedModels(ProviderID::perplexity))
        models.append(LocalModel{descriptor.id.modelIdentifier(), std::nullopt});
    co_return models;
}

AsyncStream<InferenceEvent> PerplexityChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                                   QList<ToolDefinition> tools,
                                                                   std::optional<ToolChoice> toolChoice,
                                                                   GenerationContext context)
{
    // An explicit choice of none passes with an empty tool list, but any offered tool is refused
    // even with that choice.
    if (!tools.isEmpty() || (toolChoice && toolChoice->kind() != ToolChoice::Kind::none))
        return failedSonarStream(ProviderError::invalidRequest(
            ProviderID::perplexity,
            RedactedProviderMessage(QStringLiteral("Tools are not supported for Sonar models"))));
    QByteArray body;
    try {
        // The model is still needed here, so it is moved only in the call to stream below.
        body = PerplexityAdapter::encodeRequest(messages, model);
    } catch (const ProviderError &error) {
        return failedSonarStream(error);
    }
    return m_adapter.engine().stream(std::move(model), std::move(body), true, std::move(context));
}

} // namespace tessary
