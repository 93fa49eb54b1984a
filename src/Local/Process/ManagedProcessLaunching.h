#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "ManagedProcessRequest.h"

namespace tessary {

// Starts the processes of the local stack.
class ManagedProcessLaunching {
public:
    virtual ~ManagedProcessLaunching() = default;

    // Attached: waits for the end and returns the captured output, trimmed; a non-zero exit
    // throws StackError, a cancelled run CancelledError. Detached: returns an empty text as
    // soon as the process has started. A process that cannot start throws the start error.
    virtual QCoro::Task<QString> run(ManagedProcessRequest request, CancellationToken cancellation) = 0;

protected:
    ManagedProcessLaunching() = default;
};

} // namespace tessary
