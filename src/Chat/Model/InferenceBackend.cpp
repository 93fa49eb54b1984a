/*
 * Chooses at run time between a backend's tool stream and its plain stream.
 */
#include "InferenceBackend.h"

namespace tessary {

AsyncStream<InferenceEvent> streamPreferringTools(InferenceBackend &backend, QList<ChatMessage> messages, QString model,
                                                  QList<ToolDefinition> tools, std::optional<ToolChoice> toolChoice,
                                                  GenerationContext context)
{
    // On a pointer, dynamic_cast gives null instead of throwing when the backend has no tool
    // support. Just one branch runs, so each argument is moved from at most once.
    if (auto *toolBackend = dynamic_cast<ToolSupportingInferenceBackend *>(&backend)) {
        return toolBackend->streamWithTools(std::move(messages), std::move(model), std::move(tools),
                                            std::move(toolChoice), std::move(context));
    }
    return backend.stream(std::move(messages), std::move(model), std::move(context));
}

} // namespace tessary
