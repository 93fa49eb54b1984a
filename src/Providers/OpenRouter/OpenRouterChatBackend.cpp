#include "OpenRouterChatBackend.h"

#include "JsonCodingError.h"
#include "OpenAIChatBackend.h"
#include "ProviderError.h"

namespace tessary {

QCoro::Task<QList<LocalModel>> OpenRouterChatBackend::listModels()
{
    // A copy: the work below must not depend on this backend staying alive.
    const OpenRouterCatalogClient catalog = m_adapter.catalog();
    const QList<ModelDescriptor> descriptors = co_await catalog.models();
    QList<LocalModel> models;
    for (const ModelDescriptor &descriptor : descriptors) {
        if (descriptor.capabilityStatus(ModelCapability::chat).support == CapabilitySupport::supported)
            models.append(LocalModel{descriptor.id.modelIdentifier(), std::nullopt});
    }
    co_return models;
}

AsyncStream<InferenceEvent> OpenRouterChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                                   QList<ToolDefinition> tools,
                                                                   std::optional<ToolChoice> toolChoice,
                                                                   GenerationContext context)
{
    QByteArray body;
    try {
        // OpenRouter speaks OpenAI's dialect; what is its own is the path and the headers.
        body = json::encode(
            OpenAIChatBackend::chatRequest(messages, model, tools, toolChoice, context.extendedThinkingRequested));
    } catch (const json::JsonCodingError &) {
        auto [events, continuation] = AsyncStream<InferenceEvent>::make();
        continuation.fail(ProviderError::invalidRequest(
            ProviderID::openRouter, RedactedProviderMessage(QStringLiteral("Could not encode request"))));
        return std::move(events);
    }
    return m_adapter.engine().stream(std::move(model), std::move(body), false, std::move(context));
}

} // namespace tessary
