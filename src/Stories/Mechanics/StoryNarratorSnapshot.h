#pragma once

#include "StoryMechanicsState.h"

#include <QSet>

namespace tessary {

// "Mechanics omitted: selected context budget has no room. Missing values remain unknown."
QString narratorSnapshotOmission();

// The profile keys of a character's record the narrator is shown: the shared profile keys
// without portrait and identity references, and the scene-presence keys.
const QSet<QString> &narratorSnapshotProfileKeys();

// The recorded game state for the narrator's turn prompt: a fixed header line and the state as
// compact JSON with sorted keys, at most `budget` UTF-8 bytes in all. The whole state when it
// fits and its bible has at most 32 entries; otherwise a projection built most relevant first
// (relevance judged against `context`), each piece kept only while the text still fits, with
// long texts shortened; the omission sentence when not even that fits and the budget holds it;
// else "". Shows only `allowedProfileKeys` of a character's record and never an engine-owned
// variable. Reads the state only; never fails.
QString narratorSnapshot(const StoryMechanicsState &state, const QSet<QString> &allowedProfileKeys, qsizetype budget,
                         const QString &context);

} // namespace tessary
