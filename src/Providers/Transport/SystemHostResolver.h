#pragma once

#include "HostResolving.h"

#include <optional>

namespace tessary {

// The operating system's resolver (getaddrinfo with AI_ADDRCONFIG, stream sockets over TCP,
// any family). The lookup blocks, so it runs on a worker thread; a cancelled caller stops
// waiting at once and the lookup finishes unobserved.
class SystemHostResolver final : public HostResolving {
public:
    QCoro::Task<QStringList> resolve(QString host, CancellationToken cancellation) const override;

    // The lookup itself, on the calling thread: the numeric addresses, or nothing when the
    // name does not resolve.
    static std::optional<QStringList> lookUp(const QString &host);
};

} // namespace tessary
