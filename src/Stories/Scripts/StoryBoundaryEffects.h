#pragma once

#include "StoryCharacterEdits.h"
#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StoryMechanicsState.h"

namespace tessary {

// Applies the setup edits `story` recorded at scene boundary `boundary` (its edit history's
// events there, in recorded order; the history validated already) to `state`, and keeps
// `working`'s facts (the setup the automation sees) in step with them. Nothing happens when the boundary holds no event. An event
// that is not an object with object "effects" is StoryMechanicsError::invalid with the
// contracts' unavailable sentence; the scripts', decoders' and rename's failures are thrown
// unchanged, and the caller's state and document are then not to be used.
void applySetupEffects(const StoryDocument &story, qsizetype boundary, StoryDocument &working,
                       StoryMechanicsState &state, const StoryCharacterFields &fields,
                       const StoryContractScripts &scripts = StoryContractScripts::shared());
// The same for the events of one boundary given (editHistoryEventsByBoundary), their scripts
// sharing one context (StoryContractsScope).
void applySetupEvents(const JSONValue::Array &events, StoryDocument &working, StoryMechanicsState &state,
                      const StoryCharacterFields &fields, const StoryContractScripts &scripts);

} // namespace tessary
