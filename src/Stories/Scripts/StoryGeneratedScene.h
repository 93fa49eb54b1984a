#pragma once

#include "StoryContracts.h"
#include "StoryDocument.h"

#include <optional>

namespace tessary {

// Decides whether the scene the narrator just wrote may be recorded in `story` (none: a story
// not yet saved) and returns the scene to record: without an illustration, request id or chosen
// action, without undo, edit, transfer and provenance records, with the social changes' "cheat"
// and "userAuthored" markers removed, and with mechanics version 2. Record this scene, never
// the parsed one. Throws StoryMechanicsError::invalid with the sentence of the first fault, or
// passes on the failure of the replay and of the effect checks; the input is not changed.
StoryScene validateGeneratedScene(const StoryScene &scene, const std::optional<StoryDocument> &story,
                                  const StoryContractScripts &scripts = StoryContractScripts::shared());

} // namespace tessary
