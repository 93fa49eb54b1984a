/*
 * Builds the mechanics state a story has before its first scene and resolves the names under which
 * values are filed in it. seedFromSetup drives the work, and the helpers it calls write into one
 * shared StoryMechanicsState. Order matters there: the axes come first because they decide which
 * meter values are kept and how they are clamped, the protagonist's name precedes owner lookups,
 * and the cast precedes the starting relationships that may overwrite or clear its values.
 * Unusable input is skipped, so the seeding still yields a state.
 */
#include "StorySetupSeeding.h"

#include "StoryDocument.h"
#include "StoryMechanicsRules.h"

#include <algorithm>
#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// Signed axes run from -100 to 100 and the others from 0 to 100, so -30 stays -30 on a signed axis
// but becomes 0 on an unsigned one.
double clamped(double value, bool signed_)
{
    return std::clamp(value, signed_ ? -100.0 : 0.0, 100.0);
}

// Gives nothing for a missing value, a value without a number, NaN or infinity, which lets callers
// tell "no usable number" from a real 0.
std::optional<double> finiteNumber(const std::optional<JSONValue> &value)
{
    if (!value)
        return std::nullopt;
    const std::optional<double> number = value->numberValue();
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return number;
}

// A value that says something about how a character looks.
bool isMeaningful(const JSONValue &value)
{
    bool meaningful = false;
    switch (value.kind()) {
    case JSONValue::Kind::string:
        meaningful = !value.stringValue()->isEmpty();
        break;
    case JSONValue::Kind::number: {
        const double number = *value.numberValue();
        // Zero counts as not filled in, like an empty string or false.
        meaningful = std::isfinite(number) && number != 0;
        break;
    }
    case JSONValue::Kind::boolean:
        meaningful = *value.boolValue();
        break;
    case JSONValue::Kind::object:
    case JSONValue::Kind::array:
        // Even an empty object or array gets past the switch; the text test at the end then
        // decides.
        meaningful = true;
        break;
    case JSONValue::Kind::null:
        break;
    }
    // Whatever its kind, a value whose text is blank says nothing, so a string of spaces is turned
    // down here.
    return meaningful && !scriptText(value).trimmed().isEmpty();
}

// Age is not among the keys, so a cast member with only a name and an age counts as undescribed
// and gets no relationship or meters.
bool hasLookDetails(const JSONValue::Object &record)
{
    static const QStringList lookDetailKeys = {u"look"_s,     u"hair"_s,   u"height"_s,
                                               u"bodyType"_s, u"gender"_s, u"breasts"_s};
    return std::any_of(lookDetailKeys.cbegin(), lookDetailKeys.cend(), [&record](const QString &key) {
        const auto it = record.constFind(key);
        return it != record.cend() && isMeaningful(*it);
    });
}

void seedCastMember(const StoryCastMember &castMember, StoryMechanicsState &state)
{
    if (!isSafeKey(castMember.name, characterNameLimit))
        return;
    const QString name = castMember.name.trimmed();
    // The extensions go in first so that the name, presence and age set below win over extension
    // entries with the same keys.
    JSONValue::Object record = castMember.extensions;
    record.insert(u"name"_s, JSONValue(name));
    record.insert(u"present"_s, JSONValue(false));
    if (castMember.age)
        record.insert(u"age"_s, *castMember.age);

    const bool detailed = hasLookDetails(record);
    QString look = scriptText(jsonOptionalMember(record, u"look"_s)).trimmed();
    if (look.isEmpty())
        look = characterLookText(record);
    // Stores the look as text, including one composed from other details, so gender "woman" and
    // hair "red" leave "woman, red hair" under "look".
    if (detailed && !look.isEmpty())
        record.insert(u"look"_s, JSONValue(look));
    const std::optional<double> relationship = numberValue(jsonOptionalMember(record, u"relationship"_s));
    // An undescribed character is still recorded here; the return below only keeps it out of the
    // relationships and meters.
    state.characters.insert(name, record);
    // Only a character the story describes takes part in relationships and meters.
    if (!detailed || look.isEmpty())
        return;

    // This test must come before the insert below, or the name would never reach the order list;
    // it also keeps a repeated cast name from being listed twice.
    if (!state.relationships.contains(name))
        state.relationshipOrder.append(name);
    // A described character without a given relationship starts at 0 rather than without an entry.
    state.relationships.insert(name, std::clamp(relationship.value_or(0.0), -100.0, 100.0));

    QMap<QString, double> values;
    for (auto it = castMember.axes.cbegin(); it != castMember.axes.cend(); ++it) {
        const auto axis = state.axes.constFind(it.key());
        // Values on axes the story does not define are dropped, which is why state.axes has to be
        // filled before the cast.
        if (axis == state.axes.cend())
            continue;
        const std::optional<double> value =
            socialAxisKeys().contains(it.key()) ? finiteNumber(it.value()) : numberValue(it.value());
        if (value)
            values.insert(it.key(), clamped(*value, axis->signed_));
    }
    // A character without usable values gets no meter entry; resolveMeterOwner can still find it
    // through the relationships.
    if (!values.isEmpty())
        state.meters.insert(name, values);
}

// The listed things go in before the facts' single item, so when both name the same thing the
// listed description stays. The limit applies to both together and cuts from the end: 20 distinct
// listed things plus a new single item make 21, and the single item is the one dropped.
void seedInventory(const StoryFacts &facts, StoryMechanicsState &state)
{
    if (const JSONValue::Array *entries = facts.extensions.value(u"inventory"_s).arrayValue()) {
        for (const JSONValue &entry : *entries) {
            if (const QString *text = entry.stringValue()) {
                addInventoryItem(*text, QString(), state);
                continue;
            }
            const JSONValue::Object *object = entry.objectValue();
            if (!object)
                continue;
            const QString *name = object->value(u"item"_s).stringValue();
            if (!name)
                name = object->value(u"name"_s).stringValue();
            if (!name)
                continue;
            const QString *desc = object->value(u"desc"_s).stringValue();
            addInventoryItem(*name, desc ? *desc : QString(), state);
        }
    }
    if (!facts.item.trimmed().isEmpty())
        addInventoryItem(facts.item, u"what you carried into this"_s, state);
    if (state.inventory.size() > inventoryLimit)
        state.inventory.resize(inventoryLimit);
}

void seedProtagonist(const StoryFacts &facts, const QStringList &profileFields, StoryMechanicsState &state)
{
    state.you.insert(u"look"_s, JSONValue(facts.protagonistLook));
    state.you.insert(u"gender"_s, JSONValue(facts.protagonistGender));
    for (const QString &field : profileFields) {
        if (field.isEmpty())
            continue;
        // The facts keep a profile field under a prefixed key: "hairColor" is looked up as
        // "protagonistHairColor" but stored in the state as "hairColor".
        const QString key = u"protagonist"_s + field.left(1).toUpper() + field.mid(1);
        const auto it = facts.extensions.constFind(key);
        // Runs after the look and gender above, so a profile field with either name replaces that
        // value.
        if (it != facts.extensions.cend())
            state.you.insert(field, *it);
    }
    // Guarantees that these three keys exist, as empty text unless a profile field has already
    // supplied a value.
    for (const QString &key : {u"wearing"_s, u"pose"_s, u"expression"_s}) {
        if (!state.you.contains(key))
            state.you.insert(key, JSONValue(QString()));
    }
}

} // namespace

// resolveMeterOwner lists the same text among the protagonist's names. The two must stay in step,
// because applyStartingRelationship passes on an owner that applyStandingChanges resolves a second
// time.
QString protagonistKey()
{
    return u"__you__"_s;
}

QMap<QString, StoryMechanicsAxis> meterKit(const StoryDocument &story)
{
    QMap<QString, StoryMechanicsAxis> axes = defaultMechanicsAxes();
    const JSONValue::Object *kit = story.facts.extensions.value(u"kit"_s).objectValue();
    if (!kit)
        return axes;
    const JSONValue::Array *meters = kit->value(u"meters"_s).arrayValue();
    if (!meters)
        return axes;
    // Only the first six entries are looked at, so an unusable one still takes up a place: eight
    // entries with the second malformed add at most five meters.
    for (qsizetype i = 0; i < std::min(meters->size(), meterKitSize); ++i) {
        const JSONValue::Object *meter = meters->at(i).objectValue();
        if (!meter)
            continue;
        const QString *key = meter->value(u"key"_s).stringValue();
        // "bond" is the relationship, never a meter; only that exact spelling is taken.
        if (!key || !isSafeKey(*key, meterKitKeyLimit) || *key == u"bond"_s)
            continue;
        StoryMechanicsAxis axis;
        const QString *scale = meter->value(u"scale"_s).stringValue();
        // Any scale other than the exact text "signed", including a missing one, makes the axis
        // unsigned.
        axis.signed_ = scale && *scale == u"signed"_s;
        // Needs signed_ to be set already: a default of -20 is kept on a signed axis and becomes 0
        // on an unsigned one.
        axis.defaultValue = clamped(finiteNumber(jsonOptionalMember(*meter, u"default"_s)).value_or(0.0), axis.signed_);
        axis.fairmath = true;
        const QString *label = meter->value(u"label"_s).stringValue();
        axis.label = label ? *label : *key;
        const QString *hint = meter->value(u"narratorHint"_s).stringValue();
        axis.narratorHint = hint ? *hint : QString();
        // Replaces a default axis or an earlier kit meter that has the same key.
        axes.insert(*key, axis);
    }
    return axes;
}

// A look that is blank after trimming falls through to the composed text. Gender "woman", age 30
// and hair "red" give "woman, 30 years old, red hair"; with no details at all the result is empty.
QString characterLookText(const JSONValue::Object &record)
{
    const std::optional<JSONValue> look = jsonOptionalMember(record, u"look"_s);
    if (isTruthy(look)) {
        const QString text = scriptText(look).trimmed();
        if (!text.isEmpty())
            return text;
    }
    QStringList parts;
    const auto part = [&record, &parts](const QString &key, const QString &suffix) {
        const std::optional<JSONValue> value = jsonOptionalMember(record, key);
        if (isTruthy(value))
            parts.append(scriptText(value).trimmed() + suffix);
    };
    part(u"gender"_s, QString());
    const std::optional<JSONValue> age = jsonOptionalMember(record, u"age"_s);
    // Age is tested for null, not with isTruthy like the other parts, so that an age of 0 is not
    // ruled out for being zero.
    if (age && !age->isNull()) {
        const QString text = scriptText(age).trimmed();
        if (!text.isEmpty())
            parts.append(text + u" years old"_s);
    }
    part(u"height"_s, QString());
    part(u"hair"_s, u" hair"_s);
    part(u"bodyType"_s, u" build"_s);
    part(u"breasts"_s, u" breasts"_s);
    return parts.join(u", "_s);
}

void addInventoryItem(const QString &name, const QString &desc, StoryMechanicsState &state)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    const QString folded = trimmed.toLower();
    for (const StoryInventoryItem &item : std::as_const(state.inventory)) {
        // The first entry wins, so adding a known thing again changes neither its spelling nor its
        // description.
        if (foldedName(item.item) == folded)
            return;
    }
    state.inventory.append(StoryInventoryItem{trimmed, desc});
}

QString resolveCharacterID(const QString &name, const StoryMechanicsState &state)
{
    QString current = name.trimmed();
    if (state.characterAliases.isEmpty())
        return current;
    QSet<QString> visited;
    for (;;) {
        // Records each name before following its alias, so that the check at the end of the loop
        // can recognise a return to it.
        visited.insert(current.toLower());
        const QString folded = foldedName(current);
        auto alias = state.characterAliases.cend();
        // Compares folded names one by one, since a direct map lookup would miss an alias spelled
        // in another case.
        for (auto it = state.characterAliases.cbegin(); it != state.characterAliases.cend(); ++it) {
            if (foldedName(it.key()) == folded) {
                alias = it;
                break;
            }
        }
        if (alias == state.characterAliases.cend())
            return current;
        current = alias.value();
        // With A leading to B and B back to A, a walk from A visits both and stops here with A;
        // without this check it would never end.
        if (visited.contains(current.toLower()))
            return current;
    }
}

// Aliases are followed first, so a character whose alias leads to "you" is filed as the
// protagonist. Meter keys are tried before relationship keys, and the name returned last may have
// no entry in either, so callers check before reading.
QString resolveMeterOwner(const QString &name, const StoryMechanicsState &state)
{
    const QString resolved = resolveCharacterID(name, state);
    const QString folded = resolved.toLower();
    static const QSet<QString> protagonistNames = {u"__you__"_s, u"you"_s, u"player"_s, u"protagonist"_s};
    // An unnamed protagonist has no name to be called by: a blank name is no one.
    const QString protagonist = foldedName(state.protagonistName);
    if (protagonistNames.contains(folded) || (!protagonist.isEmpty() && folded.trimmed() == protagonist))
        return protagonistKey();
    const QString meterKey = matchCharacterKey(resolved, state.meters);
    if (state.meters.contains(meterKey))
        return meterKey;
    return matchCharacterKey(resolved, state.relationships);
}

std::optional<double> characterMeterValue(const QString &name, const QString &axis, const StoryMechanicsState &state)
{
    const QString owner = resolveMeterOwner(name, state);
    const auto meters = state.meters.constFind(owner);
    if (meters != state.meters.cend()) {
        const auto value = meters->constFind(axis);
        if (value != meters->cend())
            return *value;
    }
    // A social axis without a recorded value is reported as unknown, because its default would
    // look like a value someone had set.
    if (socialAxisKeys().contains(axis))
        return std::nullopt;
    const auto defined = state.axes.constFind(axis);
    if (defined == state.axes.cend())
        return std::nullopt;
    return defined->defaultValue;
}

void applyStartingRelationship(const std::optional<JSONValue> &values, const QString &character,
                               StartingRelationshipSide side, StoryMechanicsState &state)
{
    const JSONValue::Object *object = values ? values->objectValue() : nullptr;
    if (!object)
        return;
    for (auto it = object->cbegin(); it != object->cend(); ++it) {
        const QString &axis = it.key();
        const JSONValue &value = it.value();
        // Resolved again for each axis, because an earlier pass may have added or removed the very
        // entries the lookup consults.
        const QString owner = resolveMeterOwner(character, state);
        // The protagonist's side is rewritten as a change record so that applyStandingChanges does
        // the checking and clamping: trust 40 becomes a "set" of 40, and null becomes a "clear".
        if (side == StartingRelationshipSide::fromPlayer) {
            JSONValue::Object change;
            change.insert(u"character"_s, JSONValue(owner));
            change.insert(u"axis"_s, JSONValue(axis));
            change.insert(u"op"_s, JSONValue(value.isNull() ? u"clear"_s : u"set"_s));
            change.insert(u"value"_s, value);
            applyStandingChanges({JSONValue(change)}, StandingTarget::playerRelationships, state);
            continue;
        }
        const std::optional<double> number = finiteNumber(value);
        // The bond lives in state.relationships, not among the meters, and its order list has to
        // gain and lose names together with that map.
        if (axis == u"bond"_s) {
            const QString key = matchCharacterKey(owner, state.relationships);
            if (number) {
                if (!state.relationships.contains(key))
                    state.relationshipOrder.append(key);
                state.relationships.insert(key, std::clamp(*number, -100.0, 100.0));
            } else if (value.isNull()) {
                state.relationships.remove(key);
                const QString folded = foldedName(key);
                state.relationshipOrder.removeIf([&folded](const QString &name) { return foldedName(name) == folded; });
            }
            continue;
        }
        // A number on an undefined axis is ignored, and 150 on a defined one is stored as 100. A
        // value that is neither a finite number nor null changes nothing.
        if (number) {
            const auto defined = state.axes.constFind(axis);
            if (defined != state.axes.cend())
                state.meters[owner].insert(axis, clamped(*number, defined->signed_));
        } else if (value.isNull()) {
            // Uses find rather than operator[], so clearing a value does not create an empty entry
            // for an owner that had none.
            if (const auto meters = state.meters.find(owner); meters != state.meters.end())
                meters->remove(axis);
            if (const auto labels = state.meterLabels.find(owner); labels != state.meterLabels.end())
                labels->remove(axis);
        }
    }
}

// One routine serves both tables, which differ in key name, key length, lower bound and accepted
// keys. Changes are applied in order, so a later one sees the result of an earlier one.
void applyStandingChanges(const JSONValue::Array &changes, StandingTarget target, StoryMechanicsState &state)
{
    const bool guard = target == StandingTarget::guardScopes;
    QMap<QString, QMap<QString, double>> &table = guard ? state.guardScopes : state.playerRelationships;
    const QString keyName = guard ? u"scope"_s : u"axis"_s;
    const qsizetype keyLimit = guard ? guardTopicLimit : playerAxisLimit;
    const double lowerBound = guard ? 0.0 : -100.0;
    static const QSet<QString> playerAxes = {u"bond"_s, u"trust"_s, u"attraction"_s};

    for (const JSONValue &element : changes) {
        const JSONValue::Object *change = element.objectValue();
        if (!change)
            continue;
        const QString *character = change->value(u"character"_s).stringValue();
        if (!character || !isSafeKey(*character, characterNameLimit))
            continue;
        const QString *op = change->value(u"op"_s).stringValue();
        if (!op || (*op != u"set"_s && *op != u"add"_s && *op != u"clear"_s))
            continue;
        const QString owner = resolveMeterOwner(*character, state);
        // Works on a copy that is written back only at the end of the pass, so a change skipped
        // further down leaves the table as it was.
        QMap<QString, double> current = table.value(owner);
        const QString *rawKey = change->value(keyName).stringValue();
        if (!rawKey || !isSafeKey(*rawKey, keyLimit))
            continue;
        QString key;
        // A Guard topic is free text and is matched against the owner's existing topics, while a
        // player axis must be one of three fixed names once trimmed and lower-cased, so " Trust "
        // is taken as "trust".
        if (guard) {
            key = matchCharacterKey(*rawKey, current);
        } else {
            key = rawKey->trimmed().toLower();
            if (!playerAxes.contains(key))
                continue;
        }
        if (*op == u"clear"_s) {
            current.remove(key);
        } else {
            const std::optional<double> value = finiteNumber(jsonOptionalMember(*change, u"value"_s));
            if (!value)
                continue;
            double next = *value;
            if (*op == u"add"_s) {
                // Adding needs a value to add to; a missing one is not treated as 0.
                if (!current.contains(key))
                    continue;
                next += current.value(key);
            } else if (guard && !current.contains(key) && current.size() >= guardTopicCount) {
                continue;
            }
            // Adding 30 to 80 stores 100, and setting a Guard topic to -5 stores 0.
            current.insert(key, std::clamp(next, lowerBound, 100.0));
        }
        // An owner stays in the table only while it has at least one value, so clearing the last
        // one removes its entry too.
        if (current.isEmpty())
            table.remove(owner);
        else
            table.insert(owner, current);
    }
}

StoryMechanicsState seedFromSetup(const StoryDocument &story, const QList<JSONValue> &startingRelationships,
                                  const QStringList &profileFields)
{
    StoryMechanicsState state;
    state.axes = meterKit(story);
    state.protagonistName = story.facts.protagonist;
    for (auto it = story.authorVars.cbegin(); it != story.authorVars.cend(); ++it) {
        state.authoredVariableNames.insert(it.key());
        StoryAuthorVariable variable = it.value();
        // The value is brought into line with the variable's declared type before it is stored,
        // and the story's own copy is left unchanged.
        variable.value = normalizedVariableValue(variable.value, variable.type);
        state.vars.insert(it.key(), variable);
    }
    for (const StoryCastMember &castMember : story.authorCast)
        seedCastMember(castMember, state);
    seedInventory(story.facts, state);
    state.special = story.facts.special;
    seedProtagonist(story.facts, profileFields, state);
    // Comes after the cast so that an explicit starting value replaces the one seeded from the
    // cast member, and a null removes it.
    for (const JSONValue &element : startingRelationships) {
        const JSONValue::Object *entry = element.objectValue();
        const QString *character = entry ? entry->value(u"character"_s).stringValue() : nullptr;
        if (!character)
            continue;
        applyStartingRelationship(jsonOptionalMember(*entry, u"towardPlayer"_s), *character,
                                  StartingRelationshipSide::towardPlayer, state);
        applyStartingRelationship(jsonOptionalMember(*entry, u"fromPlayer"_s), *character,
                                  StartingRelationshipSide::fromPlayer, state);
    }
    return state;
}

} // namespace tessary
