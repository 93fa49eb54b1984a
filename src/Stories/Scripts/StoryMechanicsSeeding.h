#pragma once

#include "StoryCharacterEdits.h"
#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StorySetupSeeding.h"

namespace tessary {

// The mechanics state seeded from the story's setup, with its starting relationships as the
// social-state script normalises them and the protagonist's profile fields as the character
// policy lists them. Throws only the scripts' failure (contractsUnavailable()).
StoryMechanicsState seedFromSetup(const StoryDocument &story,
                                  const StoryContractScripts &scripts = StoryContractScripts::shared());

// The character policy's profile and visual fields, which scene application needs for the
// character edits a scene records. Throws contractsUnavailable() when the policy publishes no
// such lists, so that edits are never dropped silently.
StoryCharacterFields characterPolicyFields(const StoryContractScripts &scripts = StoryContractScripts::shared());

} // namespace tessary
