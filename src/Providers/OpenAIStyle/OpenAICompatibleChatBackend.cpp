/*
 * Serves chat with a user's own server through the shared engine. streamWithTools encodes the body
 * first and hands it to the engine's stream, while listModels goes through the adapter's
 * discovery. A request that cannot be encoded is not thrown at the caller but returned as a stream
 * that has already failed.
 */
#include "OpenAICompatibleChatBackend.h"

#include "JsonCodingError.h"
#include "ProviderError.h"
#include "openAIRequestMessages.h"

namespace tessary {

OpenAIChatRequest OpenAICompatibleChatBackend::chatRequest(const QList<ChatMessage> &messages, const QString &model,
                                                           bool extendedThinkingRequested)
{
    // Tools stay unset, so neither they nor a choice are written. The stream options keep their
    // default, which asks for usage.
    OpenAIChatRequest request;
    request.model = model;
    request.messages = openAIRequestMessages(messages);
    request.stream = true;
    if (extendedThinkingRequested)
        request.reasoningEffort = QStringLiteral("high");
    return request;
}

QCoro::Task<QList<LocalModel>> OpenAICompatibleChatBackend::listModels()
{
    // A copy: the work below must not depend on this backend staying alive.
    OpenAICompatibleAdapter adapter = m_adapter;
    const QList<ModelDescriptor> descriptors = co_await adapter.discoverModels({});
    QList<LocalModel> models;
    models.reserve(descriptors.size());
    // Capabilities are not checked here, unlike in OpenAIChatBackend::listModels, so the list is
    // passed on whole.
    for (const ModelDescriptor &descriptor : descriptors)
        models.append(LocalModel{descriptor.id.modelIdentifier(), std::nullopt});
    co_return models;
}

AsyncStream<InferenceEvent> OpenAICompatibleChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                                         QList<ToolDefinition>,
                                                                         std::optional<ToolChoice>,
                                                                         GenerationContext context)
{
    QByteArray body;
    try {
        body = json::encode(chatRequest(messages, model, context.extendedThinkingRequested));
    } catch (const json::JsonCodingError &) {
        auto [events, continuation] = AsyncStream<InferenceEvent>::make();
        continuation.fail(ProviderError::invalidRequest(
            ProviderID::openAICompatible, RedactedProviderMessage(QStringLiteral("Could not encode request"))));
        // A structured binding is not moved implicitly on return, so the move is needed.
        return std::move(events);
    }
    return m_adapter.engine().stream(std::move(model), std::move(body), false, std::move(context));
}

} // namespace tessary
