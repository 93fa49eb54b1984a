#pragma once

#include "StoryMechanicsState.h"

#include <optional>

namespace tessary {

// A choice's requirement, as the narrator writes it and imported stories carry it: an object
// with one subject ("var", "rel", "meter", "item", "location" or "time") and optionally "op"
// and "value". The problem that keeps this version from evaluating it, as a sentence; none
// when it can be evaluated (also when there is none).
std::optional<QString> parseChoiceRequirement(const std::optional<JSONValue> &requirement,
                                              const QMap<QString, StoryMechanicsAxis> &axes);

// Why the choice cannot be taken in this state, in words for the user; none when it is open.
// `extensions` are the choice's own ("specialId", "lockedReason"). Never throws: a requirement
// this version cannot evaluate locks its choice.
std::optional<QString> lockedReason(const std::optional<JSONValue> &requirement, const JSONValue::Object &extensions,
                                    const StoryMechanicsState &state);

// The current place (or time of day) is the required one: equal, or one contains the other,
// trimmed and without regard to case; never for a blank one.
bool placeOrTimeMatches(const QString &current, const QString &required);

// `current` `op` `target`: "is" compares truth, "==" JSON equality and then numbers, the others
// numbers only.
bool compareRequirement(const JSONValue &current, const QString &op, const JSONValue &target);

// Whether a value says anything: non-empty objects, arrays and texts, any number, true.
bool hasContent(const std::optional<JSONValue> &value);

} // namespace tessary
