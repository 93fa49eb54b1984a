#pragma once

#include "PinnedGatewayResponse.h"
#include "RedirectPolicy.h"

namespace tessary {

// Decides the redirects of fetches of outside URLs: proposes the hop a browser would make
// and lets it through only when its policy allows it. A refused redirect is no error: the
// redirect answer itself is then the result, for the caller to judge.
class SafeRedirectDelegate {
public:
    explicit SafeRedirectDelegate(RedirectPolicy policy)
        : m_policy(std::move(policy))
    {}

    const RedirectPolicy &policy() const { return m_policy; }

    // The next hop for the answer to `request` when the answer redirects and the policy
    // allows it; nothing otherwise.
    QCoro::Task<std::optional<VettedRequest>> nextHop(PinnedGatewayRequest request, PinnedGatewayResponse response,
                                                      CancellationToken cancellation = {}) const;

    // The request a client sends next for a redirect answer (301, 302, 303, 307, 308 with a
    // Location that is a URL): 303, and 301 or 302 after a POST, become a GET without body;
    // 307 and 308 repeat the request. Nothing for any other answer.
    static std::optional<PinnedGatewayRequest> proposedRequest(const PinnedGatewayRequest &request,
                                                               const PinnedGatewayResponse &response);

private:
    RedirectPolicy m_policy;
};

} // namespace tessary
