#pragma once

#include "StoryContracts.h"
#include "StoryDocument.h"

namespace tessary {

// The host side of a story's setup edit history (the extension "narvex.editHistory.v1"): how
// it is created, appended to, trimmed and checked is the edit-history script's; each call makes
// its own contracts context. Script failures are contractsUnavailable(); encoding and decoding
// errors are thrown unchanged. The story passed in is never changed. Every `id` is a fresh UUID
// text chosen by the caller.

QString editHistoryKey();

// A new history whose baseline lies before the first scene, even when the story has scenes.
StoryDocument createEditHistoryAtStart(const StoryDocument &story, const QString &id,
                                       const StoryContractScripts &scripts = StoryContractScripts::shared());
// A new history whose baseline lies after the story's last scene.
StoryDocument createEditHistoryAtFrontier(const StoryDocument &story, const QString &id,
                                          const StoryContractScripts &scripts = StoryContractScripts::shared());
// One more event after the current last scene; the story must hold a history (the script
// refuses one without).
StoryDocument appendEditHistoryEvent(const StoryDocument &story, const JSONValue &effects, const QString &id,
                                     const StoryContractScripts &scripts = StoryContractScripts::shared());
// The story to store after the user edited the starting setup of `previous` into `candidate`:
// `candidate` itself when `previous` has no history or the edit changes nothing of the
// projected setup, else `candidate` with the edit recorded. A refused edit fails as the scripts do.
StoryDocument applyStartingSetupEdit(const StoryDocument &previous, const StoryDocument &candidate, const QString &id,
                                     const StoryContractScripts &scripts = StoryContractScripts::shared());
// The story with its history and setup cut back to `count` scenes (scenes are the caller's to
// cut). With `preserveMedia`, a member whose portrait is unchanged keeps the current cast's
// portrait references. A history the script cannot trim that far becomes a legacy one whose
// baseline is moved to scene 0.
StoryDocument trimEditHistory(const StoryDocument &story, qsizetype count, bool preserveMedia,
                              const StoryContractScripts &scripts = StoryContractScripts::shared());
// Nothing when the story has no history or a valid one; the script's failure, or
// StoryMechanicsError::invalid("An edit boundary is outside its recorded story.") when the
// baseline or an event lies after the story's last scene.
void validateEditHistory(const StoryDocument &story,
                         const StoryContractScripts &scripts = StoryContractScripts::shared());
// The story as it stood at its history's baseline (validated first), or the story unchanged when
// it has none.
StoryDocument editHistoryBaseline(const StoryDocument &story,
                                  const StoryContractScripts &scripts = StoryContractScripts::shared());
// The events recorded at boundary `count` (their "afterScene" is that number), in recorded
// order. Calls no script.
JSONValue::Array editHistoryEvents(const StoryDocument &story, qsizetype count);
// editHistoryEvents for every boundary 0...`boundaries` at once, read in one pass: element n
// holds the events of boundary n. Calls no script.
QList<JSONValue::Array> editHistoryEventsByBoundary(const StoryDocument &story, qsizetype boundaries);
// The facts after one edit event.
StoryFacts applyBoundaryFacts(const StoryFacts &facts, const JSONValue &event,
                              const StoryContractScripts &scripts = StoryContractScripts::shared());

} // namespace tessary
