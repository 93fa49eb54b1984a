#pragma once

#include "GeminiAdapter.h"
#include "InferenceBackend.h"

namespace tessary {

// Gemini's chat backend: one streamGenerateContent request per reply, streamed back as
// events. Every failure leaves as a ProviderError; a stopped reply ends quietly.
class GeminiChatBackend final : public ToolSupportingInferenceBackend {
public:
    explicit GeminiChatBackend(GeminiAdapter adapter)
        : m_adapter(std::move(adapter))
    {}

    const GeminiAdapter &adapter() const { return m_adapter; }

    // The chat models of the live list, named by their own names.
    QCoro::Task<QList<LocalModel>> listModels() override;

    // `model` is the model's name on Gemini ("gemini-3.1-pro-preview"), checked and placed
    // in the request's path.
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

private:
    GeminiAdapter m_adapter;
};

} // namespace tessary
