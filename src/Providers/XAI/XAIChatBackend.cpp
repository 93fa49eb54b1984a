#include "XAIChatBackend.h"

#include "JsonCodingError.h"
#include "OpenAIChatBackend.h"
#include "ProviderError.h"

namespace tessary {

QCoro::Task<QList<LocalModel>> XAIChatBackend::listModels()
{
    // A copy: the work below must not depend on this backend staying alive.
    XAIAdapter adapter = m_adapter;
    const QList<ModelDescriptor> descriptors = co_await adapter.discoverModels({});
    QList<LocalModel> models;
    for (const ModelDescriptor &descriptor : descriptors) {
        if (descriptor.capabilityStatus(ModelCapability::chat).support == CapabilitySupport::supported)
            models.append(LocalModel{descriptor.id.modelIdentifier(), std::nullopt});
    }
    co_return models;
}

AsyncStream<InferenceEvent> XAIChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                            QList<ToolDefinition> tools,
                                                            std::optional<ToolChoice> toolChoice,
                                                            GenerationContext context)
{
    QByteArray body;
    try {
        // The same body as OpenAI's: this provider speaks the same dialect.
        body = json::encode(
            OpenAIChatBackend::chatRequest(messages, model, tools, toolChoice, context.extendedThinkingRequested));
    } catch (const json::JsonCodingError &) {
        auto [events, continuation] = AsyncStream<InferenceEvent>::make();
        continuation.fail(ProviderError::invalidRequest(
            ProviderID::xAI, RedactedProviderMessage(QStringLiteral("Could not encode request"))));
        return std::move(events);
    }
    return m_adapter.engine().stream(std::move(model), std::move(body), false, std::move(context));
}

} // namespace tessary
