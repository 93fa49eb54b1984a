#include "XAIChatBackend.h"

#include "OpenAIStyleChatTurn.h"

namespace tessary {

QCoro::Task<QList<LocalModel>> XAIChatBackend::listModels()
{
    // A copy: the work below must not depend on this backend staying alive.
    XAIAdapter adapter = m_adapter;
    const QList<ModelDescriptor> descriptors = co_await adapter.discoverModels({});
    co_return supportedChatModels(descriptors);
}

AsyncStream<InferenceEvent> XAIChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                            QList<ToolDefinition> tools,
                                                            std::optional<ToolChoice> toolChoice,
                                                            GenerationContext context)
{
    // The same body as OpenAI's: this provider speaks the same dialect.
    return streamOpenAIStyleTurn(m_adapter.engine(), messages, std::move(model), tools, toolChoice, std::move(context));
}

} // namespace tessary
