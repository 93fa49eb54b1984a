/*
 * Fails both operations with one error: listModels delivers it through its task, streamWithTools
 * through a stream that has already failed when returned.
 */
#include "UnavailableBridgeBackend.h"

#include "InferenceError.h"

namespace tessary {

QCoro::Task<QList<LocalModel>> UnavailableBridgeBackend::listModels()
{
    throw InferenceError::kelvoUnavailable();
    // Never reached, but it makes this function a coroutine, so the throw above is held for
    // whoever awaits the task.
    co_return {};
}

AsyncStream<InferenceEvent> UnavailableBridgeBackend::streamWithTools(QList<ChatMessage>, QString,
                                                                      QList<ToolDefinition>, std::optional<ToolChoice>,
                                                                      GenerationContext)
{
    auto [events, continuation] = AsyncStream<InferenceEvent>::make();
    continuation.fail(InferenceError::kelvoUnavailable());
    return std::move(events);
}

} // namespace tessary
