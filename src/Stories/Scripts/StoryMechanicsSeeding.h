#pragma once

#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StorySetupSeeding.h"

namespace tessary {

// The mechanics state seeded from the story's setup, with its starting relationships as the
// social-state script normalises them and the protagonist's profile fields as the character
// policy lists them. Throws only the scripts' failure (contractsUnavailable()).
StoryMechanicsState seedFromSetup(const StoryDocument &story,
                                  const StoryContractScripts &scripts = StoryContractScripts::shared());

} // namespace tessary
