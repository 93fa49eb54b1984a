#pragma once

#include "ProviderTransport.h"
#include "resolveProviderCredential.h"

#include <QUrl>

#include <chrono>
#include <memory>

namespace tessary {

// How a native provider's adapter reaches its service: the transport it alone uses, where its
// key comes from, its one origin and the limits of a reply. Outside tests the origin is the
// provider's official HTTPS origin.
struct NativeProviderConnection {
    std::shared_ptr<ProviderTransport> transport;
    ProviderCredentialSource credential;
    // Scheme, host and port; requests append their paths to it.
    QUrl origin;
    qint64 maximumStreamBytes = 16'777'216;
    // Idle time-out of every request, never a limit on its total time.
    std::chrono::milliseconds requestTimeout{60'000};
};

} // namespace tessary
