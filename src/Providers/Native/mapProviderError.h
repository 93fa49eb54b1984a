#pragma once

#include "ProviderError.h"
#include "ProviderID.h"

#include <exception>

namespace tessary {

// The one place where a failure of a provider call (a transport failure, an HTTP status, a
// cancellation, a decoding failure, an adapter's own error) becomes the ProviderError the
// user sees. A ProviderError passes through unchanged, its own provider included. Never fails.
ProviderError mapProviderError(const std::exception_ptr &error, ProviderID provider);

} // namespace tessary
