#pragma once

#include "AsyncClock.h"
#include "AsyncStream.h"
#include "GenerationContext.h"
#include "InferenceBackend.h"
#include "ToolExecuting.h"
#include "ToolRegistry.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tessary {

// The hard limits of one tool turn.
struct ToolOrchestratorLimits {
    // Rounds whose tool calls are run; the request after the last one offers no tools.
    int maximumToolRounds = 4;
    // Bytes of one result's content, and of its error.
    qsizetype outputLimit = 102400;
    int maximumCallsPerRound = 8;
    int maximumTotalCalls = 16;
    // Bytes of the working conversation as a compact JSON array.
    qint64 maximumTranscriptBytes = 50331648;
    AsyncClock::Duration maximumWallTime = std::chrono::seconds(120);

    friend bool operator==(const ToolOrchestratorLimits &, const ToolOrchestratorLimits &) = default;
};

// Runs one chat turn with tool calling: asks the backend for a reply, passes its events on,
// runs the tools the model called one after another, feeds their results back and asks
// again, within hard limits. The caller's conversation is never touched: the turn works on
// its own copy of the history.
class ToolOrchestrator {
public:
    using Limits = ToolOrchestratorLimits;
    // The text of the reply being streamed as the consumer holds it, for a consumer that keeps
    // the whole text anyway: the turn then keeps no copy of its own (a long reply is held
    // once) and asks for it when a round's tool calls need it, once the consumer has taken
    // every event of that reply.
    using ResponseTextSource = std::function<QString()>;

    // `clock` measures the turn's deadline and must outlive every turn.
    ToolOrchestrator(std::shared_ptr<InferenceBackend> backend, std::shared_ptr<ToolExecuting> executor,
                     ToolRegistry registry, Limits limits = {}, AsyncClock *clock = &SystemClock::shared());

    // Starts a turn and returns its events at once. The backend's events come through as
    // they arrive (tool-call events only when `toolsEnabled`), with toolStarted and
    // toolResult around every call, toolCancelled for a call cut off by cancellation, and
    // one `completed` at the normal end. A limit ends the stream with a
    // ToolOrchestrationError, a failed reply with the backend's error. A stopped turn (the
    // consumer stopped listening, or `context` was cancelled) ends without `completed` and
    // without an error.
    //
    // `model` is handed to the backend as it stands and names the model in the turn's
    // assistant messages. `context` goes down to the backend with the turn's cancellation;
    // the turn's task registers in its cleanup registry, so a stop can wait for it.
    AsyncStream<InferenceEvent> stream(QList<ChatMessage> history, QString model, bool toolsEnabled,
                                       GenerationContext context, ResponseTextSource responseText = {}) const;

    const Limits &limits() const { return m_limits; }

private:
    std::shared_ptr<InferenceBackend> m_backend;
    std::shared_ptr<ToolExecuting> m_executor;
    ToolRegistry m_registry;
    Limits m_limits;
    AsyncClock *m_clock;
};

} // namespace tessary
