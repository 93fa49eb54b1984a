#pragma once

#include "HuggingFaceAdapter.h"
#include "InferenceBackend.h"

namespace tessary {

// Hugging Face's chat backend: the adapter's checked chat turns through the router.
class HuggingFaceChatBackend final : public ToolSupportingInferenceBackend {
public:
    explicit HuggingFaceChatBackend(HuggingFaceAdapter adapter)
        : m_adapter(std::move(adapter))
    {}

    const HuggingFaceAdapter &adapter() const { return m_adapter; }

    // The chat models of a fresh discovery (which refreshes the chat catalogue), by their
    // bare identifiers.
    QCoro::Task<QList<LocalModel>> listModels() override;

    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override
    {
        return m_adapter.stream(std::move(messages), std::move(model), std::move(tools), std::move(toolChoice),
                                std::move(context));
    }

private:
    HuggingFaceAdapter m_adapter;
};

} // namespace tessary
