#pragma once

#include "InferenceBackend.h"
#include "OpenRouterAdapter.h"

namespace tessary {

// OpenRouter's chat backend: each turn encoded as a chat-completions request and streamed
// through the adapter's engine, without grounding; "reasoning_effort" "high" only when the
// turn asks for extended thinking.
class OpenRouterChatBackend final : public ToolSupportingInferenceBackend {
public:
    explicit OpenRouterChatBackend(OpenRouterAdapter adapter)
        : m_adapter(std::move(adapter))
    {}

    const OpenRouterAdapter &adapter() const { return m_adapter; }

    // The live models that chat, named by their own identifiers.
    QCoro::Task<QList<LocalModel>> listModels() override;

    // Tools are offered only when the list is not empty; a tool choice is sent only with them.
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

private:
    OpenRouterAdapter m_adapter;
};

} // namespace tessary
