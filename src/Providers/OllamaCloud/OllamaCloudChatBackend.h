#pragma once

#include "InferenceBackend.h"
#include "OllamaCloudAdapter.h"

namespace tessary {

// Ollama Cloud's chat backend: Ollama's own chat request, its newline-delimited reply read
// into events.
class OllamaCloudChatBackend final : public ToolSupportingInferenceBackend {
public:
    explicit OllamaCloudChatBackend(OllamaCloudAdapter adapter)
        : m_adapter(std::move(adapter))
    {}

    const OllamaCloudAdapter &adapter() const { return m_adapter; }

    // The discovered models, named by their own names; discovery's errors pass unchanged.
    QCoro::Task<QList<LocalModel>> listModels() override;

    // `model` is the model's own name on Ollama Cloud, sent unchanged. The tool choice is
    // never sent; `none` leaves the tools out.
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

private:
    OllamaCloudAdapter m_adapter;
};

} // namespace tessary
