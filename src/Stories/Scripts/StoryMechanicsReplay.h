#pragma once

#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StoryMechanicsState.h"

#include <optional>

namespace tessary {

// The mechanics state of `story`, rebuilt from its setup (as it stood at its edit history's
// baseline) by replaying its first `through` scenes (all without it) with their recorded
// automation, and applying each setup edit at the scene boundary where it was made; then the
// Special's availability and the canon. One automation session serves the whole replay. A
// `through` outside 0...scenes is StoryMechanicsError::invalid("The requested scene is outside
// this story."); any other failure of a step is thrown unchanged and no state is returned.
StoryMechanicsState replay(const StoryDocument &story, std::optional<qsizetype> through = std::nullopt,
                           const StoryContractScripts &scripts = StoryContractScripts::shared());

// `story` cut back to its first `count` scenes, with the canon, the storyline, the authored cast
// and the edit history as they were then; the last kept scene has no action yet, and a copy
// without scenes is a draft. `count` outside 0...scenes is StoryMechanicsError::invalid("The
// branch scene is outside this story."). An older story (no edit history) whose canon cannot be
// put back is StoryMechanicsError::historicalBaselineUnavailable(); a turn record of another
// version is StoryCanonLedger's invalidCanon. `story` itself is never changed.
StoryDocument branchDocument(const StoryDocument &story, qsizetype count,
                             const StoryContractScripts &scripts = StoryContractScripts::shared());

} // namespace tessary
