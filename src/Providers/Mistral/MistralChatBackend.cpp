#include "MistralChatBackend.h"

#include "OpenAIStyleChatTurn.h"

namespace tessary {

QCoro::Task<QList<LocalModel>> MistralChatBackend::listModels()
{
    // A copy: the work below must not depend on this backend staying alive.
    MistralAdapter adapter = m_adapter;
    const QList<ModelDescriptor> descriptors = co_await adapter.discoverModels({});
    QList<LocalModel> models;
    models.reserve(descriptors.size());
    for (const ModelDescriptor &descriptor : descriptors)
        models.append(LocalModel{descriptor.id.modelIdentifier(), std::nullopt});
    co_return models;
}

AsyncStream<InferenceEvent> MistralChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                                QList<ToolDefinition> tools,
                                                                std::optional<ToolChoice> toolChoice,
                                                                GenerationContext context)
{
    // The same body as OpenAI's: this provider speaks the same dialect.
    return streamOpenAIStyleTurn(m_adapter.engine(), messages, std::move(model), tools, toolChoice, std::move(context));
}

} // namespace tessary
