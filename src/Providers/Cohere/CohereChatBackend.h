#pragma once

#include "CohereAdapter.h"
#include "InferenceBackend.h"

namespace tessary {

// Cohere's chat backend: one v2 chat request per reply, streamed back as events. Every
// failure leaves as a ProviderError; a stopped reply ends quietly.
class CohereChatBackend final : public ToolSupportingInferenceBackend {
public:
    explicit CohereChatBackend(CohereAdapter adapter)
        : m_adapter(std::move(adapter))
    {}

    const CohereAdapter &adapter() const { return m_adapter; }

    // Every model of the live list, named by its own name.
    QCoro::Task<QList<LocalModel>> listModels() override;

    // `model` is the model's name on Cohere ("command-a-03-2025").
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

private:
    CohereAdapter m_adapter;
};

} // namespace tessary
