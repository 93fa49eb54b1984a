#pragma once

#include "Cancellation.h"
#include "ToolCall.h"
#include "ToolResult.h"

#include <QCoro/QCoroTask>

namespace tessary {

// Whatever runs one tool call of a turn: ToolExecutor, or a replacement the chat session
// was configured with.
class ToolExecuting {
public:
    virtual ~ToolExecuting() = default;

    // The call's result, or a thrown error: CancelledError once `cancellation` stops the call,
    // any other error for a call that failed. The call is taken by value: it outlives the caller.
    virtual QCoro::Task<ToolResult> execute(ToolCall call, CancellationToken cancellation) = 0;
};

} // namespace tessary
