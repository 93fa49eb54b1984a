#pragma once

#include "StoryMechanicsState.h"

#include <optional>

namespace tessary {

inline constexpr double startingRelationship = 30;
inline constexpr qsizetype relationshipsKept = 16;
inline constexpr qsizetype meterLabelLimit = 40;

// Fair math: `amount` added to `value` on a scale from `lowest` to 100 moves it by the share of
// the distance left towards the bound it heads for, rounded half up.
double fairMathSum(double value, double amount, double lowest);

// The axis of `axes` a meter change names by its "axis", else its "axisRaw", through the axis
// aliases ("will" is "resolve", "shield" "shields" …); none when neither names one.
std::optional<QString> resolveAxisKey(const JSONValue::Object &change, const QMap<QString, StoryMechanicsAxis> &axes);

// A scene's relationship changes: summed per character and capped at 8 a scene (18 for a major
// turn of at least 12) unless one is a cheat; "add" follows fair math unless `useVersion2`. Then
// the table is pruned to 16 entries, oldest absent characters first. Never fails.
void applyRelationshipChanges(const JSONValue::Array &changes, bool useVersion2, StoryMechanicsState &state);

// A scene's meter changes, grouped per character and axis: a "set" moves at most 28 (40 on
// "arousal") from an existing value unless it is a cheat, "resolve" falls at most 20 a scene
// from 50 or more, the social axes take only JSON numbers and must be set before they are
// added to. Never fails.
void applyMeterChanges(const JSONValue::Array &changes, bool useVersion2, StoryMechanicsState &state);

} // namespace tessary
