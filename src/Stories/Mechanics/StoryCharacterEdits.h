#pragma once

#include "StoryMechanicsState.h"

#include <QStringList>

#include <optional>

namespace tessary {

// The character policy's field lists, as the story scripts publish them: the fields an edit may
// set or clear, and those whose change makes a portrait stale.
struct StoryCharacterFields {
    QStringList profileFields;
    QStringList visualFields;
};

// Moves everything filed under a character to `newName` and keeps the old name as an alias.
// Throws StoryMechanicsError::invalid("An edit rename conflicts with the live cast.") when
// another character already has the new name in any case; the state is then unchanged.
void renameCharacter(const QString &oldName, const QString &newName, StoryMechanicsState &state);

// Applies a character-edits record ({"version": 1, "edits": [...]}). Never fails: another
// version, an edit without a string "sourceName", an unknown character, an identity mismatch
// and fields outside the profile fields are skipped.
void applyCharacterEdits(const std::optional<JSONValue> &record, const StoryCharacterFields &fields,
                         StoryMechanicsState &state);

} // namespace tessary
