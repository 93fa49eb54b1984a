/*
 * Applies edits to characters: renameCharacter moves a whole identity to another name, and
 * applyCharacterEdits sets or clears single fields. A rename is built on a copy of the state and
 * moved in as its last step, whereas field edits are stored one by one, so a later edit sees the
 * result of an earlier one. Both keep clearedIdentityFields and invalidatedPortraits in step with
 * the records, since a scene's cast list is filtered through those two when it is applied.
 */
#include "StoryCharacterEdits.h"

#include "StoryMechanicsRules.h"
#include "StorySetupSeeding.h"

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// The identity a character record claims: "tessary.characterID", else "characterId".
std::optional<QString> recordIdentity(const JSONValue::Object &record)
{
    // Tried in this order, and the first text found wins. The dotted name is a single flat key,
    // not a path into a nested object.
    for (const QString &key : {u"tessary.characterID"_s, u"characterId"_s}) {
        if (const QString *text = record.value(key).stringValue())
            return *text;
    }
    return std::nullopt;
}

// Live fields describe the moment rather than the identity. Clearing one empties it but leaves no
// mark in clearedIdentityFields, so it is not recorded as a lasting blank.
bool isLiveField(const QString &field)
{
    return field == u"wearing"_s || field == u"pose"_s || field == u"expression"_s;
}

} // namespace

void renameCharacter(const QString &oldName, const QString &newName, StoryMechanicsState &state)
{
    // Every map moves or none does: the work is done on a copy.
    StoryMechanicsState next = state;
    // The old name may itself be an alias, so the maps below are moved by the resolved id, not by
    // the name as typed.
    const QString id = resolveCharacterID(oldName, next);
    renameCharacterKey(next.characters, id, newName);
    renameCharacterKey(next.relationships, id, newName);
    renameCharacterKey(next.meters, id, newName);
    renameCharacterKey(next.meterLabels, id, newName);
    renameCharacterKey(next.playerRelationships, id, newName);
    renameCharacterKey(next.guardScopes, id, newName);
    renameCharacterKey(next.clearedIdentityFields, id, newName);

    const QString foldedID = foldedName(id);
    const QString foldedNew = foldedName(newName);
    StoryMechanicsState before; // the aliases as they stand now are all that resolving reads
    before.characterAliases = next.characterAliases;
    // Aliases that led to the old id now point straight to the new name. Resolving goes through
    // the snapshot, as this loop rewrites the very values it would otherwise follow. When "Ann"
    // becomes "Bea", "Annie" to "Ann" turns into "Annie" to "Bea".
    for (auto it = next.characterAliases.begin(); it != next.characterAliases.end(); ++it) {
        if (foldedName(resolveCharacterID(it.key(), before)) == foldedID)
            it.value() = newName;
    }
    // The new name must not be an alias itself, or it would lead away from the character who now
    // bears it. The old name is added after this removal, so a change of case alone, "ann" to
    // "Ann", still keeps its alias. Equal names add none, which avoids an alias to itself.
    next.characterAliases.removeIf([&foldedNew](const auto &alias) { return foldedName(alias.key()) == foldedNew; });
    if (oldName != newName)
        next.characterAliases.insert(oldName, newName);

    for (QString &name : next.relationshipOrder) {
        if (foldedName(name) == foldedID)
            name = newName;
    }
    // The stale portrait follows the character however the old name was spelled.
    const qsizetype stale = next.invalidatedPortraits.size();
    next.invalidatedPortraits.removeIf([&foldedID](const QString &key) { return foldedName(key) == foldedID; });
    if (next.invalidatedPortraits.size() != stale)
        next.invalidatedPortraits.insert(newName);
    // Only a record that already carries "name" gets it updated; the others are known by their key
    // alone.
    if (const auto record = next.characters.find(newName);
        record != next.characters.end() && record->contains(u"name"_s))
        record->insert(u"name"_s, JSONValue(newName));
    // Nothing has touched the caller's state until here, so an exception from any step above
    // leaves it as it was.
    state = std::move(next);
}

void applyCharacterEdits(const std::optional<JSONValue> &record, const StoryCharacterFields &fields,
                         StoryMechanicsState &state)
{
    const JSONValue::Object *object = record ? record->objectValue() : nullptr;
    // The version must be the number 1; a record without one is ignored whole.
    if (!object || object->value(u"version"_s).numberValue() != std::optional<double>(1.0))
        return;
    const JSONValue::Array *edits = object->value(u"edits"_s).arrayValue();
    if (!edits)
        return;
    for (const JSONValue &element : *edits) {
        const JSONValue::Object *edit = element.objectValue();
        if (!edit)
            continue;
        const QString *sourceName = edit->value(u"sourceName"_s).stringValue();
        if (!sourceName)
            continue;

        // The protagonist is kept in state.you, outside the cast map, so the record is chosen here
        // and written back to the matching place at the end.
        const bool protagonist = resolveMeterOwner(*sourceName, state) == protagonistKey();
        QString key;
        JSONValue::Object target;
        std::optional<QString> identity;
        if (protagonist) {
            key = protagonistKey();
            target = state.you;
            identity = protagonistKey();
        } else {
            key = matchCharacterKey(resolveCharacterID(*sourceName, state), state.characters);
            const auto found = state.characters.constFind(key);
            if (found == state.characters.cend())
                continue;
            target = *found;
            identity = recordIdentity(target);
        }
        // A mismatch skips the edit only when both sides state an identity. An edit without
        // "characterID", or a record that claims none, goes by name alone.
        if (const QString *expected = edit->value(u"characterID"_s).stringValue();
            expected && identity && *identity != *expected)
            continue;

        const JSONValue::Object *setObject = edit->value(u"set"_s).objectValue();
        const JSONValue::Object set = setObject ? *setObject : JSONValue::Object();
        QStringList clear;
        if (const JSONValue::Array *names = edit->value(u"clear"_s).arrayValue()) {
            for (const JSONValue &name : *names) {
                if (const QString *text = name.stringValue())
                    clear.append(*text);
            }
        }

        // Must run before the loops below, because it compares the edit with the target's old
        // values.
        bool visualChange = false;
        for (const QString &field : fields.visualFields)
            visualChange = visualChange || identityFieldChanged(field, set, target, clear);
        QSet<QString> cleared = state.clearedIdentityFields.value(key);
        // Setting a field lifts its cleared mark. The clear loop runs second, so a field named in
        // both "set" and "clear" ends up empty and marked, unless it is a live field.
        for (auto it = set.cbegin(); it != set.cend(); ++it) {
            if (!fields.profileFields.contains(it.key()))
                continue;
            target.insert(it.key(), it.value());
            cleared.remove(it.key());
        }
        for (const QString &name : std::as_const(clear)) {
            if (!fields.profileFields.contains(name))
                continue;
            target.insert(name, JSONValue(QString()));
            if (!isLiveField(name))
                cleared.insert(name);
        }
        const bool clearsRef = clear.contains(u"ref"_s);
        // A visual change drops the old reference, since it shows the former look. A new "ref" in
        // the same edit is put in right after, but the portrait stays in invalidatedPortraits. If
        // "ref" is also in "clear", clearing wins and the given one is not used.
        if (visualChange || clearsRef) {
            state.invalidatedPortraits.insert(key);
            target.insert(u"ref"_s, JSONValue(QString()));
        }
        if (!clearsRef) {
            const QString *ref = set.value(u"ref"_s).stringValue();
            if (const std::optional<QString> trimmed = trimmedNonEmpty(ref ? std::optional(*ref) : std::nullopt))
                target.insert(u"ref"_s, JSONValue(*trimmed));
        }
        state.clearedIdentityFields.insert(key, cleared);
        if (protagonist)
            state.you = target;
        else
            state.characters.insert(key, target);
    }
}

} // namespace tessary
