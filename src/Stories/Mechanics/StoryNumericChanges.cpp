/*
 * Applies a scene's relationship and meter changes to the story state. Both appliers first group
 * the usable changes under a resolved key, then run through each group in the order given, and
 * limit the outcome against the value from before the scene. Grouping comes first so that several
 * changes to one character share one limit where the limit is for the scene. Entries without a
 * usable character, axis or number are skipped. The axes, characters and name matching they depend
 * on must already be in the state.
 */
#include "StoryNumericChanges.h"

#include "StoryMechanicsRules.h"
#include "StorySetupSeeding.h"

#include <algorithm>
#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// Keeps an absent key apart from one that holds null; the result is a copy.
std::optional<JSONValue> memberOf(const JSONValue::Object &object, const QString &key)
{
    const auto it = object.constFind(key);
    if (it == object.cend())
        return std::nullopt;
    return *it;
}

// A change whose "character" may be used as a key.
const QString *changedCharacter(const JSONValue &element)
{
    // The returned pointer leads into `element`, so it is good as long as the array of changes is.
    const JSONValue::Object *change = element.objectValue();
    if (!change || change->isEmpty())
        return nullptr;
    const QString *character = change->value(u"character"_s).stringValue();
    if (!character || !isSafeKey(*character, characterNameLimit))
        return nullptr;
    return character;
}

// Every word's first letter upper case, its other letters lower case.
QString capitalizedWords(const QString &text)
{
    // "inner fire" and "INNER FIRE" both become "Inner Fire"; spaces are kept as they are.
    QString result;
    result.reserve(text.size());
    bool wordStart = true;
    for (const QChar c : text) {
        if (c.isSpace()) {
            result.append(c);
            wordStart = true;
            continue;
        }
        result.append(wordStart ? c.toUpper() : c.toLower());
        wordStart = false;
    }
    return result;
}

// The keys must be lower case, because resolveAxisKey lowers a name before looking it up here.
const QMap<QString, QString> &axisAliases()
{
    static const QMap<QString, QString> aliases = {
        {u"control"_s, u"arousal"_s}, {u"edge"_s, u"arousal"_s}, {u"climax"_s, u"arousal"_s},
        {u"orgasm"_s, u"arousal"_s},  {u"heat"_s, u"arousal"_s}, {u"will"_s, u"resolve"_s},
        {u"strength"_s, u"energy"_s}, {u"power"_s, u"energy"_s}, {u"stamina"_s, u"energy"_s},
        {u"shield"_s, u"shields"_s},  {u"ward"_s, u"shields"_s}, {u"barrier"_s, u"shields"_s}};
    return aliases;
}

} // namespace

// With a lowest of 0, adding 20 to 80 gives 80 + 20/100 * 20 = 84, while taking 20 away gives 80 -
// 80/100 * 20 = 64. `lowest` must be below 100, or the division fails. The result is not clamped:
// a large enough amount still passes the bound, so callers clamp afterwards.
double fairMathSum(double value, double amount, double lowest)
{
    const double room = amount > 0 ? 100 - value : value - lowest;
    return std::floor(value + (room / (100 - lowest)) * amount + 0.5);
}

std::optional<QString> resolveAxisKey(const JSONValue::Object &change, const QMap<QString, StoryMechanicsAxis> &axes)
{
    // An "axis" that names nothing in `axes` does not end the search; "axisRaw" still gets its
    // turn.
    for (const QString &key : {u"axis"_s, u"axisRaw"_s}) {
        const QString *candidate = change.value(key).stringValue();
        if (!candidate)
            continue;
        const QString lowered = candidate->toLower();
        const QString axis = axisAliases().value(lowered, lowered);
        if (axes.contains(axis))
            return axis;
    }
    return std::nullopt;
}

void applyRelationshipChanges(const JSONValue::Array &changes, bool useVersion2, StoryMechanicsState &state)
{
    // The map sorts its keys, so the order of first mention is kept apart; it decides the order in
    // which new characters enter relationshipOrder.
    QStringList groupOrder;
    QMap<QString, QList<const JSONValue::Object *>> groups;
    for (const JSONValue &element : changes) {
        const QString *character = changedCharacter(element);
        if (!character)
            continue;
        // Resolved before grouping, so two spellings of one character end up under one key and
        // share one cap.
        const QString key = matchCharacterKey(resolveCharacterID(*character, state), state.relationships);
        if (!groups.contains(key))
            groupOrder.append(key);
        groups[key].append(element.objectValue());
    }

    for (const QString &key : std::as_const(groupOrder)) {
        if (!state.relationships.contains(key))
            state.relationshipOrder.append(key);
        // A character without an entry starts at 30, and is stored at that value even when none of
        // its changes holds a number.
        const double current = state.relationships.value(key, startingRelationship);
        double running = current;
        bool major = false;
        bool cheat = false;
        for (const JSONValue::Object *change : groups.value(key)) {
            // A change without a number is passed over whole, so its "major" or "cheat" does not
            // count either.
            const std::optional<double> value = numberValue(memberOf(*change, u"value"_s));
            if (!value)
                continue;
            const bool add = change->value(u"op"_s).stringValue() && *change->value(u"op"_s).stringValue() == u"add"_s;
            const double next = !add ? *value : useVersion2 ? running + *value : fairMathSum(running, *value, -100);
            // Sums of huge values must not leave a value that is no number.
            if (std::isfinite(next))
                running = next;
            major = major || isTruthy(memberOf(*change, u"major"_s));
            cheat = cheat || isTruthy(memberOf(*change, u"cheat"_s));
        }
        // The cap works on the net move of the scene, sets included. From 30, a set to 90 is a
        // move of 60 and ends at 38, at 48 when major and at 90 when a cheat.
        double delta = running - current;
        if (!cheat) {
            // A major turn of less than 12 falls back to the ordinary limit: a move of 10 is cut
            // to 8.
            const double limit = major && std::fabs(delta) >= 12 ? 18 : 8;
            delta = std::clamp(delta, -limit, limit);
        }
        state.relationships.insert(key, std::clamp(current + delta, -100.0, 100.0));
    }

    if (state.relationships.size() > relationshipsKept) {
        for (const QString &key : std::as_const(state.relationshipOrder)) {
            if (state.relationships.size() <= relationshipsKept)
                break;
            // Characters marked present are passed over, so the table can stay above its limit
            // when too many of them are. A key with no character record counts as absent.
            const auto cast = state.characters.constFind(key);
            if (cast != state.characters.cend() && cast->value(u"present"_s).boolValue() == std::optional(true))
                continue;
            state.relationships.remove(key);
        }
    }
    // Done after the loop above, which walks this list and must not have it change underneath.
    state.relationshipOrder.removeIf([&state](const QString &key) { return !state.relationships.contains(key); });
}

void applyMeterChanges(const JSONValue::Array &changes, bool useVersion2, StoryMechanicsState &state)
{
    using Group = std::pair<QString, QString>; // owner, axis
    QList<Group> groupOrder;
    QMap<Group, QList<const JSONValue::Object *>> groups;
    for (const JSONValue &element : changes) {
        const QString *character = changedCharacter(element);
        if (!character)
            continue;
        const std::optional<QString> axis = resolveAxisKey(*element.objectValue(), state.axes);
        if (!axis)
            continue;
        // Grouped by the resolved owner and axis, so "will" and "resolve" for the same owner are
        // one meter.
        const Group group{resolveMeterOwner(*character, state), *axis};
        if (!groups.contains(group))
            groupOrder.append(group);
        groups[group].append(element.objectValue());
    }

    for (const Group &group : std::as_const(groupOrder)) {
        const auto &[owner, axisKey] = group;
        const auto definition = state.axes.constFind(axisKey);
        if (definition == state.axes.cend())
            continue;
        const double lowest = definition->signed_ ? -100 : 0;
        // Fair math applies to an axis that asks for it, unless the scene uses version 2.
        const bool plain = !definition->fairmath || useVersion2;
        const bool social = socialAxisKeys().contains(axisKey);
        QMap<QString, double> meters = state.meters.value(owner);
        QMap<QString, QString> labels = state.meterLabels.value(owner);
        // Stays fixed for the whole scene, while `exists` follows the changes. A meter that is new
        // in this scene therefore takes each set without a step limit.
        const bool missingBefore = !meters.contains(axisKey);
        const double old = meters.value(axisKey, definition->defaultValue);
        double running = old;
        bool exists = !missingBefore;
        bool cleared = false;
        bool changed = false;
        bool cheat = false;

        for (const JSONValue::Object *change : groups.value(group)) {
            const QString *opText = change->value(u"op"_s).stringValue();
            const QString op = opText ? opText->toLower() : u"set"_s;
            // A clear also drops the label and starts again from the default. Later changes of the
            // same scene may bring the meter back.
            if (op == u"clear"_s || op == u"remove"_s) {
                meters.remove(axisKey);
                labels.remove(axisKey);
                running = definition->defaultValue;
                exists = false;
                cleared = true;
                changed = true;
                continue;
            }
            const std::optional<JSONValue> given = memberOf(*change, u"value"_s);
            if (social && !(given && given->numberValue() && std::isfinite(*given->numberValue())))
                continue;
            const std::optional<double> value = numberValue(given);
            if (!value)
                continue;
            const bool changeCheat = isTruthy(memberOf(*change, u"cheat"_s));
            double next = 0;
            if (op == u"add"_s) {
                // `exists` is also true after a set earlier in this scene, so a set followed by an
                // add works on a social axis.
                if (social && !exists)
                    continue;
                next = plain ? running + *value : fairMathSum(running, *value, lowest);
            } else if (cleared || missingBefore || changeCheat) {
                next = *value;
            } else {
                // The limit is per change, not per scene: from 20, two sets to 100 give 48 and
                // then 76.
                const double step = axisKey == u"arousal"_s ? 40 : 28;
                next = running + std::clamp(*value - running, -step, step);
            }
            if (std::isfinite(next))
                running = next;
            cheat = cheat || changeCheat;

            const QString *labelText = change->value(u"label"_s).stringValue();
            if (const std::optional<QString> label =
                    trimmedNonEmpty(labelText ? std::optional(*labelText) : std::nullopt)) {
                // A label given with the change replaces the old one; one made from the raw axis
                // name below just fills a gap.
                labels.insert(axisKey, leadingCharacters(*label, meterLabelLimit));
            } else if (!labels.contains(axisKey)) {
                const QString *raw = change->value(u"axisRaw"_s).stringValue();
                if (!raw)
                    raw = change->value(u"axis"_s).stringValue();
                // A raw name equal to the axis key adds nothing. Axis "resolve" with the raw name
                // "inner-fire" gets the label "Inner Fire".
                if (raw && raw->toLower() != axisKey) {
                    QString words = leadingCharacters(*raw, meterLabelLimit);
                    words.replace(u'_', u' ').replace(u'-', u' ');
                    labels.insert(axisKey, capitalizedWords(words));
                }
            }
            exists = true;
            cleared = false;
            changed = true;
        }

        if (!cleared) {
            // A social axis without a usable change is left untouched. Another axis goes on and is
            // stored, at its default if it had no value.
            if (!changed && social)
                continue;
            // Measured from the value before the scene, so many small losses cannot slip past:
            // from 70, a fall to 30 is held at 50. One cheat in the group lifts this.
            if (axisKey == u"resolve"_s && !cheat && old >= 50 && running < old)
                running = std::max(running, old - 20);
            // Clamped once at the end, so the running value may leave the range in between: 90
            // plus 30 minus 20 in plain sums ends at 100, not 80.
            meters.insert(axisKey, std::clamp(running, lowest, 100.0));
        }
        // `meters` and `labels` are copies, so a clear too takes effect here.
        state.meters.insert(owner, meters);
        state.meterLabels.insert(owner, labels);
    }
}

} // namespace tessary
