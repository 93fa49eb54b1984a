/*
 * Decides whether a choice is open to the player and, if not, what reason to show.
 * parseChoiceRequirement checks the shape of a requirement, and lockedReason runs it before
 * reading one, which is why it can then follow pointers without testing them again. Each
 * requirement has one subject, and lockedReason has a branch for each: items, places and times are
 * matched by folded name, while meters, relationships and variables go through compareRequirement.
 * In both functions nullopt is the good outcome and a text explains the problem.
 */
#include "StoryChoiceRequirement.h"

#include "StoryMechanicsRules.h"
#include "StorySetupSeeding.h"

#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype requirementTextLimit = 200;

// The subjects a requirement can be about. A new one also needs a branch in lockedReason, or its
// choices stay locked.
const QStringList &subjectKeys()
{
    static const QStringList keys = {u"var"_s, u"rel"_s, u"meter"_s, u"item"_s, u"location"_s, u"time"_s};
    return keys;
}

const QSet<QString> &operators()
{
    static const QSet<QString> ops = {u">="_s, u">"_s, u"<="_s, u"<"_s, u"=="_s, u"is"_s};
    return ops;
}

} // namespace

// Returns nullopt both for no requirement and for a well-formed one. A JSON null is reported as
// not being an object, so lockedReason deals with null before calling this.
std::optional<QString> parseChoiceRequirement(const std::optional<JSONValue> &requirement,
                                              const QMap<QString, StoryMechanicsAxis> &axes)
{
    if (!requirement)
        return std::nullopt;
    const JSONValue::Object *object = requirement->objectValue();
    if (!object)
        return u"A choice requirement is not an object."_s;

    QString subject;
    // Exactly one subject is allowed: an object with none counts 0 and one with both "var" and
    // "item" counts 2, and both are refused.
    qsizetype subjects = 0;
    for (const QString &key : subjectKeys()) {
        if (object->contains(key)) {
            subject = key;
            ++subjects;
        }
    }
    const QString ambiguous = u"A choice has unsupported or ambiguous requirements."_s;
    if (subjects != 1)
        return ambiguous;
    for (auto it = object->cbegin(); it != object->cend(); ++it) {
        if (it.key() != subject && it.key() != u"op"_s && it.key() != u"value"_s)
            return ambiguous;
    }
    // A requirement may leave "op" out; lockedReason then compares with "==".
    if (const QString *op = object->value(u"op"_s).stringValue(); op && !operators().contains(*op))
        return u"A choice uses an unsupported comparison."_s;

    // The count above proved that this key exists, so the iterator can be dereferenced.
    const JSONValue &value = *object->constFind(subject);
    if (subject == u"meter"_s) {
        const JSONValue::Object *meter = value.objectValue();
        if (!meter)
            return u"A character-meter requirement is malformed."_s;
        const QString *character = meter->value(u"character"_s).stringValue();
        const QString *axis = meter->value(u"axis"_s).stringValue();
        // Two members in all, and both expected names among them, means there is no room for an
        // extra key. The axis must be one the story defines.
        if (meter->size() != 2 || !meter->contains(u"character"_s) || !meter->contains(u"axis"_s) || !character
            || !isSafeKey(*character, characterNameLimit) || !axis || !axes.contains(*axis))
            return u"A choice refers to an unknown character meter."_s;
    } else {
        const QString *text = value.stringValue();
        if (!text || !isSafeKey(*text, requirementTextLimit))
            return u"A choice requirement has an invalid identifier."_s;
    }

    // Only these three are compared with a value. Items, places and times are simply met or not,
    // so a missing "value" is no fault there.
    if (subject == u"var"_s || subject == u"rel"_s || subject == u"meter"_s) {
        const auto target = object->constFind(u"value"_s);
        if (target == object->cend())
            return u"A comparison has no target value."_s;
        switch (target->kind()) {
        case JSONValue::Kind::number:
            if (!std::isfinite(*target->numberValue()))
                return u"A comparison target must be finite."_s;
            break;
        case JSONValue::Kind::object:
        case JSONValue::Kind::array:
        case JSONValue::Kind::null:
            return u"A comparison target is not a supported scalar."_s;
        // Text and booleans are fit targets for "==" and "is"; the ordering operators need a
        // number on both sides and otherwise yield false.
        case JSONValue::Kind::string:
        case JSONValue::Kind::boolean:
            break;
        }
    }
    return std::nullopt;
}

bool placeOrTimeMatches(const QString &current, const QString &required)
{
    const QString here = foldedName(current);
    const QString wanted = foldedName(required);
    // Every string contains the empty one, so without this test an unknown place would match any
    // requirement.
    if (here.isEmpty() || wanted.isEmpty())
        return false;
    // Containment counts in both directions: "harbor" is met at "harbor gate", and "harbor gate"
    // is met at "harbor".
    return here == wanted || here.contains(wanted) || wanted.contains(here);
}

bool compareRequirement(const JSONValue &current, const QString &op, const JSONValue &target)
{
    // Compares only truthiness, so 5 "is" true holds although the two values differ.
    if (op == u"is"_s)
        return isTruthy(current) == isTruthy(target);
    // Equal values of any kind settle "==" here, which is how texts match. Unequal ones get a
    // second chance as numbers below.
    if (op == u"=="_s && current == target)
        return true;
    const std::optional<double> a = numberValue(current);
    const std::optional<double> t = numberValue(target);
    if (!a || !t)
        return false;
    if (op == u">="_s)
        return *a >= *t;
    if (op == u">"_s)
        return *a > *t;
    if (op == u"<="_s)
        return *a <= *t;
    if (op == u"<"_s)
        return *a < *t;
    // Left for "==", after the ordering operators have been handled.
    return *a == *t;
}

// Differs from truthiness for numbers: 0 is content. Empty texts, lists and objects, false, null
// and a missing value are not.
bool hasContent(const std::optional<JSONValue> &value)
{
    if (!value)
        return false;
    switch (value->kind()) {
    case JSONValue::Kind::object:
        return !value->objectValue()->isEmpty();
    case JSONValue::Kind::array:
        return !value->arrayValue()->isEmpty();
    case JSONValue::Kind::string:
        return !value->stringValue()->isEmpty();
    case JSONValue::Kind::number:
        return true;
    case JSONValue::Kind::boolean:
        return *value->boolValue();
    case JSONValue::Kind::null:
        return false;
    }
    return false;
}

std::optional<QString> lockedReason(const std::optional<JSONValue> &requirement, const JSONValue::Object &extensions,
                                    const StoryMechanicsState &state)
{
    // Checked before the requirement, so an unavailable Special is locked even without one. Its
    // reason comes from the status and is not replaced by the author's text. Without a status in
    // the state this check does not apply.
    if (const QString *specialID = extensions.value(u"specialId"_s).stringValue(); specialID && state.specialStatus) {
        const StorySpecialStatus &status = *state.specialStatus;
        if (!status.available || status.abilityId != *specialID)
            return status.reason.isEmpty() ? u"This Special is unavailable."_s : status.reason;
    }
    if (!requirement || requirement->isNull())
        return std::nullopt;

    const QString *authored = extensions.value(u"lockedReason"_s).stringValue();
    const QString authorText = authored ? authored->trimmed() : QString();
    // The author's own reason, when not blank, replaces the built-in text in every lock below.
    const auto locked = [&authorText](const QString &text) { return authorText.isEmpty() ? text : authorText; };

    // A returned text means the requirement is malformed. The choice is then locked, not opened,
    // and the detail is left out of what the player sees.
    if (parseChoiceRequirement(requirement, state.axes))
        return locked(u"This choice uses unsupported requirements"_s);

    // From here on the parse has proved that this is an object with one subject of the right type.
    const JSONValue::Object &object = *requirement->objectValue();
    const QString *opText = object.value(u"op"_s).stringValue();
    const QString op = opText ? *opText : u"=="_s;
    const JSONValue target = object.value(u"value"_s);
    const QString notYet = u"Not available yet"_s;

    // Carrying an entry with the same folded name is enough; no amount is compared. The reason
    // shows the trimmed name, so " rope " gives "You need rope".
    if (const QString *item = object.value(u"item"_s).stringValue()) {
        const QString wanted = foldedName(*item);
        for (const StoryInventoryItem &carried : state.inventory) {
            if (foldedName(carried.item) == wanted)
                return std::nullopt;
        }
        return locked(u"You need "_s + item->trimmed());
    }
    if (const QString *place = object.value(u"location"_s).stringValue()) {
        if (placeOrTimeMatches(state.locationName, *place))
            return std::nullopt;
        return locked(u"Not the right place"_s);
    }
    if (const QString *time = object.value(u"time"_s).stringValue()) {
        if (placeOrTimeMatches(state.timeOfDay, *time))
            return std::nullopt;
        return locked(u"Not the right time"_s);
    }
    if (const JSONValue::Object *meter = object.value(u"meter"_s).objectValue()) {
        const std::optional<double> value = characterMeterValue(*meter->value(u"character"_s).stringValue(),
                                                                *meter->value(u"axis"_s).stringValue(), state);
        // A meter without a value locks the choice whatever the operator: "<" 5 is not met by a
        // missing meter, since nothing is read as 0. Relationships and variables follow the same
        // rule.
        if (value && compareRequirement(JSONValue(*value), op, target))
            return std::nullopt;
        return locked(notYet);
    }
    if (const QString *name = object.value(u"rel"_s).stringValue()) {
        // Resolved through aliases and then matched to a key, so a requirement written with a
        // former name still finds the relationship.
        const QString key = matchCharacterKey(resolveCharacterID(*name, state), state.relationships);
        const auto relationship = state.relationships.constFind(key);
        if (relationship != state.relationships.cend() && compareRequirement(JSONValue(*relationship), op, target))
            return std::nullopt;
        return locked(notYet);
    }
    if (const QString *name = object.value(u"var"_s).stringValue()) {
        // Variables are looked up by their exact name, without the folding or aliases used for
        // characters.
        const auto variable = state.vars.constFind(*name);
        if (variable != state.vars.cend() && compareRequirement(variable->value, op, target))
            return std::nullopt;
        return locked(notYet);
    }
    // Every current subject has returned by now. This keeps a choice locked if a subject is added
    // to subjectKeys() without a branch above.
    return locked(notYet);
}

} // namespace tessary
