#pragma once

#include "StoryCharacterPresentation.h"
#include "StoryDocument.h"
#include "StoryMechanicsState.h"

#include <functional>

namespace tessary {

// Rebuilds a story's mechanics state from all its scenes; throws when it cannot.
using StoryMechanicsReplayer = std::function<StoryMechanicsState(const StoryDocument &)>;

// The replay of the shipped story scripts.
StoryMechanicsReplayer shippedMechanicsReplayer();

// The state `replayer` rebuilds, or none when it fails (the failure is logged, never thrown).
std::optional<StoryMechanicsState> replayedMechanics(const StoryDocument &document,
                                                     const StoryMechanicsReplayer &replayer);

// The cast of a story as the cast pane shows it: the protagonist first, then the authored cast,
// then the characters met in play that the author never listed. With `mechanics` the live
// values come from it; without, from what the author wrote and the character edits the scenes
// record. `portraits` is looked up by each character's final identifier. Pure; never throws.
QList<StoryCharacterPresentation>
castPresentations(const StoryDocument &document, const StoryMechanicsState *mechanics,
                  const QMap<QString, StoryCharacterPortrait> &portraits,
                  const QStringList &profileFields = StoryCharacterPresentation::profileFieldOrder());

// The same, replaying the story when no state is given; a failed replay falls back as above.
QList<StoryCharacterPresentation>
makeCastPresentations(const StoryDocument &document, const std::optional<StoryMechanicsState> &mechanics,
                      const QMap<QString, StoryCharacterPortrait> &portraits = {},
                      const StoryMechanicsReplayer &replayer = shippedMechanicsReplayer());

} // namespace tessary
