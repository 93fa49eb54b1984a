#pragma once

#include <exception>

namespace tessary {

// Whether the provider answered and refused, so that no remote task can exist: true only
// for a ProviderError of a refusing case. An open outcome (unavailable, network, a
// malformed answer, a cancellation) or any other error is false.
bool isDefiniteProviderRefusal(const std::exception_ptr &error);

} // namespace tessary
