#pragma once

#include "PinnedGatewayTransporting.h"
#include "SafeRedirectDelegate.h"

#include <memory>

namespace tessary {

// Fetches an https URL that the app did not fix itself. Every hop goes over a pinned
// connection to an address the validator vetted for that hop, so no name is resolved again
// on the way to a connection; redirects are followed only as the delegate allows, and a
// refused one is returned as the answer. A value; copies share the transport.
class SafeURLSession {
public:
    // Redirect hops one fetch follows; the answer after the last is returned as it is.
    static constexpr int maximumRedirects = 20;

    SafeURLSession(SafeRedirectDelegate redirectDelegate, std::shared_ptr<PinnedGatewayTransporting> transport)
        : m_redirectDelegate(std::move(redirectDelegate))
        , m_transport(std::move(transport))
    {}

    const SafeRedirectDelegate &redirectDelegate() const { return m_redirectDelegate; }
    const std::shared_ptr<PinnedGatewayTransporting> &transport() const { return m_transport; }

    // The final answer to `request`, whose addresses the caller vetted. Each hop tries its
    // addresses in order, moving on only when one could not be connected to at all (nothing
    // was sent); `byteLimit` bounds each hop's answer. Fails as the transport does.
    QCoro::Task<PinnedGatewayResponse> fetch(VettedRequest request, qint64 byteLimit,
                                             CancellationToken cancellation = {}) const;

private:
    SafeRedirectDelegate m_redirectDelegate;
    std::shared_ptr<PinnedGatewayTransporting> m_transport;
};

} // namespace tessary
