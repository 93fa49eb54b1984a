/*
 * Compares a story's plot points, achievements, endings, encounters and recorded luck with fixed
 * tables of known keys and values, and turns each kind of mismatch into a sentence.
 * nativeProfileIssues walks the story, while the grant and requirement checks judge single entries
 * and can be called on their own. Missing or wrongly typed values are mostly read as empty objects
 * or strings, and the rule at hand then refuses or accepts the emptiness. The story is read, not
 * changed. A new key or kind has to be added to its table, or stories that use it are reported.
 */
#include "StoryNativeProfile.h"

#include "StoryMechanicsRules.h"

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

using Table = QSet<QString>;

// Lower-case words, because the story's mode is trimmed and lower-cased before the lookup. The
// other tables are matched exactly as written, so "Flag" is not the kind "flag".
const Table endingModes = {u""_s, u"sandbox"_s, u"arc"_s, u"authored"_s, u"open"_s, u"open-ended"_s, u"none"_s};
const Table plotPointKeys = {u"id"_s,           u"at"_s,         u"beat"_s,         u"role"_s,
                             u"strength"_s,     u"fired"_s,      u"opened"_s,       u"openedAt"_s,
                             u"resolved"_s,     u"resolvedAt"_s, u"resolvesWhen"_s, u"minScenesOpen"_s,
                             u"expiresAfter"_s, u"grants"_s,     u"timing"_s,       u"deadlineAtOpen"_s};
// Of the three kind tables this one alone lists "meter", so within this file the axis check of
// isSupportedRequirement is reached just for plot completions. "narrator" is missing because
// nativeProfileIssues lets it through before the table is asked.
const Table plotCompletionKinds = {u"flag"_s, u"var"_s, u"rel"_s, u"meter"_s};
const Table achievementKeys = {u"id"_s, u"title"_s, u"desc"_s, u"requirement"_s, u"reward"_s, u"icon"_s, u"hidden"_s};
const Table achievementRequirementKinds = {u"flag"_s, u"var"_s, u"rel"_s, u"item"_s, u"plotPoint"_s, u"count"_s};
// Has no "reward": an ending that carries one is refused by its keys, although it passes through
// the same check as an achievement.
const Table endingKeys = {u"id"_s, u"title"_s, u"desc"_s, u"requirement"_s, u"kind"_s, u"setsEndingReady"_s};
const Table endingRequirementKinds = {u"flag"_s, u"var"_s, u"rel"_s, u"item"_s, u"plotPoint"_s};
const Table requirementKeys = {u"kind"_s, u"name"_s, u"op"_s, u"value"_s, u"axis"_s, u"subValue"_s, u"count"_s};
const Table requirementOperators = {u">"_s, u">="_s, u"<"_s, u"<="_s, u"=="_s, u"is"_s};
const Table builtInMeterAxes = {u"attraction"_s, u"anger"_s, u"resolve"_s, u"arousal"_s, u"guard"_s,
                                u"mood"_s,       u"trust"_s, u"energy"_s,  u"shields"_s};
const Table grantKeys = {u"name"_s, u"op"_s, u"value"_s, u"type"_s, u"desc"_s};
const Table grantOperators = {u"add"_s, u"set"_s};
const Table encounterKeys = {u"id"_s,     u"guidance"_s, u"consequence"_s, u"when"_s,
                             u"chance"_s, u"weight"_s,   u"cooldown"_s,    u"maxFires"_s};
const Table encounterConditionKeys = {u"location"_s, u"timeOfDay"_s, u"period"_s, u"charPresent"_s,
                                      u"flag"_s,     u"var"_s,       u"rel"_s};
const Table relationshipConditionKeys = {u"name"_s, u"op"_s, u"value"_s};
const Table luckBands = {u"med"_s, u"medium"_s, u"high"_s};
const Table luckOutcomes = {u"favor"_s, u"cost"_s};
const Table luckKeys = {u"band"_s, u"outcome"_s, u"face"_s, u"pFavor"_s};

constexpr qsizetype grantNameLimit = 160;

// Gives asObject something lasting to refer to when there is no object; a local one would leave
// its callers with a dangling reference.
const JSONValue::Object emptyObject;

// The pointer leads into `object` and holds while that object lives unchanged. Null means the key
// is absent; a key that holds JSON null gives a pointer to that null value.
const JSONValue *field(const JSONValue::Object &object, const QString &key)
{
    const auto found = object.constFind(key);
    return found == object.cend() ? nullptr : &*found;
}

// A value taken as an object: its entries, or none.
const JSONValue::Object &asObject(const JSONValue *value)
{
    return value && value->objectValue() ? *value->objectValue() : emptyObject;
}

// A value taken as a string: the string, or "".
QString asString(const JSONValue *value)
{
    return value && value->stringValue() ? *value->stringValue() : QString();
}

// An empty object fits any table, so required keys need a check of their own beside this one.
bool keysFit(const JSONValue::Object &object, const Table &table)
{
    for (auto it = object.cbegin(); it != object.cend(); ++it) {
        if (!table.contains(it.key()))
            return false;
    }
    return true;
}

std::optional<JSONValue> optionalField(const JSONValue::Object &object, const QString &key)
{
    const JSONValue *value = field(object, key);
    return value ? std::optional<JSONValue>(*value) : std::nullopt;
}

// Null both for an absent key and for a value that is not an array; a caller that wants to report
// the wrong type must look at the field itself.
const JSONValue::Array *arrayField(const JSONValue::Object &object, const QString &key)
{
    const JSONValue *value = field(object, key);
    return value ? value->arrayValue() : nullptr;
}

// Merges repeats and keeps the order of first discovery: three flawed plot points give one
// sentence.
void addOnce(QStringList &issues, const QString &text)
{
    if (!issues.contains(text))
        issues.append(text);
}

// Achievements or endings: ids unique within the list, known keys, requirement and reward.
bool isWellFormedAutomation(const JSONValue &element, QSet<QString> &seen, const Table &keys, const Table &kinds,
                            const StoryDocument &story)
{
    // An element that is not an object is read as an empty one and then fails for want of an id.
    const JSONValue::Object &object = asObject(&element);
    const QString id = asString(field(object, u"id"_s));
    const bool fresh = !id.isEmpty() && !seen.contains(id);
    // Recorded before the rest is judged, so a second entry with this id is refused even when the
    // first was itself unsupported.
    if (!id.isEmpty())
        seen.insert(id);
    return fresh && keysFit(object, keys)
           && isSupportedRequirement(optionalField(object, u"requirement"_s), kinds, story)
           && isSupportedGrantList(optionalField(object, u"reward"_s));
}

bool isWellFormedEncounter(const JSONValue &element)
{
    const JSONValue::Object &object = asObject(&element);
    if (asString(field(object, u"id"_s)).isEmpty())
        return false;
    // One of the two texts is enough; an encounter with neither has nothing to tell the narrator.
    if (asString(field(object, u"guidance"_s)).isEmpty() && asString(field(object, u"consequence"_s)).isEmpty())
        return false;
    if (!keysFit(object, encounterKeys))
        return false;
    // Without a "when" the object is empty and passes: the encounter simply has no condition.
    const JSONValue::Object &when = asObject(field(object, u"when"_s));
    if (!keysFit(when, encounterConditionKeys))
        return false;
    const JSONValue::Object &rel = asObject(field(when, u"rel"_s));
    return rel.isEmpty() || keysFit(rel, relationshipConditionKeys);
}

} // namespace

bool isSupportedGrant(const JSONValue &grant)
{
    const JSONValue::Object &object = asObject(&grant);
    const QString name = asString(field(object, u"name"_s));
    // The length counts UTF-16 units: a name of 160 passes, one of 161 does not.
    if (name.isEmpty() || name.size() > grantNameLimit || isEngineOwnedFlag(name) || !keysFit(object, grantKeys))
        return false;
    // "op" may be left out, but one that is present must be a string of the table; a number is
    // read as an empty string and refused.
    if (const JSONValue *op = field(object, u"op"_s); op && !grantOperators.contains(asString(op)))
        return false;
    // Presence is what counts; the type of the value is not judged here.
    return object.contains(u"value"_s);
}

bool isSupportedGrantList(const std::optional<JSONValue> &grants)
{
    if (!grants || grants->isNull())
        return true;
    const JSONValue::Array *list = grants->arrayValue();
    if (!list)
        return false;
    // An empty array passes, since there is no grant in it to refuse.
    return std::all_of(list->cbegin(), list->cend(), [](const JSONValue &grant) { return isSupportedGrant(grant); });
}

bool isSupportedRequirement(const std::optional<JSONValue> &requirement, const QSet<QString> &kinds,
                            const StoryDocument &story)
{
    // Unlike a grant list, a requirement is mandatory: absent, null and non-object values all end
    // in false.
    const JSONValue::Object *object = requirement ? requirement->objectValue() : nullptr;
    if (!object)
        return false;
    const QString kind = asString(field(*object, u"kind"_s));
    if (!kinds.contains(kind) || asString(field(*object, u"name"_s)).isEmpty() || !keysFit(*object, requirementKeys))
        return false;
    if (const JSONValue *op = field(*object, u"op"_s); op && !requirementOperators.contains(asString(op)))
        return false;
    // The other kinds are done here. Whether the flag, item or character they name exists in the
    // story is not looked up.
    if (kind != u"meter"_s)
        return true;
    const QString axis = asString(field(*object, u"axis"_s));
    if (builtInMeterAxes.contains(axis))
        return true;
    // Custom meters come from the story's kit. A missing kit is read as empty and leaves the
    // built-in axes as the sole choice.
    const JSONValue::Object &kit = asObject(field(story.facts.extensions, u"kit"_s));
    if (const JSONValue::Array *meters = arrayField(kit, u"meters"_s)) {
        for (const JSONValue &meter : *meters) {
            const JSONValue::Object *entry = meter.objectValue();
            // Insists on a real string: through asString a meter without a key would equal a
            // requirement without an axis, both being empty.
            const JSONValue *key = entry ? field(*entry, u"key"_s) : nullptr;
            if (key && key->stringValue() && *key->stringValue() == axis)
                return true;
        }
    }
    return false;
}

QStringList nativeProfileIssues(const StoryDocument &story)
{
    QStringList issues;
    const JSONValue::Object &setup = story.facts.extensions;

    // Reports a wrong type once per table; null counts as absent. The loops further down skip a
    // table that is not an array, so its entries raise nothing more.
    for (const QString &key : {u"encounters"_s, u"endings"_s}) {
        const JSONValue *table = field(setup, key);
        if (table && !table->arrayValue() && !table->isNull())
            addOnce(issues, u"The "_s + key + u" table must be an array."_s);
    }

    if (!endingModes.contains(story.facts.endingMode.trimmed().toLower()))
        addOnce(issues, u"This story uses an unsupported ending mode."_s);

    QSet<QString> plotIDs;
    for (const JSONValue &element : story.facts.plotPoints) {
        const JSONValue::Object &point = asObject(&element);
        const QString id = asString(field(point, u"id"_s));
        const bool fresh = !id.isEmpty() && !plotIDs.contains(id);
        if (!id.isEmpty())
            plotIDs.insert(id);
        // Several flaws in one point still give one sentence, but its completion condition is
        // judged separately below and may add a second.
        if (!fresh || asString(field(point, u"beat"_s)).isEmpty() || !keysFit(point, plotPointKeys)
            || !isSupportedGrantList(optionalField(point, u"grants"_s)))
            addOnce(issues, u"A plot point has unsupported fields, rewards or identity."_s);
        const JSONValue *resolvesWhen = field(point, u"resolvesWhen"_s);
        // An absent or empty condition is accepted. A non-empty `completion` also proves that
        // `resolvesWhen` is not null, which the dereference below relies on.
        const JSONValue::Object &completion = asObject(resolvesWhen);
        if (!completion.isEmpty() && asString(field(completion, u"kind"_s)) != u"narrator"_s
            && !isSupportedRequirement(*resolvesWhen, plotCompletionKinds, story))
            addOnce(issues, u"A plot completion condition is unsupported."_s);
    }

    QSet<QString> achievementIDs;
    for (const JSONValue &element : story.facts.achievements) {
        if (!isWellFormedAutomation(element, achievementIDs, achievementKeys, achievementRequirementKinds, story))
            addOnce(issues, u"An automatic achievement definition is unsupported."_s);
    }
    if (const JSONValue::Array *endings = arrayField(setup, u"endings"_s)) {
        // Separate from the achievement ids, so an ending and an achievement may share an id.
        QSet<QString> endingIDs;
        for (const JSONValue &element : *endings) {
            if (!isWellFormedAutomation(element, endingIDs, endingKeys, endingRequirementKinds, story))
                addOnce(issues, u"An automatic ending definition is unsupported."_s);
        }
    }

    if (const JSONValue::Array *encounters = arrayField(setup, u"encounters"_s)) {
        for (const JSONValue &element : *encounters) {
            if (!isWellFormedEncounter(element))
                addOnce(issues, u"An automatic encounter definition is unsupported."_s);
        }
    }

    // The sentence carries the scene's number counted from 1, so addOnce does not merge different
    // scenes: flawed luck in the first and third gives "Scene 1 …" and "Scene 3 …".
    for (qsizetype i = 0; i < story.scenes.size(); ++i) {
        const JSONValue *luck = field(story.scenes[i].extensions, u"luck"_s);
        if (!luck || luck->isNull())
            continue;
        // Luck that is not an object is read as empty and fails at the missing band.
        const JSONValue::Object &object = asObject(luck);
        if (!luckBands.contains(asString(field(object, u"band"_s)))
            || !luckOutcomes.contains(asString(field(object, u"outcome"_s))) || !keysFit(object, luckKeys))
            addOnce(issues, u"Scene "_s + QString::number(i + 1) + u" has unsupported luck weather."_s);
    }
    return issues;
}

} // namespace tessary
