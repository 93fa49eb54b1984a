#include "OpenAIStyleChatTurn.h"

#include "JsonCodingError.h"
#include "OpenAIChatBackend.h"
#include "ProviderError.h"

namespace tessary {

AsyncStream<InferenceEvent> streamOpenAIStyleTurn(const OpenAIStyleChatEngine &engine,
                                                  const QList<ChatMessage> &messages, QString model,
                                                  const QList<ToolDefinition> &tools,
                                                  const std::optional<ToolChoice> &toolChoice,
                                                  GenerationContext context)
{
    QByteArray body;
    try {
        OpenAIChatRequest request =
            OpenAIChatBackend::chatRequest(messages, model, tools, toolChoice, context.extendedThinkingRequested);
        if (!engine.configuration().asksForStreamUsage)
            request.streamOptions.reset();
        body = json::encode(request);
    } catch (const json::JsonCodingError &) {
        auto [events, continuation] = AsyncStream<InferenceEvent>::make();
        continuation.fail(ProviderError::invalidRequest(
            engine.provider(), RedactedProviderMessage(QStringLiteral("Could not encode request"))));
        return std::move(events);
    }
    return engine.stream(std::move(model), std::move(body), false, std::move(context));
}

QList<LocalModel> supportedChatModels(const QList<ModelDescriptor> &descriptors)
{
    QList<LocalModel> models;
    for (const ModelDescriptor &descriptor : descriptors) {
        if (descriptor.capabilityStatus(ModelCapability::chat).support == CapabilitySupport::supported)
            models.append(LocalModel{descriptor.id.modelIdentifier(), std::nullopt});
    }
    return models;
}

} // namespace tessary
