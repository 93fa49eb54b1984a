/*
 * Drives one turn with two tasks that share a `Turn`: a round task that does the work and a
 * deadline task that can cut it off. The round task measures the history, then loops: it sends the
 * transcript to the backend, forwards the events while gathering them in a `Response`, runs the
 * requested calls in order and appends the reply and its results for the next request. Events
 * leave through one continuation, which both tasks may end. Stopping travels the other way,
 * through cancellation tokens handed down to the backend and the tools.
 */
#include "ToolOrchestrator.h"

#include "BackgroundWorkPool.h"
#include "EventLoop.h"
#include "LocalStreamCleanup.h"
#include "TaskHandle.h"
#include "ToolOrchestrationError.h"
#include "TranscriptSize.h"
#include "truncatedToolOutput.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace tessary {

namespace {

using Continuation = AsyncStream<InferenceEvent>::Continuation;

// Everything one turn works with, shared by its tasks; the orchestrator itself may be gone.
struct Turn {
    Continuation output;
    std::shared_ptr<InferenceBackend> backend;
    std::shared_ptr<ToolExecuting> executor;
    ToolRegistry registry;
    ToolOrchestrator::Limits limits;
    // Moved out by `runRounds` when it starts, so it is empty for the rest of the turn.
    QList<ChatMessage> history;
    QString model;
    bool toolsEnabled = false;
    GenerationContext context;
    // Assigned in `stream` only after the round task was started; `runTurn` cancels it at the end.
    TaskHandle deadline;
    ToolOrchestrator::ResponseTextSource responseText;
};

// What one model response left behind, cleared when the next one begins.
struct Response {
    // Stays empty while `Turn::responseText` is set, until `runRounds` fetches the text for a
    // reply with tool calls.
    QString text;
    // Unset means that no thinking event came at all, which differs from thinking that is empty.
    std::optional<QString> thinking;
    QList<ToolCall> calls;
    std::optional<ChatUsage> usage;
    std::optional<GroundingMetadata> grounding;
    std::optional<ProviderResponseMetadata> responseMetadata;
    QList<ProviderTurnState> turnStates;
};

// Suspends until the event loop comes round again, so stream() returns before work starts.
struct EventLoopHop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeFromEventLoop(handle); }
    void await_resume() const noexcept {}
};

void checkFits(const TranscriptSize &size, const ToolOrchestrator::Limits &limits)
{
    // The limit itself still fits: only a size above it is refused.
    if (size.bytes() > limits.maximumTranscriptBytes)
        throw ToolOrchestrationError::transcriptTooLarge();
}

void appendMeasured(QList<ChatMessage> &transcript, TranscriptSize &size, ChatMessage message,
                    const ToolOrchestrator::Limits &limits)
{
    try {
        // Measured before the move below empties the message. A message that cannot be encoded has
        // no size, so it is reported as too large.
        size.append(message);
    } catch (const json::JsonCodingError &) {
        throw ToolOrchestrationError::transcriptTooLarge();
    }
    transcript.append(std::move(message));
    checkFits(size, limits);
}

// The history can be tens of megabytes of attachments: measure it off the main thread.
QCoro::Task<TranscriptSize> measureHistory(QList<ChatMessage> history, qint64 limit)
{
    // Named, not written inside the co_await: g++ 12 destroys a lambda temporary of a
    // co_await expression twice.
    QFuture<std::optional<TranscriptSize>> measuring =
        QtConcurrent::run(backgroundWorkPool(), [history, limit]() -> std::optional<TranscriptSize> {
            // Counts in the worker and comes back as a value; the transcript that the turn goes on
            // with is not touched here.
            TranscriptSize measured;
            try {
                for (const ChatMessage &message : history) {
                    measured.append(message);
                    if (measured.bytes() > limit)
                        break; // already too large; the rest changes nothing
                }
            } catch (const json::JsonCodingError &) {
                // The encoding error becomes an empty optional, which leaves the choice of the
                // turn's error to the coroutine that waits.
                return std::nullopt;
            }
            return measured;
        });
    const std::optional<TranscriptSize> size = co_await measuring;
    // Looks at the limit again because the loop above breaks off with a partial size that is
    // already over it.
    if (!size || size->bytes() > limit)
        throw ToolOrchestrationError::transcriptTooLarge();
    co_return *size;
}

// Reads one response's events into `response`, forwarding what the consumer sees.
void handleEvent(const Turn &turn, Response &response, InferenceEvent event)
{
    // Cases that `break` reach the `yield` at the bottom; cases that `return` drop the event, so
    // the consumer does not see it.
    switch (event.kind()) {
    case InferenceEvent::Kind::token:
        if (!turn.responseText)
            response.text += event.text();
        break;
    case InferenceEvent::Kind::thinkingDelta:
        if (!response.thinking)
            response.thinking.emplace();
        response.thinking->append(event.text());
        break;
    case InferenceEvent::Kind::toolCallDelta:
        // With tools off, tool-call events are neither shown nor collected, even if the backend
        // sends them.
        if (!turn.toolsEnabled)
            return;
        break;
    case InferenceEvent::Kind::toolCallCompleted:
        if (!turn.toolsEnabled)
            return;
        response.calls.append(event.toolCall());
        break;
    case InferenceEvent::Kind::usage:
        // A later usage event replaces the earlier one; the same goes for grounding and response
        // metadata, while turn states below pile up in order.
        response.usage = event.usagePayload();
        break;
    case InferenceEvent::Kind::grounding:
        response.grounding = event.groundingPayload();
        break;
    case InferenceEvent::Kind::responseMetadata:
        response.responseMetadata = event.responseMetadataPayload();
        break;
    case InferenceEvent::Kind::providerTurnState:
        response.turnStates.append(event.providerTurnStatePayload());
        break;
    case InferenceEvent::Kind::toolStarted:
    case InferenceEvent::Kind::toolResult:
    case InferenceEvent::Kind::toolCancelled:
    case InferenceEvent::Kind::completed:
        // Only the turn itself reports tools and the end.
        return;
    }
    // Last step, since the event is moved away here and the cases above still read from it.
    turn.output.yield(std::move(event));
}

// Builds the transcript entry for a finished reply. It takes the response by value and empties it
// by moving, so the caller has to save whatever it still needs, as `runRounds` does with the
// calls.
ChatMessage assistantMessage(const Turn &turn, Response response)
{
    ChatMessage message(ChatMessage::Role::assistant, std::move(response.text));
    message.thinking = std::move(response.thinking);
    message.toolCalls = std::move(response.calls);
    message.modelName = turn.model;
    message.usage = response.usage;
    message.grounding = std::move(response.grounding);
    message.responseMetadata = std::move(response.responseMetadata);
    message.providerTurnStates = std::move(response.turnStates);
    return message;
}

// Ties the error to its call through `toolCallID`, so the model can match the answer to its
// request. The content is not set; `handleCall` uses the error text for the message instead.
ToolResult failedResult(const ToolCall &call, QString error)
{
    ToolResult result;
    result.toolCallID = call.id;
    result.name = call.name;
    result.error = std::move(error);
    return result;
}

// One call: announced, answered with guidance or run, cut, reported and appended.
// Throws CancelledError when the call or the turn was stopped.
QCoro::Task<> handleCall(std::shared_ptr<Turn> turn, ToolCall call, QList<ChatMessage> *transcript,
                         TranscriptSize *size, CancellationToken token)
{
    // Checked before the announcement, so a turn that is already stopped does not report a tool as
    // started.
    token.throwIfCancelled();
    turn->output.yield(InferenceEvent::toolStarted(call));

    ToolResult result;
    // A tool the turn may not use never reaches the executor: the guidance text is its answer, and
    // the model can pick another tool in the next round.
    if (auto guidance = turn->registry.unknownToolGuidance(call.name)) {
        result = failedResult(call, std::move(*guidance));
    } else {
        bool cancelled = false;
        try {
            result = co_await turn->executor->execute(call, token);
        } catch (const CancelledError &) {
            cancelled = true;
        } catch (...) {
            // Any other failure is the call's answer; the model reads it and the turn goes on.
            result = failedResult(call, errorMessage(std::current_exception()));
        }
        // `toolCancelled` takes the place of `toolResult` here. The throw also leaves the loop in
        // `runRounds`, so later calls of the same response are not announced or run.
        if (cancelled) {
            turn->output.yield(InferenceEvent::toolCancelled(call));
            throw CancelledError();
        }
    }

    // Cut before the result is both reported and stored, so the consumer and the model get the
    // same text. This holds for any executor, whatever limit it applies itself.
    result.content = truncatedToolOutput(result.content, turn->limits.outputLimit);
    if (result.error)
        result.error = truncatedToolOutput(*result.error, turn->limits.outputLimit);
    turn->output.yield(InferenceEvent::toolResult(result));

    // An error wins over content. The text is copied into the message before the result is moved
    // into `toolResults` below.
    ChatMessage message(ChatMessage::Role::tool, result.error ? *result.error : result.content);
    message.toolResults = {std::move(result)};
    // Both pointers refer to locals of `runRounds`, which stay alive because it awaits each call
    // before going on.
    appendMeasured(*transcript, *size, std::move(message), turn->limits);
}

QCoro::Task<> runRounds(std::shared_ptr<Turn> turn, CancellationToken token)
{
    const ToolOrchestrator::Limits limits = turn->limits;
    // Takes the list out of the shared turn, so that the growing transcript belongs to this
    // coroutine alone.
    QList<ChatMessage> transcript = std::exchange(turn->history, {});
    TranscriptSize size = co_await measureHistory(transcript, limits.maximumTranscriptBytes);
    // Measuring does not watch the token, so a stop that came meanwhile is noticed here, before
    // the backend is asked.
    token.throwIfCancelled();

    // The backend stops with the turn, whoever stops it.
    GenerationContext backendContext = turn->context;
    backendContext.cancellation = token;

    int roundsCompleted = 0;
    int callsHandled = 0;
    // Differs from `toolsEnabled` after the last tool round: it turns false while calls in the
    // reply are still forwarded.
    bool offerTools = turn->toolsEnabled;
    for (;;) {
        QList<ToolDefinition> tools;
        ToolChoice choice = ToolChoice::none();
        if (offerTools) {
            tools = turn->registry.enabledDefinitions();
            choice = ToolChoice::automatic();
        }

        Response response;
        {
            // The inner scope destroys the event stream before any tool runs, so a finished
            // request is not kept open during the calls.
            AsyncStream<InferenceEvent> events = streamPreferringTools(*turn->backend, transcript, turn->model,
                                                                       std::move(tools), choice, backendContext);
            while (std::optional<InferenceEvent> event = co_await events.next(token)) {
                // An event that arrives together with a stop is dropped instead of being
                // forwarded.
                token.throwIfCancelled();
                handleEvent(*turn, response, std::move(*event));
            }
        }

        // With the default of 4 rounds, requests one to four may lead to tool runs; the fifth goes
        // out without tools and ends here whatever it returns.
        if (response.calls.isEmpty() || !turn->toolsEnabled || roundsCompleted == limits.maximumToolRounds) {
            // Calls of a response after the last tool round are shown but never run.
            turn->output.yield(InferenceEvent::completed());
            co_return;
        }
        const qsizetype callCount = response.calls.size();
        // Refuses the whole response before any of its calls runs. With the defaults, two rounds
        // of 8 calls pass (8 + 8 = 16), and a single call in a third round fails, as 16 + 1 is
        // above 16.
        if (callCount > limits.maximumCallsPerRound || callsHandled + callCount > limits.maximumTotalCalls)
            throw ToolOrchestrationError::tooManyCalls();

        // Kept aside because `response` is moved into the assistant message before the loop runs
        // the calls.
        const QList<ToolCall> calls = response.calls;
        if (turn->responseText) {
            // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
            auto drained = turn->output.drained(token);
            co_await drained;
            // `handleEvent` gathered no text in this mode, so without this step the assistant
            // message would enter the transcript without its words.
            response.text = turn->responseText();
        }
        // The message that holds the calls goes in before their results, so each tool message
        // follows the request it answers.
        appendMeasured(transcript, size, assistantMessage(*turn, std::move(response)), limits);
        for (const ToolCall &call : calls)
            co_await handleCall(turn, call, &transcript, &size, token);

        token.throwIfCancelled();
        ++roundsCompleted;
        // The cast cannot overflow, as `callCount` was checked against `maximumCallsPerRound`, an
        // int.
        callsHandled += int(callCount);
        offerTools = roundsCompleted < limits.maximumToolRounds;
    }
}

// The round task: runs the turn and ends the stream the way the turn ended.
QCoro::Task<> runTurn(std::shared_ptr<Turn> turn, CancellationToken token)
{
    // Work done inside `stream` could reach the end of this function before `deadline` is
    // assigned, and then nothing would cancel the timer.
    co_await EventLoopHop();
    try {
        co_await runRounds(turn, token);
    } catch (const CancelledError &) {
        // A stopped turn ends quietly.
    } catch (...) {
        turn->output.fail(std::current_exception());
    }
    turn->output.finish();
    // Ends the deadline's sleep early; otherwise it would hold its handles and the continuation
    // for the rest of the wall time.
    turn->deadline.cancel();
}

QCoro::Task<> runDeadline(Continuation output, TaskHandle round, AsyncClock *clock, AsyncClock::Duration wallTime,
                          CancellationToken token)
{
    co_await clock->sleep(wallTime, token);
    // The error goes out before the round is cancelled. In the other order, `runTurn` could finish
    // the stream quietly first and the consumer would not learn of the deadline.
    output.fail(ToolOrchestrationError::deadlineExceeded());
    round.cancel();
}

} // namespace

ToolOrchestrator::ToolOrchestrator(std::shared_ptr<InferenceBackend> backend, std::shared_ptr<ToolExecuting> executor,
                                   ToolRegistry registry, Limits limits, AsyncClock *clock)
    : m_backend(std::move(backend))
    , m_executor(std::move(executor))
    , m_registry(std::move(registry))
    , m_limits(limits)
    , m_clock(clock)
{
    // Checked in debug builds only; callers must pass a backend, an executor and a clock that are
    // not null.
    Q_ASSERT(m_backend && m_executor && m_clock);
}

AsyncStream<InferenceEvent> ToolOrchestrator::stream(QList<ChatMessage> history, QString model, bool toolsEnabled,
                                                     GenerationContext context, ResponseTextSource responseText) const
{
    auto made = AsyncStream<InferenceEvent>::make();
    AsyncStream<InferenceEvent> events = std::move(made.first);
    const Continuation output = made.second;

    auto turn = std::make_shared<Turn>(Turn{
        .output = output,
        .backend = m_backend,
        .executor = m_executor,
        .registry = m_registry,
        .limits = m_limits,
        .history = std::move(history),
        .model = std::move(model),
        .toolsEnabled = toolsEnabled,
        .context = context,
        .deadline = {},
        .responseText = std::move(responseText),
    });

    // The round task hops to the event loop before any work, so both handles exist first.
    const TaskHandle round = TaskHandle::start(
        [turn](CancellationToken token) { return runTurn(turn, std::move(token)); }, context.cancellation);
    // Copied into locals so that the lambda does not capture `this`, since the orchestrator may be
    // destroyed during the turn.
    AsyncClock *clock = m_clock;
    const AsyncClock::Duration wallTime = m_limits.maximumWallTime;
    // Needs `round` to exist, as it cancels it. It is not started with the context's token: a
    // cancelled context stops the round, and `runTurn` then cancels this task.
    turn->deadline = TaskHandle::start([output, round, clock, wallTime](CancellationToken token) {
        return runDeadline(output, round, clock, wallTime, std::move(token));
    });

    LocalStreamCleanup::registerInCurrentTask(context, round);
    const TaskHandle deadline = turn->deadline;
    // Stops both tasks when the stream ends, also when the consumer merely stops listening. The
    // handler holds the two handles rather than the turn, which itself holds `output`.
    output.setOnTermination([round, deadline](StreamTermination) {
        round.cancel();
        deadline.cancel();
    });
    return events;
}

} // namespace tessary
