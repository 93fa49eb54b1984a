#pragma once

#include "Cancellation.h"
#include "LocalStreamCleanup.h"

#include <memory>

namespace tessary {

// What a generation hands down to every backend, stream and tool it starts, in place of
// task-scoped values. Passed explicitly: coroutines on one thread interleave, so nothing of
// this may live in a global. A default context means "outside any generation".
struct GenerationContext {
    // The user asked for deeper reasoning; backends that offer it read this.
    bool extendedThinkingRequested = false;
    // Where streams register the cleanups that confirm a stop; absent outside a generation.
    std::shared_ptr<LocalStreamCleanup> cleanup;
    // Cancelled when the generation is stopped.
    CancellationToken cancellation;
};

} // namespace tessary
