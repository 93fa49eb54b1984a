/*
 * Adapts OllamaCloudAdapter to the backend interface: model listing reduces the discovered
 * descriptors to names, and chat is passed straight on. It holds no state besides the adapter.
 */
#include "OllamaCloudChatBackend.h"

namespace tessary {

QCoro::Task<QList<LocalModel>> OllamaCloudChatBackend::listModels()
{
    // A copy: the work below must not depend on this backend staying alive.
    OllamaCloudAdapter adapter = m_adapter;
    // listModels takes no token, so discovery runs with a default one.
    const QList<ModelDescriptor> descriptors = co_await adapter.discoverModels({});
    QList<LocalModel> models;
    models.reserve(descriptors.size());
    // Uses the identifier instead of the display name, which has lost any ":latest" and might not
    // name the model in a chat request.
    for (const ModelDescriptor &descriptor : descriptors)
        models.append(LocalModel{descriptor.id.modelIdentifier(), std::nullopt});
    co_return models;
}

AsyncStream<InferenceEvent> OllamaCloudChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                                    QList<ToolDefinition> tools,
                                                                    std::optional<ToolChoice> toolChoice,
                                                                    GenerationContext context)
{
    return m_adapter.makeChatStream(std::move(messages), std::move(model), std::move(tools), std::move(toolChoice),
                                    std::move(context));
}

} // namespace tessary
