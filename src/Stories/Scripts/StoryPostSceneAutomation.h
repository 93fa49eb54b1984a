#pragma once

#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StoryMechanicsState.h"

#include <functional>

namespace tessary {

// The contract audit script's verdict on a fulfilled choice contract: the choice, the scene just
// written and the place and time of `state`. Throws the scripts' failure or an encoding error.
JSONValue runChoiceContractAudit(const StoryChoice &choice, const StoryScene &scene, const StoryMechanicsState &state,
                                 const StoryContractScripts &scripts = StoryContractScripts::shared());

// Completes the narrator's validated scene with what the engine decides before it is recorded:
// ids for the threads it opens, the audit of the chosen choice's contract, and the live
// automation run (fired triggers, threads, plot points, encounter, luck, variables and whether
// the story ends). `story` is the story without the scene, its last scene's `chosen` holding the
// player's action. An ending loses its choices; any other scene must offer 2 to 4, else
// StoryMechanicsError::invalid("The story has not met its ending conditions. Retry for a scene
// with choices."). Failures of the replay, the audit and the run pass through; nothing is
// changed. `random` draws the run's numbers.
StoryScene applyAutomation(const StoryScene &scene, const StoryDocument &story,
                           const StoryContractScripts &scripts = StoryContractScripts::shared(),
                           const std::function<double()> &random = {});
// The same with `story` already replayed (`replayed` is replay(story)), for a caller that needs
// the replay itself too.
StoryScene applyAutomation(const StoryScene &scene, const StoryDocument &story, const StoryMechanicsState &replayed,
                           const StoryContractScripts &scripts = StoryContractScripts::shared(),
                           const std::function<double()> &random = {});

} // namespace tessary
