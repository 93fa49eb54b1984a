#pragma once

#include "JSONValue.h"

#include <optional>

namespace tessary {

// A story value shown as text: true and false as "Yes" and "No"; a finite integral number in
// whole digits ("%.0f", so -0.0 gives "-0"); any other finite number in the shortest decimal
// form that reads back as the same double; a string as it stands, untrimmed. Objects, arrays,
// null, non-finite numbers and a missing value have no text.
std::optional<QString> storyDisplayText(const JSONValue *value);
std::optional<QString> storyDisplayText(const std::optional<JSONValue> &value);

// The display text trimmed of white space and line breaks; nothing when that leaves it empty.
std::optional<QString> trimmedStoryDisplayText(const JSONValue *value);
std::optional<QString> trimmedStoryDisplayText(const std::optional<JSONValue> &value);

// The identifier a character's record names itself: the first of "tessary.characterID",
// "characterId" and "id" with a trimmed display text; none when that one is over 160
// user-perceived characters or holds a control or format character (later keys are then not
// consulted).
std::optional<QString> explicitCharacterID(const JSONValue::Object &record);

// The stable identifier of a story character: its explicit identifier, else "character-" and the
// first 20 hexadecimal digits of the SHA-256 of "<sourceID>|<position>|<lower-cased name>".
QString storyCharacterID(const QString &name, const JSONValue::Object &record, const QString &sourceID,
                         qsizetype position);

// The first letter of each blank-separated word upper-case and the others lower-case, the same
// in every locale ("bodyHeat" gives "Bodyheat").
QString capitalizedWords(const QString &text);

// Whether `a` sorts before `b` by Unicode scalars after canonical normalisation, case-sensitive.
bool codePointLess(const QString &a, const QString &b);

} // namespace tessary
