#pragma once

#include "StoryCharacterEdits.h"
#include "StoryMechanicsState.h"
#include "StoryScene.h"

#include <optional>

namespace tessary {

inline constexpr qsizetype describedPlaceLimit = 12;
inline constexpr qsizetype variableNameLimit = 160;

// Folds one recorded scene, number `sceneNumber` (1-based) of its story, into the state: the
// place, period and time of day, who is on stage and how they look, what the protagonist wears
// and carries, the variables, the Special, the relationship, meter and Guard changes, character
// edits, the story bible and the encounter. Reads nothing but its arguments (no clock, no random
// numbers); skips what it cannot use and never fails. `fields` are the character policy's field
// lists, which the character edits need.
void applyScene(const StoryScene &scene, std::int64_t sceneNumber, StoryMechanicsState &state,
                const StoryCharacterFields &fields);

// Removes every carried item whose name, trimmed and in any case, is `name`'s.
void removeInventoryItems(const QString &name, StoryMechanicsState &state);

// The period a time-of-day text speaks of ("night", "evening", "afternoon", "morning"), or none.
std::optional<QString> periodOfTimeOfDay(const QString &timeOfDay);

} // namespace tessary
