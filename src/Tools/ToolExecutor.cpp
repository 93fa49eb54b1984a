#include "ToolExecutor.h"

#include "TaskHandle.h"
#include "ToolExecutionError.h"
#include "truncatedToolOutput.h"

namespace tessary {

namespace {

bool isLocalTool(const QString &name)
{
    return name == QStringLiteral("calculate") || name == QStringLiteral("get_time");
}

// Who ended the race between a remote tool and its timeout: the first of them decides.
enum class Outcome { pending, toolEnded, timedOut, cancelled };

QCoro::Task<QString> runRemote(std::shared_ptr<RemoteToolExecuting> remote, AsyncClock *clock,
                               AsyncClock::Duration timeout, ToolCall call, CancellationToken cancellation)
{
    auto outcome = std::make_shared<Outcome>(Outcome::pending);
    const CancellationSource toolCancellation(cancellation);

    // A stopped caller decides at once, as an expired timeout does; the tool is cancelled
    // with it (its source hangs off the caller's token) and is still waited for.
    CancellationRegistration callerStop = cancellation.onCancel([outcome] {
        if (*outcome == Outcome::pending)
            *outcome = Outcome::cancelled;
    });
    TaskHandle timer =
        TaskHandle::start([clock, timeout, outcome, toolCancellation](CancellationToken token) -> QCoro::Task<> {
            co_await clock->sleep(timeout, token);
            if (*outcome == Outcome::pending)
                *outcome = Outcome::timedOut;
            toolCancellation.cancel();
        });

    QString output;
    std::exception_ptr failure;
    try {
        output = co_await remote->execute(std::move(call), toolCancellation.token());
    } catch (...) {
        failure = std::current_exception();
    }
    if (*outcome == Outcome::pending)
        *outcome = Outcome::toolEnded;
    callerStop.reset();
    timer.cancel();
    co_await timer.waitFinished();

    switch (*outcome) {
    case Outcome::timedOut:
        throw ToolExecutionError::timedOut();
    case Outcome::cancelled:
        throw CancelledError();
    case Outcome::pending:
    case Outcome::toolEnded:
        break;
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return output;
}

QCoro::Task<ToolResult> executeCall(ToolExecutor executor, ToolCall call, CancellationToken cancellation)
{
    if (!ToolRegistry::knownToolIDs().contains(call.name))
        throw ToolExecutionError::unknown(call.name);
    if (!executor.registry.enabledIDs.contains(call.name))
        throw ToolExecutionError::disabled(call.name);
    cancellation.throwIfCancelled();

    QString output;
    if (isLocalTool(call.name)) {
        // A local tool runs to its end and cannot be interrupted; one that took longer than
        // the timeout still counts as timed out.
        const auto started = executor.sleeper->now();
        output = executor.local.execute(call);
        if (executor.sleeper->now() - started >= executor.timeout)
            throw ToolExecutionError::timedOut();
    } else {
        Q_ASSERT_X(executor.remote, "ToolExecutor", "no remote tools configured");
        if (!executor.remote)
            throw ToolExecutionError::unknown(call.name);
        output = co_await runRemote(executor.remote, executor.sleeper, executor.timeout, call, cancellation);
    }

    ToolResult result;
    result.id = QUuid::createUuid();
    result.toolCallID = call.id;
    result.name = call.name;
    result.content = truncatedToolOutput(output, executor.outputLimit);
    co_return result;
}

} // namespace

QCoro::Task<ToolResult> ToolExecutor::execute(ToolCall call, CancellationToken cancellation)
{
    return executeCall(*this, std::move(call), std::move(cancellation));
}

} // namespace tessary
