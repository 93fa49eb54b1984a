#pragma once

#include "StoryMechanicsState.h"

#include <optional>

namespace tessary {

// Files the characters a scene lists ("characters": objects with "name", identity details,
// portrait references, "wearing", "pose", "expression", "present", "inFrame") into the cast:
// known identity details and a fixed portrait stay, clothing carries over, pose and expression
// come from this scene only. Every cast member the list does not name becomes absent.
void applyPortraitChanges(const JSONValue::Array &characters, StoryMechanicsState &state);

// The nine fields a canonical change may give: "gender", "age", "look", "height", "hair",
// "breasts", "bodyType", "portraitBg", "portraitAngle".
const QStringList &canonicalIdentityFields();

// Checks a scene's "canonicalChanges" list; throws StoryMechanicsError::invalid with "A
// canonicalChanges transformation needs a named character and supported identity values." at
// the first malformed transformation.
void validateCanonicalChanges(const JSONValue &changes);

// Applies a scene's canonical identity changes to known characters; a character whose identity
// really changed loses its portrait references and its portrait is marked stale. Skips what it
// cannot use; never creates a character.
void applyCanonicalTransformations(const std::optional<JSONValue> &changes, StoryMechanicsState &state);

} // namespace tessary
