/*
 * Checks three lists that a scene carries in its extensions and stops at the first one that breaks
 * its grammar. checkList unwraps a list and hands each entry to the rule function for that list,
 * which works through the small require helpers. The rules report a violation by throwing
 * Malformed, and checkList turns that into the error callers see, naming the list. Nothing is
 * written back, so a scene that passes leaves here exactly as it came.
 */
#include "StoryAutomationChanges.h"

#include "StoryMechanicsError.h"
#include "UnicodeText.h"

#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype idLimit = 160;

// Carries no details because the rules do not know which list they are reading; checkList adds the
// key when it catches this.
struct Malformed {};

bool isValidID(const JSONValue *value)
{
    static const QSet<QString> reserved = {u"__proto__"_s, u"prototype"_s, u"constructor"_s, u"tostring"_s,
                                           u"valueof"_s};
    // A null pointer is a missing member, so jsonMember's result can be passed straight in.
    if (!value || !value->stringValue())
        return false;
    const QString &id = *value->stringValue();
    if (unicodetext::isBlank(id))
        return false;
    // The limit counts graphemes, while size() counts UTF-16 units and is never the smaller of the
    // two, so short ids skip the slower count. An id of 100 emoji of two units each has size 200
    // but still passes, as 100 graphemes.
    if (id.size() > idLimit && unicodetext::graphemeCount(id, idLimit) > idLimit)
        return false;
    // Refuses control characters such as tab and newline, and DEL (127).
    for (const QChar c : id) {
        if (c.unicode() < 32 || c.unicode() == 127)
            return false;
    }
    // The reserved names are stored in lower case to match this lowered lookup; "toString" is
    // refused as "tostring".
    return !reserved.contains(id.toLower());
}

void requireAllowedKeys(const JSONValue::Object &entry, const QSet<QString> &allowed)
{
    for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
        if (!allowed.contains(it.key()))
            throw Malformed();
    }
}

void requireString(const JSONValue::Object &entry, const QString &key)
{
    // A missing key passes; only a value of another type fails.
    if (const JSONValue *value = jsonMember(entry, key); value && !value->stringValue())
        throw Malformed();
}

void requireFiniteNumber(const JSONValue::Object &entry, const QString &key)
{
    if (const JSONValue *value = jsonMember(entry, key)) {
        const std::optional<double> number = value->numberValue();
        if (!number || !std::isfinite(*number))
            throw Malformed();
    }
}

void requireBoolean(const JSONValue::Object &entry, const QString &key)
{
    // Tests that a boolean is there, not that it is true, so false passes.
    if (const JSONValue *value = jsonMember(entry, key); value && !value->boolValue())
        throw Malformed();
}

// The string value of `key`, or `fallback` when it is missing or not a string.
QString textOr(const JSONValue::Object &entry, const QString &key, const QString &fallback)
{
    const JSONValue *value = jsonMember(entry, key);
    return value && value->stringValue() ? *value->stringValue() : fallback;
}

void checkTrigger(const JSONValue::Object &entry, const QSet<QString> &axisNames)
{
    static const QSet<QString> allowed = {u"id"_s,      u"op"_s,    u"label"_s,    u"type"_s,     u"consequence"_s,
                                          u"oneShot"_s, u"prob"_s,  u"scaleVar"_s, u"scalePer"_s, u"scalePerScene"_s,
                                          u"var"_s,     u"meter"_s, u"op2"_s,      u"value"_s};
    static const QSet<QString> comparisons = {u">"_s, u">="_s, u"<"_s, u"<="_s, u"=="_s, u"is"_s};
    if (!isValidID(jsonMember(entry, u"id"_s)))
        throw Malformed();
    requireAllowedKeys(entry, allowed);
    // A trigger without an op counts as "arm". A disarm is done at this point: it needs a valid id
    // and known keys, but the types of its other members are not looked at.
    const QString op = textOr(entry, u"op"_s, u"arm"_s);
    if (op == u"disarm"_s)
        return;
    if (op != u"arm"_s)
        throw Malformed();
    const QString type = textOr(entry, u"type"_s, u"chance"_s);
    if (type != u"chance"_s && type != u"threshold"_s)
        throw Malformed();
    for (const QString &key : {u"label"_s, u"consequence"_s, u"scaleVar"_s, u"var"_s})
        requireString(entry, key);
    for (const QString &key : {u"prob"_s, u"scalePer"_s, u"scalePerScene"_s})
        requireFiniteNumber(entry, key);
    requireBoolean(entry, u"oneShot"_s);
    // The comparison, value and meter rules below apply to threshold triggers only.
    if (type != u"threshold"_s)
        return;
    if (!comparisons.contains(textOr(entry, u"op2"_s, u">="_s)))
        throw Malformed();
    // Refuses only containers, so a threshold may compare against text or a boolean as well as a
    // number.
    if (const JSONValue *value = jsonMember(entry, u"value"_s); value && (value->objectValue() || value->arrayValue()))
        throw Malformed();
    if (const JSONValue *meter = jsonMember(entry, u"meter"_s); meter && !meter->isNull()) {
        const JSONValue::Object *object = meter->objectValue();
        // Exactly two members, and both "character" and "axis" are required, so no other key can
        // slip in.
        if (!object || object->size() != 2 || !isValidID(jsonMember(*object, u"character"_s)))
            throw Malformed();
        const JSONValue *axis = jsonMember(*object, u"axis"_s);
        // "bond" is refused even if the story's axes include it.
        if (!axis || !axis->stringValue() || *axis->stringValue() == u"bond"_s
            || !axisNames.contains(*axis->stringValue()))
            throw Malformed();
    }
}

void checkThread(const JSONValue::Object &entry, bool isNewScene)
{
    static const QSet<QString> allowed = {u"id"_s, u"op"_s, u"title"_s, u"note"_s, u"quality"_s, u"plotPointId"_s};
    static const QSet<QString> operations = {u"open"_s, u"advance"_s, u"stall"_s, u"resolve"_s};
    const JSONValue *op = jsonMember(entry, u"op"_s);
    if (!op || !op->stringValue() || !operations.contains(*op->stringValue()))
        throw Malformed();
    requireAllowedKeys(entry, allowed);
    const JSONValue *id = jsonMember(entry, u"id"_s);
    const bool mayOmitID = isNewScene && *op->stringValue() == u"open"_s;
    // Only a wholly absent id is excused. In a new scene {"op":"open","title":"Lost key"} passes,
    // but the same entry with "id":"" fails, as does an "advance" without an id.
    if (!(mayOmitID && !id) && !isValidID(id))
        throw Malformed();
    for (const QString &key : {u"title"_s, u"note"_s, u"quality"_s, u"plotPointId"_s})
        requireString(entry, key);
}

void checkFired(const JSONValue::Object &entry)
{
    static const QSet<QString> allowed = {u"id"_s, u"label"_s, u"consequence"_s, u"oneShot"_s, u"plot"_s, u"kind"_s};
    if (!isValidID(jsonMember(entry, u"id"_s)))
        throw Malformed();
    requireAllowedKeys(entry, allowed);
    requireString(entry, u"label"_s);
    requireString(entry, u"consequence"_s);
    requireBoolean(entry, u"oneShot"_s);
    requireBoolean(entry, u"plot"_s);
    // "kind" may be left out, but "plot" is its only accepted value.
    if (const JSONValue *kind = jsonMember(entry, u"kind"_s);
        kind && (!kind->stringValue() || *kind->stringValue() != u"plot"_s))
        throw Malformed();
}

template <class Check>
void checkList(const StoryScene &scene, const QString &key, Check check)
{
    try {
        const JSONValue *list = jsonMember(scene.extensions, key);
        // A missing or null list is valid and means no changes; any other value that is not an
        // array is malformed.
        if (!list || list->isNull())
            return;
        if (!list->arrayValue())
            throw Malformed();
        for (const JSONValue &entry : *list->arrayValue()) {
            if (!entry.objectValue())
                throw Malformed();
            check(*entry.objectValue());
        }
    } catch (const Malformed &) {
        throw StoryMechanicsError::invalid(u"The "_s + key + u" grammar or recorded outcome is unsupported."_s);
    }
}

} // namespace

void validateAutomationChanges(const StoryScene &scene, const QSet<QString> &axisNames, bool isNewScene)
{
    // The captured reference to axisNames stays valid because checkList runs the check before it
    // returns.
    checkList(scene, u"triggerChanges"_s,
              [&axisNames](const JSONValue::Object &entry) { checkTrigger(entry, axisNames); });
    checkList(scene, u"threadChanges"_s,
              [isNewScene](const JSONValue::Object &entry) { checkThread(entry, isNewScene); });
    checkList(scene, u"fired"_s, [](const JSONValue::Object &entry) { checkFired(entry); });
}

} // namespace tessary
