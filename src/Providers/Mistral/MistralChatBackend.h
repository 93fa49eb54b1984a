#pragma once

#include "InferenceBackend.h"
#include "MistralAdapter.h"

namespace tessary {

// Mistral's chat backend: each turn encoded as a chat-completions request and streamed
// through the adapter's engine. No grounding and no reasoning text reach the reply.
class MistralChatBackend final : public ToolSupportingInferenceBackend {
public:
    explicit MistralChatBackend(MistralAdapter adapter)
        : m_adapter(std::move(adapter))
    {}

    const MistralAdapter &adapter() const { return m_adapter; }

    // Every listed model, named by its own identifier (the provider prefix removed).
    QCoro::Task<QList<LocalModel>> listModels() override;

    // Tools are offered only when the list is not empty; a tool choice is sent only with them.
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

private:
    MistralAdapter m_adapter;
};

} // namespace tessary
