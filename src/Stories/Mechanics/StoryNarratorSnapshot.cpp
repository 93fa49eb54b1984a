/*
 * Writes a story's game state as a header and compact JSON for the narrator, within a budget
 * counted in UTF-8 bytes. The whole state is tried first; when it is too large, cannot be encoded
 * or has a long bible, a compacted snapshot is grown piece by piece, and the order of the attempts
 * is the order of importance. What the context text mentions moves ahead in the bible, the
 * variables and the characters. If not even the smallest snapshot fits, a short notice or an empty
 * text is returned. The size kept while growing must agree byte for byte with what the JSON writer
 * produces.
 */
#include "StoryNarratorSnapshot.h"

#include "JsonWriter.h"
#include "StoryMechanicsRules.h"
#include "UnicodeText.h"

#include <algorithm>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

// Its bytes count against the budget in both places that test the fit, so a longer header leaves
// less room for the state.
const QByteArray snapshotHeader =
    "CURRENT RECORDED MECHANICS (relationships are directional; missing values are unknown. A compacted projection "
    "omits or shortens context, never resets saved values. storyBible statuses and IDs are authoritative; "
    "resolved/superseded entries are history):\n";

// Serves two ends: a longer bible rules out the whole form, and the compacted form considers no
// more than this many of the sorted entries.
constexpr qsizetype wholeBibleLimit = 32;
constexpr qsizetype coreTextLimit = 96;
constexpr qsizetype detailTextLimit = 256;
// From this budget on the bible's share stays fixed. Below it the share is a third, and 27000 / 3
// = 9000, so the two rules meet without a jump.
constexpr qsizetype largeBudget = 27000;
constexpr qsizetype largeBudgetBibleShare = 9000;

// Longer texts cut to `limit` characters and marked; to any depth.
JSONValue shortened(const JSONValue &value, qsizetype limit)
{
    switch (value.kind()) {
    case JSONValue::Kind::string: {
        const QString &text = *value.stringValue();
        // A text never has more user-perceived characters than UTF-16 units, so the cheap size
        // test settles short texts. With a limit of 96, 60 emoji of two units each make 120 units
        // but 60 characters, and stay whole.
        if (text.size() <= limit || unicodetext::graphemeCount(text, limit) <= limit)
            return value;
        // The mark comes on top of the limit: a text cut at 96 ends up 109 characters long. The
        // limits therefore only curb single texts; the byte budget is tested separately.
        return JSONValue(leadingCharacters(text, limit) + u"\u2026 [shortened]"_s);
    }
    case JSONValue::Kind::array: {
        JSONValue::Array out;
        out.reserve(value.arrayValue()->size());
        for (const JSONValue &element : *value.arrayValue())
            out.append(shortened(element, limit));
        return JSONValue(out);
    }
    case JSONValue::Kind::object: {
        JSONValue::Object out = *value.objectValue();
        // Values are shortened but keys are not, and no member is dropped, so a record with many
        // members can still be large.
        for (auto it = out.begin(); it != out.end(); ++it)
            *it = shortened(*it, limit);
        return JSONValue(out);
    }
    default:
        return value;
    }
}

// Keeps the members whose key is in the set, matched with case. A key the record lacks is not
// added, so the result may be empty.
JSONValue::Object limitedTo(const JSONValue::Object &record, const QSet<QString> &keys)
{
    JSONValue::Object out;
    for (auto it = record.cbegin(); it != record.cend(); ++it) {
        if (keys.contains(it.key()))
            out.insert(it.key(), *it);
    }
    return out;
}

// Gives the narrator the range the axis flag implies, -100 to 100 or 0 to 100. The default value
// and the fairmath flag are not passed on.
JSONValue axisObject(const StoryMechanicsAxis &axis)
{
    return JSONValue(JSONValue::Object{{u"label"_s, JSONValue(axis.label)},
                                       {u"minimum"_s, JSONValue(axis.signed_ ? -100 : 0)},
                                       {u"maximum"_s, JSONValue(100)},
                                       {u"meaning"_s, JSONValue(axis.narratorHint)}});
}

// The text is never shortened here; the compacted form leaves out an entry that is too long
// instead of cutting it.
JSONValue bibleObject(const StoryBibleEntry &entry)
{
    JSONValue::Array subjects;
    for (const QString &subject : entry.subjects)
        subjects.append(JSONValue(subject));
    return JSONValue(JSONValue::Object{{u"id"_s, JSONValue(entry.id)},
                                       {u"kind"_s, JSONValue(entry.kind)},
                                       {u"text"_s, JSONValue(entry.text)},
                                       {u"status"_s, JSONValue(entry.status)},
                                       {u"subjects"_s, JSONValue(subjects)},
                                       {u"sourceScene"_s, JSONValue(entry.sourceScene)},
                                       {u"updatedScene"_s, JSONValue(entry.updatedScene)},
                                       {u"legacy"_s, JSONValue(entry.legacy)}});
}

// Without a limit the description goes out whole. The item's name is kept whole either way.
JSONValue inventoryObject(const StoryInventoryItem &item, std::optional<qsizetype> descLimit)
{
    const JSONValue desc(item.desc);
    return JSONValue(JSONValue::Object{{u"item"_s, JSONValue(item.item)},
                                       {u"desc"_s, descLimit ? shortened(desc, *descLimit) : desc}});
}

JSONValue numberMap(const QMap<QString, double> &map)
{
    JSONValue::Object out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.insert(it.key(), JSONValue(it.value()));
    return JSONValue(out);
}

// Keeps the keys and converts each value, so passing numberMap turns a map of maps into nested
// JSON objects.
template <class Value, class Convert>
JSONValue objectOf(const QMap<QString, Value> &map, Convert convert)
{
    JSONValue::Object out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.insert(it.key(), convert(it.value()));
    return JSONValue(out);
}

// A missing member counts as 0, which lets the counts be taken from a snapshot that has no
// characters or bible yet.
qsizetype entryCount(const JSONValue::Object &snapshot, const QString &key)
{
    const JSONValue *value = jsonMember(snapshot, key);
    if (!value)
        return 0;
    if (const JSONValue::Object *object = value->objectValue())
        return object->size();
    if (const JSONValue::Array *array = value->arrayValue())
        return array->size();
    return 0;
}

// The snapshot's projection with the counts of what it includes.
JSONValue countedProjection(const JSONValue::Object &snapshot)
{
    // The snapshot must already hold an object under "projection", since the pointer is followed
    // unchecked; both forms start from projectionBase for that reason. The copy is made before the
    // temporary value goes away.
    JSONValue::Object projection = *snapshot.value(u"projection"_s).objectValue();
    projection.insert(u"charactersIncluded"_s, JSONValue(std::int64_t(entryCount(snapshot, u"characters"_s))));
    projection.insert(u"bibleIncluded"_s, JSONValue(std::int64_t(entryCount(snapshot, u"storyBible"_s))));
    return JSONValue(projection);
}

// The bytes `"key":value` takes in the compact form; throws what encoding the value throws.
qsizetype encodedMemberSize(const QString &key, const JSONValue &value)
{
    // The key is encoded too, so its quotes and escapes are counted; the 1 is the colon. An empty
    // object under "vars" takes 6 + 1 + 2 = 9 bytes.
    return json::encode(JSONValue(key), json::compactSortedForm).size() + 1
           + json::encode(value, json::compactSortedForm).size();
}

// Holds the budget and makes the final decision on whether a snapshot fits, for the whole and the
// compacted form alike.
class SnapshotFitter {
public:
    explicit SnapshotFitter(qsizetype budget)
        : m_budget(budget)
    {}

    // The header and JSON of `snapshot`, with its included counts, when they fit the budget.
    std::optional<QByteArray> fitting(JSONValue::Object snapshot) const
    {
        // Works on the by-value copy, so the caller's projection stays without counts.
        snapshot.insert(u"projection"_s, countedProjection(snapshot));
        QByteArray encoded;
        try {
            encoded = json::encode(JSONValue(snapshot), json::compactSortedForm);
        } catch (...) {
            return std::nullopt; // a value no JSON can carry is never sent
        }
        // Exactly filling the budget is allowed. GrowingSnapshot::tryAdd makes the same comparison
        // and must stay in step with this one.
        if (encoded.size() + snapshotHeader.size() > m_budget)
            return std::nullopt;
        return snapshotHeader + encoded;
    }

    qsizetype budget() const { return m_budget; }

private:
    qsizetype m_budget;
};

// The object under `key` of the snapshot, for changing one member of it.
void setMember(JSONValue::Object &snapshot, const QString &key, const QString &member, const JSONValue &value)
{
    const JSONValue *current = jsonMember(snapshot, key);
    // A member that is missing or not an object is replaced by a new object, so the first addition
    // needs no preparation.
    JSONValue::Object object = current && current->objectValue() ? *current->objectValue() : JSONValue::Object();
    object.insert(member, value);
    snapshot.insert(key, JSONValue(object));
}

// The context must already be lower-cased. This is a plain substring search, so the key "Ann" also
// counts as mentioned in "channel". Empty keys are ruled out because every text contains the empty
// one.
bool isMentioned(const QString &key, const QString &foldedContext)
{
    return !key.isEmpty() && foldedContext.contains(key.toLower());
}

// Orders the entries by a score from kind, status and mention. An active event whose subject is
// mentioned gets 10 + 80 + 120 = 210 and comes before an active rule nobody mentions, at 100 + 80
// = 180. Unknown kinds weigh 0.
QList<StoryBibleEntry> bibleByRelevance(const QList<StoryBibleEntry> &bible, const QString &foldedContext)
{
    static const QMap<QString, int> kindWeights = {
        {u"rule"_s, 100}, {u"promise"_s, 90}, {u"transformation"_s, 75}, {u"fact"_s, 70}, {u"event"_s, 10}};
    QList<std::pair<int, StoryBibleEntry>> scored;
    for (const StoryBibleEntry &entry : bible) {
        int score = kindWeights.value(entry.kind, 0) + (entry.status == u"active"_s ? 80 : 0);
        for (const QString &subject : entry.subjects) {
            if (!subject.isEmpty() && foldedContext.contains(subject.toLower())) {
                score += 120;
                // Mention counts once, however many subjects occur in the context.
                break;
            }
        }
        scored.append({score, entry});
    }
    // Equal scores put the more recently updated entry first, then the lower id, so the order does
    // not depend on chance.
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first > b.first;
        if (a.second.updatedScene != b.second.updatedScene)
            return a.second.updatedScene > b.second.updatedScene;
        return a.second.id < b.second.id;
    });
    QList<StoryBibleEntry> sorted;
    for (const auto &[score, entry] : scored)
        sorted.append(entry);
    return sorted;
}

// The totals come from the state, not the snapshot. Next to the included counts added later they
// show how much was left out.
JSONValue::Object projectionBase(const StoryMechanicsState &state, bool compacted)
{
    return {{u"compacted"_s, JSONValue(compacted)},
            {u"charactersTotal"_s, JSONValue(std::int64_t(state.characters.size()))},
            {u"bibleTotal"_s, JSONValue(std::int64_t(state.bible.size()))}};
}

// Nothing is shortened here and the fit is all or nothing: none comes back when the budget is
// exceeded or any value cannot be encoded.
std::optional<QByteArray> wholeForm(const StoryMechanicsState &state, const QSet<QString> &allowed,
                                    const QList<StoryBibleEntry> &sortedBible, const SnapshotFitter &fitter)
{
    JSONValue::Object vars;
    for (auto it = state.vars.cbegin(); it != state.vars.cend(); ++it) {
        // Variables that only the engine writes are kept from the narrator, here and in the
        // compacted form.
        if (!isEngineOwnedFlag(it.key()))
            vars.insert(it.key(), it->value);
    }
    JSONValue::Array inventory;
    for (const StoryInventoryItem &item : state.inventory)
        inventory.append(inventoryObject(item, std::nullopt));
    JSONValue::Array bible;
    for (const StoryBibleEntry &entry : sortedBible)
        bible.append(bibleObject(entry));
    const JSONValue::Object snapshot = {
        {u"you"_s, JSONValue(limitedTo(state.you, allowed))},
        {u"characters"_s,
         objectOf(state.characters,
                  [&allowed](const JSONValue::Object &r) { return JSONValue(limitedTo(r, allowed)); })},
        {u"axes"_s, objectOf(state.axes, axisObject)},
        {u"vars"_s, JSONValue(vars)},
        {u"relationships"_s, numberMap(state.relationships)},
        {u"meters"_s, objectOf(state.meters, numberMap)},
        {u"playerRelationships"_s, objectOf(state.playerRelationships, numberMap)},
        {u"guardScopes"_s, objectOf(state.guardScopes, numberMap)},
        {u"inventory"_s, JSONValue(inventory)},
        {u"locationName"_s, JSONValue(state.locationName)},
        {u"timeOfDay"_s, JSONValue(state.timeOfDay)},
        {u"special"_s, state.special.value_or(JSONValue())},
        {u"storyBible"_s, JSONValue(bible)},
        {u"projection"_s, JSONValue(projectionBase(state, false))},
    };
    return fitter.fitting(snapshot);
}

// The characters' keys in the order the projection takes them: mentioned, then present, then
// by key.
QStringList characterKeysByRelevance(const StoryMechanicsState &state, const QString &foldedContext)
{
    // The keys are gathered from the number maps as well as the records, so a character known only
    // by a relationship or meter still gets its turn.
    QSet<QString> keys;
    for (auto it = state.characters.cbegin(); it != state.characters.cend(); ++it)
        keys.insert(it.key());
    for (auto it = state.relationships.cbegin(); it != state.relationships.cend(); ++it)
        keys.insert(it.key());
    for (const auto *map : {&state.meters, &state.playerRelationships, &state.guardScopes}) {
        for (auto it = map->cbegin(); it != map->cend(); ++it)
            keys.insert(it.key());
    }
    QStringList ordered(keys.cbegin(), keys.cend());
    const auto rank = [&](const QString &key) {
        const JSONValue::Object record = state.characters.value(key);
        const JSONValue *present = jsonMember(record, u"present"_s);
        // Lower pairs come first. A mentioned but absent character is (0, 1) and precedes a
        // present one nobody mentions, (1, 0). A key without a record counts as not present.
        return std::pair{isMentioned(key, foldedContext) ? 0 : 1, present && present->boolValue() == true ? 0 : 1};
    };
    std::sort(ordered.begin(), ordered.end(), [&rank](const QString &a, const QString &b) {
        const auto ra = rank(a);
        const auto rb = rank(b);
        // The set yields its keys in no fixed order; comparing the keys last makes the result the
        // same on every run.
        return ra != rb ? ra < rb : a < b;
    });
    return ordered;
}

// The compacted snapshot, grown one piece at a time under the fitter's budget. Its compact
// form's size is kept per top-level member, so trying a piece encodes only the member it
// changes and the small projection, not the whole snapshot again.
class GrowingSnapshot {
public:
    // The fitter is held by reference and must outlive this object.
    GrowingSnapshot(const SnapshotFitter &fitter, JSONValue::Object start)
        : m_fitter(fitter)
        , m_snapshot(std::move(start))
    {
        for (auto it = m_snapshot.cbegin(); it != m_snapshot.cend(); ++it) {
            // The projection gets no stored size because its counts can change with each piece;
            // tryAdd measures it anew.
            if (it.key() != u"projection"_s) {
                Measured measured = measure(it.key(), it.value());
                m_sizes.insert(it.key(), measured.size);
                m_children.insert(it.key(), std::move(measured.children));
            }
        }
    }

    // Adopts `change`, which sets the member `key`, when the snapshot then still fits.
    template <class Change>
    bool tryAdd(const QString &key, Change change)
    {
        // All work is done on copies, so a refused piece leaves the snapshot and its sizes as they
        // were.
        JSONValue::Object candidate = m_snapshot;
        change(candidate);
        QMap<QString, qsizetype> sizes = m_sizes;
        qsizetype size = 0;
        Measured measured;
        try {
            // Only this member is measured again. A change that touched another member would leave
            // that one's stored size wrong.
            measured = measure(key, candidate.value(key));
            sizes.insert(key, measured.size);
            const QString projection = u"projection"_s;
            size = encodedMemberSize(projection, countedProjection(candidate));
        } catch (...) {
            return false; // a value no JSON can carry is never sent
        }
        // "{" and "}", each member, a comma between two.
        size += 2 + sizes.size();
        // The projection is not in the map, so the number of stored sizes equals the number of
        // commas. Members of 20 and 30 bytes with a projection of 90 make 90 + 2 + 2 + 50 = 144.
        for (const qsizetype member : std::as_const(sizes))
            size += member;
        if (size + snapshotHeader.size() > m_fitter.budget())
            return false;
        m_snapshot = std::move(candidate);
        m_sizes = std::move(sizes);
        m_children.insert(key, std::move(measured.children));
        return true;
    }

    // Encodes everything once and tests the real size again. The result is empty when even the
    // projection alone does not fit.
    QByteArray result() const { return m_fitter.fitting(m_snapshot).value_or(QByteArray()); }

private:
    // For anything but an object the children stay empty, so an array such as the inventory is
    // encoded whole at each attempt.
    struct Measured {
        qsizetype size = 0;
        QMap<QString, qsizetype> children; // of an object: each member's size
    };

    // The size of the member `key` with `value`; an object's members that are the same values
    // as before keep the sizes measured then.
    Measured measure(const QString &key, const JSONValue &value) const
    {
        const qsizetype keySize = json::encode(JSONValue(key), json::compactSortedForm).size() + 1;
        const JSONValue::Object *object = value.objectValue();
        if (!object)
            return {keySize + json::encode(value, json::compactSortedForm).size(), {}};
        const JSONValue::Object *previous = jsonObjectMember(m_snapshot, key);
        const QMap<QString, qsizetype> known = m_children.value(key);
        Measured measured;
        // Two braces and a comma between members, with the maximum keeping an empty object at 2.
        // For {"a":1,"bc":2} that is 2 + 1 + 5 + 6 = 14.
        qsizetype size = 2 + std::max<qsizetype>(object->size() - 1, 0);
        for (auto it = object->cbegin(); it != object->cend(); ++it) {
            // A stored size is reused only if the value equals the adopted one. Adding a field to
            // one character thus encodes that character again, but not the others.
            const JSONValue *before = previous ? jsonMember(*previous, it.key()) : nullptr;
            const auto knownSize = known.constFind(it.key());
            const qsizetype child = before && knownSize != known.cend() && *before == it.value()
                                        ? *knownSize
                                        : encodedMemberSize(it.key(), it.value());
            measured.children.insert(it.key(), child);
            size += child;
        }
        measured.size = keySize + size;
        return measured;
    }

    const SnapshotFitter &m_fitter;
    JSONValue::Object m_snapshot;
    QMap<QString, qsizetype> m_sizes;                   // every member but the projection
    QMap<QString, QMap<QString, qsizetype>> m_children; // the members' own members, for objects
};

// Adds the pieces from most to least important. The results of tryAdd are ignored on purpose of
// order alone: a refused piece is skipped, and a smaller one after it may still fit.
QByteArray compactedForm(const StoryMechanicsState &state, const QSet<QString> &allowed,
                         const QList<StoryBibleEntry> &sortedBible, const QString &foldedContext,
                         const SnapshotFitter &fitter)
{
    static const QSet<QString> coreKeys = {u"name"_s, u"present"_s, u"inFrame"_s, u"look"_s, u"role"_s, u"gender"_s};
    GrowingSnapshot snapshot(fitter, {{u"projection"_s, JSONValue(projectionBase(state, true))}});
    // Key and value are captured by copy because the returned function outlives the parameters.
    const auto put = [](const QString &key, const JSONValue &value) {
        return [key, value](JSONValue::Object &s) { s.insert(key, value); };
    };

    snapshot.tryAdd(u"locationName"_s,
                    put(u"locationName"_s, shortened(JSONValue(state.locationName), detailTextLimit)));
    snapshot.tryAdd(u"timeOfDay"_s, put(u"timeOfDay"_s, shortened(JSONValue(state.timeOfDay), detailTextLimit)));
    snapshot.tryAdd(u"special"_s, put(u"special"_s, shortened(state.special.value_or(JSONValue()), detailTextLimit)));
    snapshot.tryAdd(u"you"_s, put(u"you"_s, shortened(JSONValue(limitedTo(state.you, allowed)), detailTextLimit)));

    // A budget of 12000 gives the bible 4000 bytes, one of 30000 gives it 9000. The share covers
    // the array alone, without its key.
    const qsizetype bibleShare = fitter.budget() < largeBudget ? fitter.budget() / 3 : largeBudgetBibleShare;
    // The compact array's size kept as it grows: "[" and "]", each entry, a comma between two.
    JSONValue::Array bible;
    qsizetype bibleSize = 2;
    for (qsizetype i = 0; i < std::min(sortedBible.size(), wholeBibleLimit); ++i) {
        const JSONValue entry = bibleObject(sortedBible[i]);
        qsizetype entrySize = 0;
        try {
            entrySize = json::encode(entry, json::compactSortedForm).size();
        } catch (...) {
            // Leaves out just the entry that cannot be encoded; inside the array it would make
            // tryAdd refuse the entire bible.
            continue;
        }
        const qsizetype grown = bibleSize + entrySize + (bible.isEmpty() ? 0 : 1);
        // An entry that is too large is passed over, not the end of the loop, so shorter entries
        // of lower rank can use the room.
        if (grown <= bibleShare) {
            bible.append(entry);
            bibleSize = grown;
        }
    }
    // The bible goes in as one piece: if the gathered entries do not fit together, none is sent.
    snapshot.tryAdd(u"storyBible"_s, put(u"storyBible"_s, JSONValue(bible)));

    QStringList names;
    for (auto it = state.vars.cbegin(); it != state.vars.cend(); ++it) {
        if (!isEngineOwnedFlag(it.key()))
            names.append(it.key());
    }
    // The sort is stable and the names arrive in key order, so both the mentioned and the other
    // variables stay alphabetical among themselves.
    std::stable_sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
        return isMentioned(a, foldedContext) && !isMentioned(b, foldedContext);
    });
    for (const QString &name : names) {
        snapshot.tryAdd(u"vars"_s, [&](JSONValue::Object &s) {
            setMember(s, u"vars"_s, name, shortened(state.vars.value(name).value, detailTextLimit));
        });
    }

    for (const StoryInventoryItem &item : state.inventory) {
        // Each item is tried alone, in the order carried, so one that does not fit does not keep
        // out the next.
        snapshot.tryAdd(u"inventory"_s, [&](JSONValue::Object &s) {
            const JSONValue *current = jsonMember(s, u"inventory"_s);
            JSONValue::Array list = current && current->arrayValue() ? *current->arrayValue() : JSONValue::Array();
            list.append(inventoryObject(item, detailTextLimit));
            s.insert(u"inventory"_s, JSONValue(list));
        });
    }

    const QStringList characterKeys = characterKeysByRelevance(state, foldedContext);
    // One character's core fields and numbers are tried before the next character's, so a tight
    // budget favours those ranked first.
    for (const QString &key : characterKeys) {
        if (const auto record = state.characters.constFind(key); record != state.characters.cend()) {
            // A core field must also be allowed by the caller; the core set never widens what may
            // be sent.
            const JSONValue core =
                shortened(JSONValue(limitedTo(limitedTo(*record, allowed), coreKeys)), coreTextLimit);
            snapshot.tryAdd(u"characters"_s, [&](JSONValue::Object &s) { setMember(s, u"characters"_s, key, core); });
        }
        if (const auto value = state.relationships.constFind(key); value != state.relationships.cend())
            snapshot.tryAdd(u"relationships"_s,
                            [&](JSONValue::Object &s) { setMember(s, u"relationships"_s, key, JSONValue(*value)); });
        const std::pair<QString, const QMap<QString, QMap<QString, double>> *> nested[] = {
            {u"meters"_s, &state.meters},
            {u"playerRelationships"_s, &state.playerRelationships},
            {u"guardScopes"_s, &state.guardScopes}};
        for (const auto &[name, map] : nested) {
            // The numbers are tried even if the character's core was refused, and each map goes in
            // whole or not at all.
            if (const auto value = map->constFind(key); value != map->cend()) {
                const JSONValue numbers = numberMap(*value);
                const QString member = name;
                snapshot.tryAdd(member, [&](JSONValue::Object &s) { setMember(s, member, key, numbers); });
            }
        }
    }

    for (auto it = state.axes.cbegin(); it != state.axes.cend(); ++it) {
        const JSONValue axis = shortened(axisObject(*it), detailTextLimit);
        const QString name = it.key();
        snapshot.tryAdd(u"axes"_s, [&](JSONValue::Object &s) { setMember(s, u"axes"_s, name, axis); });
    }

    // Longer details come last, when the core of each character has had its chance. They are added
    // field by field, so part of a record can be sent.
    for (const QString &key : characterKeys) {
        const auto record = state.characters.constFind(key);
        if (record == state.characters.cend())
            continue;
        const JSONValue::Object details = limitedTo(*record, allowed); // keys ascending
        for (auto it = details.cbegin(); it != details.cend(); ++it) {
            // These three were already offered with the core. Look, role and gender are offered
            // again: a look of 200 characters, cut to 96 before, is now replaced by the whole text
            // if there is room, and otherwise stays cut.
            if (it.key() == u"name"_s || it.key() == u"present"_s || it.key() == u"inFrame"_s)
                continue;
            const JSONValue value = shortened(*it, detailTextLimit);
            const QString field = it.key();
            snapshot.tryAdd(u"characters"_s, [&](JSONValue::Object &s) {
                const JSONValue::Object *characters = jsonObjectMember(s, u"characters"_s);
                const JSONValue *entry = characters ? jsonMember(*characters, key) : nullptr;
                // Starts from what the character already has in the snapshot, so the new field
                // joins the core fields instead of replacing them.
                JSONValue::Object object = entry && entry->objectValue() ? *entry->objectValue() : JSONValue::Object();
                object.insert(field, value);
                setMember(s, u"characters"_s, key, JSONValue(object));
            });
        }
    }

    return snapshot.result();
}

} // namespace

QString narratorSnapshotOmission()
{
    return u"Mechanics omitted: selected context budget has no room. Missing values remain unknown."_s;
}

// Built once and shared. narratorSnapshot filters by the set its caller passes, not by this one.
const QSet<QString> &narratorSnapshotProfileKeys()
{
    static const QSet<QString> keys = {
        u"name"_s,     u"gender"_s,     u"age"_s,          u"look"_s,          u"height"_s,      u"hair"_s,
        u"breasts"_s,  u"bodyType"_s,   u"portraitBg"_s,   u"portraitAngle"_s, u"personality"_s, u"agenda"_s,
        u"boundary"_s, u"role"_s,       u"specialLabel"_s, u"specialDesc"_s,   u"id"_s,          u"wearing"_s,
        u"pose"_s,     u"expression"_s, u"present"_s,      u"inFrame"_s};
    return keys;
}

QString narratorSnapshot(const StoryMechanicsState &state, const QSet<QString> &allowedProfileKeys, qsizetype budget,
                         const QString &context)
{
    if (budget <= 0)
        return QString();
    // Lower-cased once here, because the mention tests lower-case only the names they look for.
    const QString foldedContext = context.toLower();
    const QList<StoryBibleEntry> sortedBible = bibleByRelevance(state.bible, foldedContext);
    const SnapshotFitter fitter(budget);
    // When the whole form fails, for its size or for a value that cannot be encoded, control falls
    // through to the compacted form, which can drop single pieces.
    if (state.bible.size() <= wholeBibleLimit) {
        if (const std::optional<QByteArray> whole = wholeForm(state, allowedProfileKeys, sortedBible, fitter))
            return QString::fromUtf8(*whole);
    }
    const QByteArray compacted = compactedForm(state, allowedProfileKeys, sortedBible, foldedContext, fitter);
    if (!compacted.isEmpty())
        return QString::fromUtf8(compacted);
    const QString omission = narratorSnapshotOmission();
    // The notice is measured in UTF-8 bytes like the snapshots, and a budget too small even for it
    // gives an empty text.
    return budget >= omission.toUtf8().size() ? omission : QString();
}

} // namespace tessary
