#pragma once

#include "InferenceBackend.h"
#include "PerplexityAdapter.h"

namespace tessary {

// Perplexity's chat backend. Sonar takes no tools: a request that offers any, or asks for a
// tool choice other than none, ends before anything is sent.
class PerplexityChatBackend final : public ToolSupportingInferenceBackend {
public:
    explicit PerplexityChatBackend(PerplexityAdapter adapter)
        : m_adapter(std::move(adapter))
    {}

    const PerplexityAdapter &adapter() const { return m_adapter; }

    // The four Sonar models once a key is stored.
    QCoro::Task<QList<LocalModel>> listModels() override;

    // Streams with grounding from the reply's citations and search results. No tools and a
    // choice of none (or none given) is a plain request; anything else fails with
    // "Tools are not supported for Sonar models".
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

private:
    PerplexityAdapter m_adapter;
};

} // namespace tessary
