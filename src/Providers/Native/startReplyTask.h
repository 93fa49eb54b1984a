#pragma once

#include "AsyncStream.h"
#include "GenerationContext.h"
#include "InferenceEvent.h"
#include "LocalStreamCleanup.h"
#include "TaskHandle.h"
#include "mapProviderError.h"

namespace tessary {

// Starts the task that produces one streamed reply. Its token is cancelled when the consumer
// stops listening or the generation is stopped, and the generation's cleanup registry (when
// there is one) waits for the task to end. The termination handler is in place before the
// body runs its first step.
template <class F>
void startReplyTask(const AsyncStream<InferenceEvent>::Continuation &continuation, const GenerationContext &context,
                    F body)
{
    const CancellationSource stop(context.cancellation);
    continuation.setOnTermination([stop](StreamTermination how) {
        if (how == StreamTermination::cancelled)
            stop.cancel();
    });
    const TaskHandle task = TaskHandle::start(std::move(body), stop.token());
    LocalStreamCleanup::registerInCurrentTask(context, task);
}

// Ends a reply's stream after `error`: quietly when the reply was stopped (no error and no
// `completed`), otherwise with the error as the provider's ProviderError.
inline void endReplyStream(const AsyncStream<InferenceEvent>::Continuation &continuation,
                           const std::exception_ptr &error, ProviderID provider)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        continuation.finish();
        return;
    } catch (...) {
    }
    continuation.fail(mapProviderError(error, provider));
}

} // namespace tessary
