#pragma once

#include "InferenceBackend.h"
#include "OpenAIChatRequest.h"
#include "OpenAICompatibleAdapter.h"

namespace tessary {

// The chat backend of the user's own OpenAI-compatible server, over the shared engine. Tools
// are never sent: such servers differ too much in what they accept.
class OpenAICompatibleChatBackend final : public ToolSupportingInferenceBackend {
public:
    explicit OpenAICompatibleChatBackend(OpenAICompatibleAdapter adapter)
        : m_adapter(std::move(adapter))
    {}

    const OpenAICompatibleAdapter &adapter() const { return m_adapter; }

    // Every listed model, named by its own identifier (the provider prefix removed).
    QCoro::Task<QList<LocalModel>> listModels() override;

    // The tool definitions and the choice are ignored: the request is the one a plain stream
    // sends.
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

    static OpenAIChatRequest chatRequest(const QList<ChatMessage> &messages, const QString &model,
                                         bool extendedThinkingRequested);

private:
    OpenAICompatibleAdapter m_adapter;
};

} // namespace tessary
