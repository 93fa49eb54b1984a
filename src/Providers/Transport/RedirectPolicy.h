#pragma once

#include "PinnedGatewayRequest.h"
#include "URLSafetyValidator.h"

#include <optional>

namespace tessary {

// A request whose URL passed the safety checks, with the addresses it may be sent to.
struct VettedRequest {
    PinnedGatewayRequest request;
    QStringList addresses;
};

// Which redirects a fetch of an outside URL may follow: only to the same scheme, host and
// port as the URL that redirects, and only to a URL that passes the validator. Applied hop by
// hop, so a chain of redirects never leaves the first URL's origin.
struct RedirectPolicy {
    URLSafetyValidator validator;

    // Whether a hop from `from` to `to` stays on one origin: equal schemes and hosts (letter
    // case and outer dots aside) and equal ports (the default one when none is written).
    static bool allows(const QUrl &from, const QUrl &to);

    // The proposed hop, unchanged, with the vetted addresses of its URL when it may be
    // followed; nothing when it may not. Only a cancellation fails.
    QCoro::Task<std::optional<VettedRequest>> redirectedRequest(PinnedGatewayRequest proposed, QUrl responseURL,
                                                                CancellationToken cancellation = {}) const;
};

} // namespace tessary
