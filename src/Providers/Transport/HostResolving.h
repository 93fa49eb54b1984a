#pragma once

#include "Cancellation.h"

#include <QCoro/QCoroTask>

#include <QStringList>

namespace tessary {

// Turns a host name into numeric address texts. The URL checks take one, so tests can say
// what a name resolves to without any network.
class HostResolving {
public:
    virtual ~HostResolving() = default;

    // The addresses in the resolver's order, duplicates kept. A name that does not resolve
    // fails with ToolExecutionError::hostNotFound; a cancelled wait with CancelledError.
    virtual QCoro::Task<QStringList> resolve(QString host, CancellationToken cancellation) const = 0;
};

} // namespace tessary
