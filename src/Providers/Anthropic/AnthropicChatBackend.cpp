/*
 * Connects the Anthropic adapter to the chat interface. Listing awaits the adapter's discovery and
 * keeps the models that can chat. Streaming packs the conversation into a planner which, once
 * given the key, builds both the request and the reader for its reply;
 * NativeProviderFrame::streamReply receives that planner together with the connection and the
 * context.
 */
#include "AnthropicChatBackend.h"

#include "AnthropicMessagesRequest.h"
#include "AnthropicStreamReader.h"
#include "NativeProviderFrame.h"

namespace tessary {

QCoro::Task<QList<LocalModel>> AnthropicChatBackend::listModels()
{
    const QList<ModelDescriptor> descriptors = co_await m_adapter.discoverModels({});
    QList<LocalModel> models;
    for (const ModelDescriptor &descriptor : descriptors) {
        if (descriptor.capabilities.contains(ModelCapability::chat))
            models.append(LocalModel{descriptor.id.modelIdentifier(), std::nullopt});
    }
    co_return models;
}

AsyncStream<InferenceEvent> AnthropicChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                                  QList<ToolDefinition> tools,
                                                                  std::optional<ToolChoice> toolChoice,
                                                                  GenerationContext context)
{
    // The planner captures this pointer instead of the backend, so it stays usable after the
    // backend is gone.
    const std::shared_ptr<const NativeProviderConnection> connection = m_adapter.sharedConnection();
    // Read now because the context is moved away in the last statement.
    const bool thinking = context.extendedThinkingRequested;
    NativeReplyPlanner planner = [connection, messages = std::move(messages), model = std::move(model),
                                  tools = std::move(tools), toolChoice = std::move(toolChoice),
                                  thinking](const QString &key) {
        // Encoding happens inside the planner, so tool arguments that are not a JSON object throw
        // from the planner's call.
        QByteArray body = AnthropicMessagesRequest::body(messages, model, tools, toolChoice, thinking);
        return NativeReplyPlan{AnthropicMessagesRequest::request(*connection, key, std::move(body)),
                               std::make_unique<AnthropicStreamReader>(key)};
    };
    return NativeProviderFrame::streamReply(ProviderID::anthropic, *connection, std::move(planner), std::move(context));
}

} // namespace tessary
