#pragma once

#include "InferenceBackend.h"
#include "OpenAIAdapter.h"
#include "OpenAIChatRequest.h"

namespace tessary {

// OpenAI's chat backend: its own request builder and stream loop over the chat-completions
// format, with reasoning text, streamed tool calls, usage and in-band errors. Every failure
// leaves as a ProviderError.
class OpenAIChatBackend final : public ToolSupportingInferenceBackend {
public:
    explicit OpenAIChatBackend(OpenAIAdapter adapter)
        : m_adapter(std::move(adapter))
    {}

    const OpenAIAdapter &adapter() const { return m_adapter; }

    // The chat models of the live list, named by their own identifiers.
    QCoro::Task<QList<LocalModel>> listModels() override;

    // Tools are offered only when the list is not empty; a tool choice is sent only with them.
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

    // The request body of one reply.
    static OpenAIChatRequest chatRequest(const QList<ChatMessage> &messages, const QString &model,
                                         const QList<ToolDefinition> &tools,
                                         const std::optional<ToolChoice> &toolChoice, bool extendedThinkingRequested);

private:
    OpenAIAdapter m_adapter;
};

} // namespace tessary
