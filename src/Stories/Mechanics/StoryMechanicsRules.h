#pragma once

#include "StoryMechanicsError.h"
#include "StoryMechanicsState.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <optional>

namespace tessary {

struct StoryDocument;

// The fixed tables and small value rules every part of the story mechanics shares. Tables are
// built once, on first use; the operations keep no state.

// The nine axes every story has before its meter kit is read.
const QMap<QString, StoryMechanicsAxis> &defaultMechanicsAxes();
// The 24 fields of a character's identity record.
const QStringList &characterIdentityKeys();
// "guard", "mood", "trust": no default value counts for them, and setups give them only as numbers.
const QSet<QString> &socialAxisKeys();
// Names that travel to the story scripts as object keys and must never be one of these
// (compared lower-cased).
const QSet<QString> &reservedScriptKeys();

// The text trimmed of white space and line breaks, or none when nothing remains.
std::optional<QString> trimmedNonEmpty(const std::optional<QString> &text);
QString trimmedText(const QString &text);
// Trimmed and lower-cased, the form character names are matched in.
QString foldedName(const QString &name);

// Whether the texts are equal once both are lower-cased (QString::toLower), without making the
// lower-cased copies.
bool sameOnceLowerCased(QStringView a, QStringView b);

// Trimmed non-empty, at most `maximumLength` user-perceived characters, not a reserved script
// key in any case, and no control character (below U+0020, or U+007F).
bool isSafeKey(const QString &text, qsizetype maximumLength);

// The finite number a JSON value stands for: a number itself, a text read whole in the C locale
// (blank: 0), true 1, false and null 0; none for objects, arrays, unreadable texts and
// anything not finite.
std::optional<double> numberValue(const std::optional<JSONValue> &value);
// A text read as a number the way `numberValue` reads it: the whole text, C locale, finite.
std::optional<double> numberFromText(const QString &text);
// JavaScript's truth: non-empty texts, finite non-zero numbers, true, objects and arrays.
bool isTruthy(const std::optional<JSONValue> &value);
// Variables only the engine writes (achievement, progress and ending flags), whatever their case
// and surrounding blanks.
bool isEngineOwnedFlag(const QString &name);
// A variable's value in its kind's form: a number for a stat, a Boolean for a flag (the texts
// "", "false", "0", "no" and "off", in any case and with blanks, are false).
JSONValue normalizedVariableValue(const JSONValue &value, StoryAuthorVariable::Kind kind);

// The text a script would print for the value: "" for none and null, numbers as the JSON
// writer writes them, arrays joined with ",", objects "[object Object]".
QString scriptText(const std::optional<JSONValue> &value);

// The first `count` user-perceived characters of the text.
QString leadingCharacters(const QString &text, qsizetype count);

// Each text the first time it occurs, in order.
QStringList uniqueNames(const QStringList &names);

// Every number anywhere inside is finite.
bool allNumbersFinite(const JSONValue &value);

// Whether the authored cast member at `index` differs from `record` in `field` ("age": the
// member's age; otherwise its extension). False when the record lacks the field.
bool castFieldDiffers(const QString &field, const StoryDocument &document, qsizetype index,
                      const JSONValue::Object &record);

// Whether an incoming record changes `field` of the current one: it holds a new or different
// value, or the field is one of `cleared` and the current record has it.
bool identityFieldChanged(const QString &field, const JSONValue::Object &incoming, const JSONValue::Object &current,
                          const QStringList &cleared);

// The key of `map` a character name stands for: the trimmed name when it is a key, else the
// first key in ascending order that matches it trimmed and without regard to case, else the
// trimmed name.
template <class Value>
QString matchCharacterKey(const QString &name, const QMap<QString, Value> &map)
{
    const QString trimmed = trimmedText(name);
    if (map.contains(trimmed))
        return trimmed;
    const QString folded = trimmed.toLower();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (foldedName(it.key()) == folded)
            return it.key();
    }
    return trimmed;
}

// Moves the entry a character name matches (trimmed, any case) to `newName`, spelled as given.
// Nothing happens when no key matches or the key already is `newName`; a new name that another
// key already spells in any case throws, leaving the map as it was.
template <class Value>
void renameCharacterKey(QMap<QString, Value> &map, const QString &oldName, const QString &newName)
{
    const QString oldFolded = foldedName(oldName);
    auto found = map.end();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (foldedName(it.key()) == oldFolded) {
            found = it;
            break;
        }
    }
    if (found == map.end() || found.key() == newName)
        return;
    const QString newFolded = foldedName(newName);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key() != found.key() && foldedName(it.key()) == newFolded)
            throw StoryMechanicsError::invalid(QStringLiteral("An edit rename conflicts with the live cast."));
    }
    Value value = std::move(found.value());
    map.erase(found);
    map.insert(newName, std::move(value));
}

} // namespace tessary
