#pragma once

#include "MediaImageJob.h"
#include "ProviderID.h"

#include <exception>

namespace tessary {

// Whether the provider answered and refused, so that no remote task can exist: true for a
// ProviderError of a refusing case and for a 4xx reply the transport passed on as it came. An
// open outcome (unavailable, network, a malformed answer, a cancellation) or any other error is
// false.
bool isDefiniteProviderRefusal(const std::exception_ptr &error);

// Whether the failure is known to have come before any byte of the request left this computer
// (no connection, no name, a refused TLS handshake): the provider cannot have the task.
bool isUnsentRequestFailure(const std::exception_ptr &error);

// Whether the provider's image service can be asked about a task it was sent. Only Runware's
// can; a task of any other provider that may have been sent can only be waited on while its
// request runs.
bool offersTaskLookUp(ProviderID provider);

// Whether a restored job may still be running remotely, and so holds a cloud place at start:
// its current request is unresolved and its provider can be asked about it, or results are
// recorded for it.
bool holdsCloudPlace(const MediaImageJob &job);

} // namespace tessary
