#pragma once

#include "StoryContracts.h"
#include "StoryDocument.h"
#include "StorySpecialStatus.h"

namespace tessary {

// The host side of the Special script module. Each call makes its own contracts context, or uses
// the open scope's; the scripts are handed only what they read of the story (its receipts, its
// Special and its edit history). Script failures are contractsUnavailable(), a status that does
// not decode the decoder's error. Nothing changes the story.

// The Special's availability in `story` under the configuration in force (none: JSON null).
StorySpecialStatus deriveSpecialStatus(const StoryDocument &story, const std::optional<JSONValue> &configured,
                                       const StoryContractScripts &scripts = StoryContractScripts::shared());

// Nothing when the module accepts the configuration; otherwise StoryMechanicsError::invalid with
// the module's "error" text, or "This Special configuration is unsupported.".
void validateSpecialConfiguration(const std::optional<JSONValue> &configuration,
                                  const StoryContractScripts &scripts = StoryContractScripts::shared());

// Whether a choice's "specialId" names a Special the scripts accept: what a story may carry and
// still continue.
bool isSupportedChoiceSpecialID(const JSONValue &specialID,
                                const StoryContractScripts &scripts = StoryContractScripts::shared());

// Whether a turn may go on under `status`, the story's Special status, asking for `abilityId`
// (none: a turn that names no ability): StoryMechanicsError::invalid when it may not.
void checkSpecialTurn(const StorySpecialStatus &status, const std::optional<QString> &abilityId);

// The receipt a turn records for its use of the Special (with "acknowledged" true), or none
// when the turn needs none. `abilityId` is the ability the player chose, none for a turn that
// names none; `turnId` is "preflight" before the narrator is asked, else the turn's UUID.
// Throws StoryMechanicsError::invalid when the Special may not be used now.
std::optional<JSONValue> makeSpecialTurnEvent(const StoryDocument &story, const std::optional<JSONValue> &configured,
                                              const std::optional<QString> &abilityId, const QString &turnId,
                                              const StoryContractScripts &scripts = StoryContractScripts::shared());
// The same with the story's Special status already derived (a replay's).
std::optional<JSONValue> makeSpecialTurnEvent(const StorySpecialStatus &status,
                                              const std::optional<JSONValue> &configured,
                                              const std::optional<QString> &abilityId, const QString &turnId,
                                              const StoryContractScripts &scripts = StoryContractScripts::shared());

} // namespace tessary
