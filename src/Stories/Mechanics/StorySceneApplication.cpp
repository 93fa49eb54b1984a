/*
 * Plays one scene into the running story state, so that applying scenes in order rebuilds the
 * state after the last of them. applyScene is the driver: it hands the scene's extension fields
 * and variable changes to one step after another, each of which changes the shared state directly.
 * Most steps treat missing or wrongly typed fields as no change, but pose, expression and pending
 * encounter guidance last for one scene and are emptied when it does not give them. Steps that
 * need earlier values read them before writing.
 */
#include "StorySceneApplication.h"

#include "StoryBible.h"
#include "StoryCastChanges.h"
#include "StoryMechanicsRules.h"
#include "StoryNumericChanges.h"
#include "StoryPlaceNames.h"
#include "StorySetupSeeding.h"

#include <QRegularExpression>

#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// Copies the value and keeps absent apart from null for the functions that take it.
std::optional<JSONValue> extension(const StoryScene &scene, const QString &key)
{
    const auto it = scene.extensions.constFind(key);
    if (it == scene.extensions.cend())
        return std::nullopt;
    return *it;
}

// A value that is no string counts as absent, but an empty string is returned as text. Callers for
// whom blank text should count as missing pass the result through trimmedNonEmpty.
std::optional<QString> textMember(const JSONValue::Object &object, const QString &key)
{
    if (const QString *text = object.value(key).stringValue())
        return *text;
    return std::nullopt;
}

// The reference leads into `object`, or to a shared empty array, so it must not outlive the
// scene's fields.
const JSONValue::Array &arrayOrEmpty(const JSONValue::Object &object, const QString &key)
{
    static const JSONValue::Array empty;
    const auto it = object.constFind(key);
    if (it == object.cend())
        return empty;
    const JSONValue::Array *array = it->arrayValue();
    return array ? *array : empty;
}

void applyPeriod(const JSONValue::Object &extensions, StoryMechanicsState &state)
{
    static const QStringList periodWords = {u"morning"_s, u"afternoon"_s, u"evening"_s, u"night"_s};
    const std::optional<QString> period = textMember(extensions, u"period"_s);
    // The word must match exactly; "Morning" falls through to the free text below. When neither
    // gives a period, the former one stays.
    if (period && periodWords.contains(*period)) {
        state.period = *period;
        return;
    }
    if (const std::optional<QString> timeOfDay = textMember(extensions, u"timeOfDay"_s)) {
        if (const std::optional<QString> found = periodOfTimeOfDay(*timeOfDay))
            state.period = *found;
    }
}

void applyPlace(const JSONValue::Object &extensions, StoryMechanicsState &state)
{
    const std::optional<QString> name = trimmedNonEmpty(textMember(extensions, u"locationName"_s));
    if (!name)
        return;
    // Resolved against the place before this scene, so locationName may be overwritten only after
    // the comparison further down.
    const QString resolved = resolvePlaceName(*name, state.locationName, state.places.keys());
    if (const std::optional<QString> setting = trimmedNonEmpty(textMember(extensions, u"setting"_s))) {
        state.setting = *setting;
        // Appended at the first description alone, so the order is by when a place was first
        // described, not by its last visit.
        if (!state.places.contains(resolved))
            state.placeOrder.append(resolved);
        state.places.insert(resolved, *setting);
    } else if (!isSamePlace(state.locationName, resolved)) {
        // A move without a description brings back the stored one, or leaves the setting empty for
        // a place without one. Staying in the same place keeps the present setting.
        state.setting = state.places.value(resolved);
    }
    state.locationName = resolved;
    while (state.places.size() > describedPlaceLimit && !state.placeOrder.isEmpty()) {
        const QString oldest = state.placeOrder.takeFirst();
        // The current place leaves the order but keeps its description.
        if (oldest != resolved)
            state.places.remove(oldest);
    }
}

void applyProtagonist(const JSONValue::Object &extensions, StoryMechanicsState &state)
{
    const JSONValue::Object *given = extensions.value(u"you"_s).objectValue();
    const JSONValue::Object protagonist = given ? *given : JSONValue::Object();

    QString wearing;
    const auto clothing = protagonist.constFind(u"wearing"_s);
    // An explicit null means wearing nothing and leaves the text empty. A missing or blank value
    // falls back to the older field, then to what was worn before.
    if (clothing == protagonist.cend() || !clothing->isNull()) {
        wearing = trimmedNonEmpty(textMember(protagonist, u"wearing"_s))
                      .value_or(trimmedNonEmpty(textMember(extensions, u"protagonistWearing"_s))
                                    .value_or(textMember(state.you, u"wearing"_s).value_or(QString())));
    }
    state.you.insert(u"wearing"_s, JSONValue(wearing));
    // Has no fallback to the former value, unlike clothing: a scene that gives no pose or
    // expression empties it.
    const auto current = [&](const QString &key, const QString &extensionKey) {
        return JSONValue(
            textMember(protagonist, key).value_or(textMember(extensions, extensionKey).value_or(QString())));
    };
    state.you.insert(u"pose"_s, current(u"pose"_s, u"protagonistPose"_s));
    state.you.insert(u"expression"_s, current(u"expression"_s, u"protagonistExpression"_s));
}

void applyInventory(const JSONValue::Object &extensions, StoryMechanicsState &state)
{
    for (const JSONValue &element : arrayOrEmpty(extensions, u"inventoryChanges"_s)) {
        const JSONValue::Object *change = element.objectValue();
        if (!change || change->isEmpty())
            continue;
        const std::optional<QString> item = textMember(*change, u"item"_s);
        if (!item || item->isEmpty())
            continue;
        // Whatever is not "remove" adds, a missing "op" included.
        if (textMember(*change, u"op"_s) == u"remove"_s)
            removeInventoryItems(*item, state);
        else
            addInventoryItem(*item, textMember(*change, u"desc"_s).value_or(QString()), state);
    }
    // Cut from the front once all changes are in, so a removal later in the scene can still make
    // room.
    if (state.inventory.size() > inventoryLimit)
        state.inventory.remove(0, state.inventory.size() - inventoryLimit);
}

void applyVariables(const QList<StoryStateChange> &changes, StoryMechanicsState &state)
{
    for (const StoryStateChange &change : changes) {
        if (!isSafeKey(change.name, variableNameLimit))
            continue;
        // A known variable keeps its type; the type stated by the change matters for new ones
        // alone.
        const auto existing = state.vars.find(change.name);
        if (existing != state.vars.end()) {
            // "add" sums numbers on a stat, with an unreadable number counted as 0. On the other
            // types it falls to the branch below and replaces the value.
            if (change.op == u"add"_s && existing->type == StoryAuthorVariable::Kind::stat) {
                const double sum = numberValue(existing->value).value_or(0) + numberValue(change.value).value_or(0);
                // A sum past the largest number keeps the value: none is no number a story can store.
                if (std::isfinite(sum))
                    existing->value = JSONValue(sum);
            } else {
                existing->value = normalizedVariableValue(change.value, existing->type);
            }
            continue;
        }
        StoryAuthorVariable variable;
        const std::optional<double> number = change.value.numberValue();
        // A stated type wins. Otherwise a finite number makes a stat and anything else a flag. The
        // operation is not looked at for a new variable, so adding 5 to an unknown name stores 5.
        variable.type = change.type.value_or(number && std::isfinite(*number) ? StoryAuthorVariable::Kind::stat
                                                                              : StoryAuthorVariable::Kind::flag);
        variable.value = normalizedVariableValue(change.value, variable.type);
        variable.desc = change.name;
        state.vars.insert(change.name, variable);
    }
}

void applySpecial(const JSONValue::Object &extensions, StoryMechanicsState &state)
{
    for (const JSONValue &element : arrayOrEmpty(extensions, u"specialChanges"_s)) {
        const JSONValue::Object *change = element.objectValue();
        if (!change || change->isEmpty())
            continue;
        const std::optional<QString> op = textMember(*change, u"op"_s);
        if (op == u"remove"_s) {
            // Changes run in order, so a remove followed by a set starts from an empty record
            // instead of the old one.
            state.special.reset();
        } else if (op == u"set"_s) {
            const std::optional<QString> label = trimmedNonEmpty(textMember(*change, u"label"_s));
            if (!label)
                continue;
            const JSONValue::Object *current = state.special ? state.special->objectValue() : nullptr;
            // A set is laid over the current record: keys it does not name keep their values.
            JSONValue::Object special = current ? *current : JSONValue::Object();
            for (auto it = change->cbegin(); it != change->cend(); ++it) {
                if (it.key() != u"op"_s)
                    special.insert(it.key(), it.value());
            }
            // Written after the copy, so the trimmed label replaces the raw one the loop has just
            // put in.
            special.insert(u"label"_s, JSONValue(*label));
            // Not carried over like the other keys: a set without "desc" empties the old
            // description.
            special.insert(u"desc"_s, change->value(u"desc"_s, JSONValue(QString())));
            state.special = JSONValue(special);
        }
    }
}

void applyEncounter(const JSONValue::Object &extensions, StoryMechanicsState &state)
{
    const JSONValue::Object *encounter = extensions.value(u"encounter"_s).objectValue();
    const std::optional<QString> id = encounter ? textMember(*encounter, u"id"_s) : std::nullopt;
    // Without an encounter the guidance of the former scene is dropped, so it does not linger past
    // its turn.
    if (!id || id->isEmpty()) {
        state.pendingAmbient.clear();
        return;
    }
    // An id met for the first time starts at zero and becomes 1.
    state.encounterLog[*id] += 1;
    state.pendingAmbient = textMember(*encounter, u"guidance"_s).value_or(QString());
}

} // namespace

std::optional<QString> periodOfTimeOfDay(const QString &timeOfDay)
{
    // Unicode properties make \b, \s and \w those of ICU's regular expressions.
    constexpr auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    static const std::pair<QRegularExpression, QString> patterns[] = {
        {QRegularExpression(u"\\b(midnight|night|late[\\s-]?night)\\b"_s, options), u"night"_s},
        {QRegularExpression(u"\\b(evening|dusk|sunset|twilight|after[\\s-]?dark)\\b"_s, options), u"evening"_s},
        {QRegularExpression(u"\\b(afternoon|midday|noon|lunch)\\b"_s, options), u"afternoon"_s},
        {QRegularExpression(u"\\b(morning|dawn|sunrise|breakfast|brunch)\\b"_s, options), u"morning"_s}};
    // The first pattern that matches wins, so the order is the rule: "the morning after a long
    // night" is night. Word boundaries keep "tonight" from matching "night".
    for (const auto &[pattern, period] : patterns) {
        if (pattern.match(timeOfDay).hasMatch())
            return period;
    }
    return std::nullopt;
}

void removeInventoryItems(const QString &name, StoryMechanicsState &state)
{
    // Removes each item whose folded name is equal, not just the first one.
    const QString folded = foldedName(name);
    state.inventory.removeIf([&folded](const StoryInventoryItem &item) { return foldedName(item.item) == folded; });
}

void applyScene(const StoryScene &scene, std::int64_t sceneNumber, StoryMechanicsState &state,
                const StoryCharacterFields &fields)
{
    const JSONValue::Object &extensions = scene.extensions;
    if (!extensions.isEmpty()) {
        applyPeriod(extensions, state);
        // Needed for a scene that describes its setting without naming a place, where applyPlace
        // returns before touching it.
        if (const std::optional<QString> setting = trimmedNonEmpty(textMember(extensions, u"setting"_s)))
            state.setting = *setting;
        applyPlace(extensions, state);
        if (const std::optional<QString> timeOfDay = trimmedNonEmpty(textMember(extensions, u"timeOfDay"_s)))
            state.timeOfDay = *timeOfDay;
    }
    // From here on the steps also run for a scene without extensions; variable changes are stored
    // outside them, and the protagonist's pose must still be emptied.
    applyPortraitChanges(arrayOrEmpty(extensions, u"characters"_s), state);
    applyCanonicalTransformations(extension(scene, u"canonicalChanges"_s), state);
    applyProtagonist(extensions, state);
    applyInventory(extensions, state);
    applyVariables(scene.stateChanges, state);
    applySpecial(extensions, state);

    const std::optional<double> version = extensions.value(u"mechanicsVersion"_s).numberValue();
    // A missing version, or one below 2, leaves fair math in force for both numeric steps.
    const bool useVersion2 = version && std::isfinite(*version) && *version >= 2;
    applyRelationshipChanges(arrayOrEmpty(extensions, u"relationshipChanges"_s), useVersion2, state);
    applyMeterChanges(arrayOrEmpty(extensions, u"meterChanges"_s), useVersion2, state);
    applyStandingChanges(arrayOrEmpty(extensions, u"playerRelationshipChanges"_s), StandingTarget::playerRelationships,
                         state);
    applyStandingChanges(arrayOrEmpty(extensions, u"guardChanges"_s), StandingTarget::guardScopes, state);
    applyCharacterEdits(extension(scene, u"narvex.characterEdits.v1"_s), fields, state);
    applyCanonChanges(scene, sceneNumber, state);
    applyEncounter(extensions, state);
    // Set last, so the steps above still find the count from before this scene. It takes the
    // number given instead of counting up, so the caller must number the scenes correctly.
    state.sceneCount = sceneNumber;
}

} // namespace tessary
