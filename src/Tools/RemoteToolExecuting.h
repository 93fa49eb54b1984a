#pragma once

#include "Cancellation.h"
#include "ToolCall.h"

#include <QCoro/QCoroTask>

namespace tessary {

// What the executor needs of the tools that reach the network (weather, Wikipedia, arXiv,
// web search): the call's output text, or a thrown error. Cancelling the token must end
// the call's request, which then throws CancelledError.
class RemoteToolExecuting {
public:
    virtual ~RemoteToolExecuting() = default;
    virtual QCoro::Task<QString> execute(ToolCall call, CancellationToken cancellation) = 0;
};

} // namespace tessary
