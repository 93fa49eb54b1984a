/*
 * Brings what a scene says about its characters into the story state, along two separate paths.
 * applyPortraitChanges takes the scene's cast list and mostly fills gaps: details already held
 * stay, and cast members not listed become absent. validateCanonicalChanges and
 * applyCanonicalTransformations handle deliberate changes of identity, which do overwrite details.
 * The paths meet in two parts of the state: clearedIdentityFields holds details a scene listing
 * may not refill, and invalidatedPortraits holds characters whose references a scene listing may
 * not replace.
 */
#include "StoryCastChanges.h"

#include "JsonWriter.h"
#include "StoryMechanicsError.h"
#include "StoryMechanicsRules.h"
#include "StorySetupSeeding.h"
#include "UnicodeText.h"

#include <cmath>
#include <utility>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// The identity details a scene may fill in: the identity keys but the name and the portrait
// references.
const QSet<QString> &sceneIdentityFields()
{
    // Derived from characterIdentityKeys(), so a key added there becomes fillable by scenes
    // without a change here. The four removed keys must stay out of the gap filling: "name" is
    // what the record is found by, "ref" and "uploadRef" follow their own precedence in
    // applyPortraitChanges, and "refHash" is only read there.
    static const QSet<QString> fields = [] {
        QSet<QString> set(characterIdentityKeys().cbegin(), characterIdentityKeys().cend());
        for (const QString &key : {u"name"_s, u"ref"_s, u"uploadRef"_s, u"refHash"_s})
            set.remove(key);
        return set;
    }();
    return fields;
}

// Tells a missing or non-text value (nullopt) from an empty text (""), so callers can chain
// fallbacks with value_or.
std::optional<QString> textOf(const JSONValue::Object &object, const QString &key)
{
    if (const QString *text = object.value(key).stringValue())
        return *text;
    return std::nullopt;
}

// True for "" alone: blanks, null and numbers count as not empty, so a held value of that sort is
// not filled over.
bool isEmptyText(const JSONValue &value)
{
    const QString *text = value.stringValue();
    return text && text->isEmpty();
}

// How an identity value reads for comparison: a string as it is, a whole number without
// decimals, another finite number in its shortest form, anything else "".
QString comparableText(const std::optional<JSONValue> &value)
{
    if (!value)
        return QString();
    if (const QString *text = value->stringValue())
        return *text;
    const std::optional<double> number = value->numberValue();
    if (!number || !std::isfinite(*number))
        return QString();
    // The bound lies just under 2^53, so a whole number that passes it is exact as a double and
    // fits the 64-bit cast. An age stored as 30 reads "30" and equals the text "30"; 30.5 goes on
    // to the encoder below.
    if (std::trunc(*number) == *number && std::fabs(*number) < 9.0e15)
        return QString::number(std::int64_t(*number));
    return QString::fromLatin1(json::JsonWriter::encodeDouble(*number));
}

// The one exit for each malformed change, so all of them give the same message. Being noreturn, it
// lets callers use a pointer right after testing it.
[[noreturn]] void refuseCanonicalChanges()
{
    throw StoryMechanicsError::invalid(
        u"A canonicalChanges transformation needs a named character and supported identity values."_s);
}

} // namespace

void applyPortraitChanges(const JSONValue::Array &characters, StoryMechanicsState &state)
{
    // Keys of the characters this list names. Elements skipped for a bad shape or name are not
    // added, so they do not keep anyone present, and an empty list marks the whole cast absent.
    QSet<QString> touched;
    for (const JSONValue &element : characters) {
        const JSONValue::Object *listed = element.objectValue();
        if (!listed)
            continue;
        const QString *name = listed->value(u"name"_s).stringValue();
        if (!name || !isSafeKey(*name, characterNameLimit))
            continue;
        // Aliases are resolved first and the result is then matched to a key already in the cast,
        // so another spelling of a known name updates that record instead of starting a second
        // one.
        const QString key = matchCharacterKey(resolveCharacterID(*name, state), state.characters);
        touched.insert(key);

        JSONValue::Object entry;
        // Taken out rather than copied, so that changing it copies nothing; stored back below.
        if (const auto found = state.characters.find(key); found != state.characters.end())
            entry = std::exchange(*found, JSONValue::Object());
        else
            entry.insert(u"name"_s, JSONValue(key));
        // Details emptied by applyCharacterEdits and not set since. A scene may not fill them
        // again, or the next listing would undo the edit.
        const QSet<QString> cleared = state.clearedIdentityFields.value(key);

        // Only what the scene gives can fill a detail: its few keys are walked, not the 20 fields.
        for (auto given = listed->cbegin(); given != listed->cend(); ++given) {
            const QString &field = given.key();
            if (!sceneIdentityFields().contains(field) || cleared.contains(field) || given->isNull()
                || isEmptyText(*given))
                continue;
            // Only a missing or "" detail is filled. With hair "black" on file, a scene's "red" is
            // ignored here; changing it takes a canonical change.
            if (const auto held = entry.constFind(field); held != entry.cend() && !isEmptyText(*held))
                continue;
            entry.insert(field, *given);
        }

        // Both stored references are read before either is overwritten below, since they serve as
        // fallbacks.
        const std::optional<QString> storedRef = textOf(entry, u"ref"_s);
        const std::optional<QString> storedUpload = textOf(entry, u"uploadRef"_s);
        // A stale portrait counts as fixed too: its references were emptied on purpose, and the
        // scene must not bring an old one back. A non-blank "refHash" pins the portrait in the
        // same way.
        const bool portraitFixed =
            state.invalidatedPortraits.contains(key) || trimmedNonEmpty(textOf(entry, u"refHash"_s)).has_value();
        if (!portraitFixed) {
            // Here the scene wins, the reverse of the upload rule below: with "a" on file, a
            // scene's "b" is stored, while a blank one leaves "a".
            entry.insert(u"ref"_s,
                         JSONValue(trimmedNonEmpty(textOf(*listed, u"ref"_s)).value_or(storedRef.value_or(QString()))));
            if (!cleared.contains(u"uploadRef"_s)) {
                // An upload already on file wins over the scene's.
                entry.insert(
                    u"uploadRef"_s,
                    JSONValue(
                        trimmedNonEmpty(storedUpload).value_or(textOf(*listed, u"uploadRef"_s).value_or(QString()))));
            }
        } else {
            // The stored references are written back, as "" where there was no text, so after this
            // step the record has both keys as text.
            entry.insert(u"ref"_s, JSONValue(storedRef.value_or(QString())));
            entry.insert(u"uploadRef"_s, JSONValue(storedUpload.value_or(QString())));
        }

        // Blank clothing means unchanged, so the stored outfit stays. Pose and expression have no
        // such fallback and turn to "" when the scene leaves them out.
        entry.insert(u"wearing"_s, JSONValue(trimmedNonEmpty(textOf(*listed, u"wearing"_s))
                                                 .value_or(textOf(entry, u"wearing"_s).value_or(QString()))));
        entry.insert(u"pose"_s, JSONValue(textOf(*listed, u"pose"_s).value_or(QString())));
        entry.insert(u"expression"_s, JSONValue(textOf(*listed, u"expression"_s).value_or(QString())));
        // Being listed is enough to be present and in frame; only an explicit false says
        // otherwise.
        entry.insert(u"present"_s, JSONValue(listed->value(u"present"_s).boolValue().value_or(true)));
        entry.insert(u"inFrame"_s, JSONValue(listed->value(u"inFrame"_s).boolValue().value_or(true)));
        state.characters.insert(key, entry);
    }
    const JSONValue absent(false);
    for (auto it = state.characters.begin(); it != state.characters.end(); ++it) {
        // A record already marked absent is left alone, unshared.
        if (!touched.contains(it.key()) && !(it->value(u"present"_s) == absent))
            it->insert(u"present"_s, absent);
    }
}

// The order is the order in which applyCanonicalTransformations handles the fields.
// validateCanonicalChanges refuses a key outside this list, "name" and "reason" aside.
const QStringList &canonicalIdentityFields()
{
    static const QStringList fields = {u"gender"_s,  u"age"_s,      u"look"_s,       u"height"_s,       u"hair"_s,
                                       u"breasts"_s, u"bodyType"_s, u"portraitBg"_s, u"portraitAngle"_s};
    return fields;
}

// Checks without changing anything. An empty list passes, but each change in a list must name a
// character and give at least one usable value.
void validateCanonicalChanges(const JSONValue &changes)
{
    const JSONValue::Array *list = changes.arrayValue();
    if (!list)
        refuseCanonicalChanges();
    // Compared in lower case below, so "Constructor" is refused as well.
    static const QSet<QString> reservedNames = {u"__proto__"_s, u"prototype"_s, u"constructor"_s};
    for (const JSONValue &element : *list) {
        const JSONValue::Object *change = element.objectValue();
        if (!change || change->isEmpty())
            refuseCanonicalChanges();
        const QString *name = change->value(u"name"_s).stringValue();
        // Length is counted in user-perceived characters: 120 pass, 121 do not.
        if (!name || unicodetext::isBlank(*name) || unicodetext::graphemeCount(*name, 120) > 120
            || reservedNames.contains(name->toLower()))
            refuseCanonicalChanges();
        // Null and blank values are allowed but do not count. {"name", "hair": null} is refused
        // for lack of a value, while {"name", "hair": " ", "age": 31} passes through its age.
        bool hasValue = false;
        for (auto it = change->cbegin(); it != change->cend(); ++it) {
            const QString &key = it.key();
            if (key == u"name"_s)
                continue;
            if (key == u"reason"_s) {
                if (!it->stringValue())
                    refuseCanonicalChanges();
                continue;
            }
            if (!canonicalIdentityFields().contains(key))
                refuseCanonicalChanges();
            if (it->isNull())
                continue;
            if (const QString *text = it->stringValue()) {
                // Only "age" may be a number, and it must be finite; a numeric "height" falls to
                // the refusal below.
                hasValue = hasValue || !unicodetext::isBlank(*text);
            } else if (const std::optional<double> number = it->numberValue();
                       key == u"age"_s && number && std::isfinite(*number)) {
                hasValue = true;
            } else {
                refuseCanonicalChanges();
            }
        }
        if (!hasValue)
            refuseCanonicalChanges();
    }
}

// Checks each shape again and skips what does not fit, so it does not depend on
// validateCanonicalChanges having run.
void applyCanonicalTransformations(const std::optional<JSONValue> &changes, StoryMechanicsState &state)
{
    const JSONValue::Array *list = changes ? changes->arrayValue() : nullptr;
    if (!list)
        return;
    for (const JSONValue &element : *list) {
        const JSONValue::Object *change = element.objectValue();
        if (!change)
            continue;
        const QString *name = change->value(u"name"_s).stringValue();
        if (!name)
            continue;
        const QString id = resolveCharacterID(*name, state);
        const auto found = state.characters.find(id);
        if (found == state.characters.end())
            continue;
        // Work goes on in a copy that is stored back at the end of the round; the iterator into
        // clearedIdentityFields stays valid because only the set it points to is altered.
        JSONValue::Object character = *found;
        const auto cleared = state.clearedIdentityFields.find(id);
        bool changed = false;
        for (const QString &field : canonicalIdentityFields()) {
            const auto given = change->constFind(field);
            if (given == change->cend() || given->isNull())
                continue;
            std::optional<JSONValue> next;
            if (const QString *text = given->stringValue()) {
                // Text other than an age is trimmed, so " red " becomes "red". What is then empty
                // gives no value: a canonical change can replace a detail but not erase it.
                const QString taken = field == u"age"_s ? *text : text->trimmed();
                if (!taken.isEmpty())
                    next = JSONValue(taken);
            } else if (field == u"age"_s) {
                next = *given;
            }
            if (!next)
                continue;
            const auto current = character.constFind(field);
            // Compared by reading, not by type: a stored 30 and a given "30" are the same, so the
            // stored number stays and the portrait is kept.
            if (comparableText(*next)
                != comparableText(current == character.cend() ? std::nullopt : std::optional(*current))) {
                character.insert(field, *next);
                changed = true;
            }
            // Lifted even when the value is unchanged, because the story has now stated this
            // detail and later scenes may fill it again.
            if (cleared != state.clearedIdentityFields.end())
                cleared->remove(field);
        }
        if (changed) {
            // Emptying "refHash" alone would open the portrait to the next scene's references; the
            // entry in invalidatedPortraits below keeps applyPortraitChanges from taking them.
            for (const QString &key : {u"ref"_s, u"refHash"_s, u"liveRef"_s, u"sceneRefSig"_s})
                character.insert(key, JSONValue(QString()));
            // Emptied only where there is an upload, so a record without one does not gain the
            // key.
            if (const QString *upload = character.value(u"uploadRef"_s).stringValue(); upload && !upload->isEmpty())
                character.insert(u"uploadRef"_s, JSONValue(QString()));
            character.insert(u"sceneRefAt"_s, JSONValue(0));
            state.invalidatedPortraits.insert(id);
        }
        state.characters.insert(id, character);
    }
}

} // namespace tessary
