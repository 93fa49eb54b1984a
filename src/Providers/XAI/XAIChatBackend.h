#pragma once

#include "InferenceBackend.h"
#include "XAIAdapter.h"

namespace tessary {

// xAI's chat backend: each turn encoded as a chat-completions request and streamed through
// the adapter's engine, without grounding.
class XAIChatBackend final : public ToolSupportingInferenceBackend {
public:
    explicit XAIChatBackend(XAIAdapter adapter)
        : m_adapter(std::move(adapter))
    {}

    const XAIAdapter &adapter() const { return m_adapter; }

    // The discovered models that chat, named by their own identifiers.
    QCoro::Task<QList<LocalModel>> listModels() override;

    // Tools are offered only when the list is not empty; a tool choice is sent only with them.
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

private:
    XAIAdapter m_adapter;
};

} // namespace tessary
