#pragma once

#include "StoryContracts.h"
#include "StoryMechanicsState.h"
#include "StoryScene.h"

namespace tessary {

// The gate in front of scene application: refuses a scene whose effects (variable changes,
// social, inventory, Special, cast and bible lists, character edits, place and time texts, the
// player overlay, the automation's changes and the choices' requirements and contracts) have
// the wrong shape. For the narrator's new scene (`isNewScene`) it is stricter: no engine-owned
// flags, only the keys each kind of entry knows, an overlay of clothing, pose and expression.
// Throws StoryMechanicsError::invalid with the sentence of the first fault, or passes on the
// failure of the checks it calls (the Special module, the character policy's field list);
// reads the scene only.
void parseNarratorEffects(const StoryScene &scene, const QMap<QString, StoryMechanicsAxis> &axes, bool isNewScene,
                          const StoryContractScripts &scripts = StoryContractScripts::shared());

} // namespace tessary
