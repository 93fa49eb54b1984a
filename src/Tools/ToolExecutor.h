#pragma once

#include "AsyncClock.h"
#include "LocalTools.h"
#include "RemoteToolExecuting.h"
#include "ToolExecuting.h"
#include "ToolRegistry.h"

#include <chrono>
#include <memory>

namespace tessary {

// Runs one tool call: refuses unknown and disabled tools, hands the call to the local or the
// remote tools, bounds the wait by `timeout` and cuts the output to `outputLimit` bytes.
// It reads no arguments itself. A value: `execute` works on its own copy of the fields.
class ToolExecutor final : public ToolExecuting {
public:
    ToolRegistry registry;
    LocalTools local;
    // Runs every tool that is not local; must be set before a remote tool is called.
    std::shared_ptr<RemoteToolExecuting> remote;
    AsyncClock::Duration timeout = std::chrono::seconds(30);
    qsizetype outputLimit = 102400;
    // Measures the timeout; must outlive every call.
    AsyncClock *sleeper = &SystemClock::shared();

    // A fresh result for the call with the cut output, or a thrown error: unknown, disabled,
    // timedOut, CancelledError, or the tool's own failure unchanged. The error field of the
    // result is never filled here.
    QCoro::Task<ToolResult> execute(ToolCall call, CancellationToken cancellation) override;
};

} // namespace tessary
