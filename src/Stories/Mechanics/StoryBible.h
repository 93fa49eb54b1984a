#pragma once

#include "StoryMechanicsState.h"
#include "StoryScene.h"

namespace tessary {

inline constexpr qsizetype canonChangesRead = 12;

// Adds to and updates the story bible from a scene's "canonChanges" (new entries get the id
// "canon-<scene>-<position>"; an entry named by its exact id is updated), or, for a scene
// written before that list existed, files its "continuitySummary" as "canon-<scene>-legacy".
// Malformed changes are skipped; never fails.
void applyCanonChanges(const StoryScene &scene, std::int64_t sceneNumber, StoryMechanicsState &state);

} // namespace tessary
