#pragma once

#include "StoryMechanicsState.h"

#include <QStringList>

#include <optional>

namespace tessary {

struct StoryDocument;

// The protagonist's key in the state's maps.
QString protagonistKey();

// Cast names, meter-kit keys, player-relationship axes and Guard topics: their length limits.
inline constexpr qsizetype characterNameLimit = 120;
inline constexpr qsizetype meterKitKeyLimit = 24;
inline constexpr qsizetype playerAxisLimit = 20;
inline constexpr qsizetype guardTopicLimit = 60;
inline constexpr qsizetype guardTopicCount = 16;
inline constexpr qsizetype inventoryLimit = 20;
inline constexpr qsizetype meterKitSize = 6;

// The state seeded from the story's setup, before any scene: variables, meter kit, the authored
// cast with their looks, relationships and meters, the inventory, the protagonist, the Special
// and the starting relationships. `startingRelationships` are the facts' starting
// relationships as the social-state script normalises them, and `profileFields` the character
// policy's profile fields; the script host's seedFromSetup fetches both.
StoryMechanicsState seedFromSetup(const StoryDocument &story, const QList<JSONValue> &startingRelationships,
                                  const QStringList &profileFields);

// The story's axes: the default ones and at most six meters of the facts' "kit".
QMap<QString, StoryMechanicsAxis> meterKit(const StoryDocument &story);

// A character's look in words: its "look", else one made of gender, age, height, hair, build
// and breasts.
QString characterLookText(const JSONValue::Object &record);

// Adds a carried thing unless its name is blank or already carried (in any case).
void addInventoryItem(const QString &name, const QString &desc, StoryMechanicsState &state);

// The name the state's aliases lead to from `name` (trimmed); a cycle ends the walk.
QString resolveCharacterID(const QString &name, const StoryMechanicsState &state);

// The key under which a character's meters and relationship are filed ("__you__" for the
// protagonist under any of its names).
QString resolveMeterOwner(const QString &name, const StoryMechanicsState &state);

// A character's current value on an axis: the recorded one, else the axis's default unless it is
// a social axis; none otherwise.
std::optional<double> characterMeterValue(const QString &name, const QString &axis, const StoryMechanicsState &state);

// One character's starting values, from an object of axis name to number (or null: cleared).
enum class StartingRelationshipSide { towardPlayer, fromPlayer };
void applyStartingRelationship(const std::optional<JSONValue> &values, const QString &character,
                               StartingRelationshipSide side, StoryMechanicsState &state);

// "set", "add" and "clear" changes to the protagonist's values toward characters or to the
// characters' Guard topics. Malformed changes are skipped one by one.
enum class StandingTarget { playerRelationships, guardScopes };
void applyStandingChanges(const JSONValue::Array &changes, StandingTarget target, StoryMechanicsState &state);

} // namespace tessary
