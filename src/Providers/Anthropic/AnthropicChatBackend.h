#pragma once

#include "AnthropicAdapter.h"
#include "InferenceBackend.h"

namespace tessary {

// Anthropic's chat backend: one Messages request per reply, streamed back as events. Every
// failure leaves as a ProviderError; a stopped reply ends quietly.
class AnthropicChatBackend final : public ToolSupportingInferenceBackend {
public:
    explicit AnthropicChatBackend(AnthropicAdapter adapter)
        : m_adapter(std::move(adapter))
    {}

    const AnthropicAdapter &adapter() const { return m_adapter; }

    // The chat models of the live list, named by their own identifiers.
    QCoro::Task<QList<LocalModel>> listModels() override;

    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

private:
    AnthropicAdapter m_adapter;
};

} // namespace tessary
