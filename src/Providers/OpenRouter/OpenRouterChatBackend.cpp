#include "OpenRouterChatBackend.h"

#include "OpenAIStyleChatTurn.h"

namespace tessary {

QCoro::Task<QList<LocalModel>> OpenRouterChatBackend::listModels()
{
    // A copy: the work below must not depend on this backend staying alive.
    const OpenRouterCatalogClient catalog = m_adapter.catalog();
    const QList<ModelDescriptor> descriptors = co_await catalog.models();
    co_return supportedChatModels(descriptors);
}

AsyncStream<InferenceEvent> OpenRouterChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                                   QList<ToolDefinition> tools,
                                                                   std::optional<ToolChoice> toolChoice,
                                                                   GenerationContext context)
{
    // OpenRouter speaks OpenAI's dialect; what is its own is the path and the headers.
    return streamOpenAIStyleTurn(m_adapter.engine(), messages, std::move(model), tools, toolChoice, std::move(context));
}

} // namespace tessary
