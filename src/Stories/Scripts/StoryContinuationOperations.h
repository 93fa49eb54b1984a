#pragma once

#include "StoryContinuationCheck.h"
#include "StoryContracts.h"

namespace tessary {

// The continuation check's operations as the product runs them: the shared contract checks,
// the edit history's setups and kit changes, the native profile, the choice contracts and the
// narrator-effect gate in its recorded-scene form, all over `scripts`, which must outlive them.
StoryContinuationOperations
continuationOperations(const StoryContractScripts &scripts = StoryContractScripts::shared());

} // namespace tessary
