#pragma once

#include "InferenceBackend.h"

namespace tessary {

// The chat's default backend while no local bridge client is wired in: it lists no models
// and every reply fails with the bridge-offline error, so nothing pretends to answer.
class UnavailableBridgeBackend final : public ToolSupportingInferenceBackend {
public:
    QCoro::Task<QList<LocalModel>> listModels() override;
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;
};

} // namespace tessary
