/*
 * Turns a story document, and its mechanics state when there is one, into the entries that the
 * cast pane shows. makeCastPresentations picks the source of live values: the state it is given,
 * else a replay, else none. castPresentations then builds the protagonist and after it the cast
 * members, laying a record of changes over a profile and adding number rows and a portrait. With a
 * state, the record and the numbers come from it alone; without one, they come from authored data
 * plus the edits in the scenes.
 */
#include "StoryCastPresentations.h"

#include "StoryCanonLedger.h"
#include "StoryMechanicsReplay.h"
#include "StoryValueText.h"

#include <QCollator>
#include <QLocale>
#include <QLoggingCategory>
#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

Q_LOGGING_CATEGORY(castLog, "tessary.stories.cast")

const QString you = u"__you__"_s;

// Step 7: the exact key, else the first key equal ignoring case.
template <class V>
const V *lookUp(const QMap<QString, V> &map, const QString &name)
{
    // The exact key is tried first so that keys differing only in case stay apart. With keys "ANA"
    // and "Ana", the name "Ana" finds its own entry, while "ana" finds "ANA", the first in key
    // order. The pointer refers into the map and lasts only as long as the map is left unchanged.
    if (auto it = map.constFind(name); it != map.cend())
        return &it.value();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return &it.value();
    }
    return nullptr;
}

std::optional<double> finiteNumber(const JSONValue *value)
{
    if (!value)
        return std::nullopt;
    const auto number = value->numberValue();
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return number;
}

QStringList codePointSorted(QStringList keys)
{
    std::sort(keys.begin(), keys.end(), codePointLess);
    return keys;
}

struct KitTables {
    QMap<QString, QString> labels;
    QSet<QString> signedMeters{u"mood"_s};
};

KitTables kitTables(const StoryFacts &facts)
{
    KitTables tables;
    const auto *kit = jsonObjectMember(facts.extensions, u"kit"_s);
    const auto *meters = kit ? jsonArrayMember(*kit, u"meters"_s) : nullptr;
    if (!meters)
        return tables;
    // Elements that are not objects, or have no key, are skipped. Listing a meter settles its sign
    // either way: a "mood" entry whose scale is absent or not "signed" takes "mood" out of the
    // set, and its row then runs from 0 instead of -100. If a key is listed twice, the last entry
    // decides the sign.
    for (const JSONValue &element : *meters) {
        const auto *meter = element.objectValue();
        if (!meter)
            continue;
        const auto key = trimmedStoryDisplayText(jsonMember(*meter, u"key"_s));
        if (!key)
            continue;
        if (const auto label = trimmedStoryDisplayText(jsonMember(*meter, u"label"_s)))
            tables.labels.insert(*key, *label);
        if (trimmedStoryDisplayText(jsonMember(*meter, u"scale"_s)) == u"signed"_s)
            tables.signedMeters.insert(*key);
        else
            tables.signedMeters.remove(*key);
    }
    return tables;
}

// Step 8: the character edits the scenes record, folded into one record.
JSONValue::Object editedRecord(const StoryDocument &document, const QString &id, const QString &name)
{
    // Scenes are read in order and later edits overwrite earlier ones field by field. If one scene
    // sets "role" to "pilot" and a later one clears it, the record ends with "role" as null, and
    // overlay then removes the authored role.
    JSONValue::Object record;
    for (const StoryScene &scene : document.scenes) {
        const auto *edits = jsonObjectMember(scene.extensions, u"narvex.characterEdits.v1"_s);
        const auto *list = edits ? jsonArrayMember(*edits, u"edits"_s) : nullptr;
        if (!list)
            continue;
        for (const JSONValue &element : *list) {
            const auto *edit = element.objectValue();
            if (!edit)
                continue;
            // An edit with an identifier is matched by that alone, so namesakes with different
            // identifiers do not receive each other's edits. The name, in any case, counts only
            // for an edit that has no characterID.
            if (const auto characterID = storyDisplayText(jsonMember(*edit, u"characterID"_s))) {
                if (*characterID != id)
                    continue;
            } else {
                const auto sourceName = storyDisplayText(jsonMember(*edit, u"sourceName"_s));
                if (!sourceName || sourceName->compare(name, Qt::CaseInsensitive) != 0)
                    continue;
            }
            if (const auto *set = jsonObjectMember(*edit, u"set"_s)) {
                for (auto it = set->cbegin(); it != set->cend(); ++it)
                    record.insert(it.key(), it.value());
            }
            // Clearing runs after setting, so a field in both ends cleared. It stores null instead
            // of erasing the key, because an absent key means "no change" to overlay and the
            // authored text would stay.
            if (const auto *clear = jsonArrayMember(*edit, u"clear"_s)) {
                for (const JSONValue &field : *clear) {
                    if (const auto *text = field.stringValue())
                        record.insert(*text, JSONValue());
                }
            }
        }
    }
    return record;
}

// Step 9.3.
void overlay(QMap<QString, QString> &profile, const JSONValue::Object &record, const QStringList &fields)
{
    // A field has three outcomes: absent, or without display text, leaves the profile as it is;
    // null or blank removes the field; other text replaces it, untrimmed. Record keys outside the
    // given fields are ignored.
    for (const QString &field : fields) {
        const auto it = record.constFind(field);
        if (it == record.cend())
            continue;
        if (it->isNull()) {
            profile.remove(field);
            continue;
        }
        const auto text = storyDisplayText(&*it);
        if (!text)
            continue;
        if (text->trimmed().isEmpty())
            profile.remove(field);
        else
            profile.insert(field, *text);
    }
}

// Step 10: the first present key decides, even when it yields no text.
std::optional<QString> portraitReference(const JSONValue::Object &record, const JSONValue::Object *fallback)
{
    // The order is the record's "ref", its "uploadRef", then the same two keys of the fallback,
    // which may be null. A null that editedRecord left under "ref" is present too, so a cleared
    // portrait does not bring back the authored one.
    for (const JSONValue::Object *source : {&record, fallback}) {
        if (!source)
            continue;
        for (const QString &key : {u"ref"_s, u"uploadRef"_s}) {
            if (const auto it = source->constFind(key); it != source->cend())
                return trimmedStoryDisplayText(&*it);
        }
    }
    return std::nullopt;
}

// Guard and mood come first and get a row even without a value; the remaining meters follow in
// sorted order. Bond, trust and attraction are left out because relationshipRows has the rows for
// them. With {"zeal": 5, "mood": -10} the rows are guard with no value, mood -10 and zeal 5.
QList<StoryAxisPresentation> personalRows(const QMap<QString, double> &values, const KitTables &kit)
{
    static const QSet<QString> fixed{u"bond"_s, u"trust"_s, u"attraction"_s, u"guard"_s, u"mood"_s};
    QStringList keys{u"guard"_s, u"mood"_s};
    QStringList others;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!fixed.contains(it.key()))
            others.append(it.key());
    }
    keys += codePointSorted(others);
    QList<StoryAxisPresentation> rows;
    for (const QString &key : keys) {
        const auto value = values.constFind(key);
        rows.append(StoryAxisPresentation{key, kit.labels.value(key, capitalizedWords(key)),
                                          value == values.cend() ? std::nullopt : std::optional<double>(*value),
                                          kit.signedMeters.contains(key) ? -100.0 : 0.0, 100, true});
    }
    return rows;
}

// The bond is passed apart because toward the player it is not stored with trust and attraction.
// bondClears ends up in the row's allowsClear, which the edit draft checks: emptying a bond toward
// the player is refused, emptying one from the player is accepted.
QList<StoryAxisPresentation> relationshipRows(std::optional<double> bond, const QMap<QString, double> &values,
                                              bool bondClears)
{
    const auto value = [&values](const QString &key) {
        const auto it = values.constFind(key);
        return it == values.cend() ? std::nullopt : std::optional<double>(*it);
    };
    return {StoryAxisPresentation{u"bond"_s, u"Bond"_s, bond, -100, 100, bondClears},
            StoryAxisPresentation{u"trust"_s, u"Trust"_s, value(u"trust"_s), -100, 100, true},
            StoryAxisPresentation{u"attraction"_s, u"Attraction"_s, value(u"attraction"_s), -100, 100, true}};
}

QList<StoryAxisPresentation> guardRows(const QMap<QString, double> &values, const QCollator &collator)
{
    QStringList topics = values.keys();
    std::stable_sort(topics.begin(), topics.end(),
                     [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    QList<StoryAxisPresentation> rows;
    for (const QString &topic : topics)
        rows.append(StoryAxisPresentation{topic, topic, values.value(topic), 0, 100, true});
    return rows;
}

QString canonName(const StoryCanonLedger &canon, const QString &key)
{
    const auto it = canon.entities.constFind(key);
    return it == canon.entities.cend() ? key : *it;
}

QList<StoryConnectionPresentation> connections(const StoryCanonLedger &canon, const QStringList &relationshipKeys,
                                               const QString &canonID, const QString &name)
{
    QList<StoryConnectionPresentation> result;
    const auto sameName = [&name](const QString &other) { return other.compare(name, Qt::CaseInsensitive) == 0; };
    for (const QString &key : relationshipKeys) {
        // A relationship belongs to the character if either end is its canon identifier or its
        // name in any case. Failing that, the ends are looked up as entity keys and their names
        // compared, which finds a character the ledger knows under another key.
        const auto &relationship = canon.relationships[key];
        bool concerns = relationship.source == canonID || relationship.target == canonID
                        || sameName(relationship.source) || sameName(relationship.target);
        if (!concerns && !canon.entities.isEmpty()) {
            const auto source = canon.entities.constFind(relationship.source);
            const auto target = canon.entities.constFind(relationship.target);
            concerns = (source != canon.entities.cend() && sameName(*source))
                       || (target != canon.entities.cend() && sameName(*target));
        }
        if (concerns)
            result.append(StoryConnectionPresentation{key, canonName(canon, relationship.source) + u" → "_s
                                                               + canonName(canon, relationship.target) + u": "_s
                                                               + relationship.kind});
    }
    return result;
}

double createdAt(const StoryCastMember &member)
{
    return finiteNumber(jsonMember(member.extensions, u"createdAt"_s)).value_or(0);
}

} // namespace

StoryMechanicsReplayer shippedMechanicsReplayer()
{
    return [](const StoryDocument &document) { return replay(document); };
}

std::optional<StoryMechanicsState> replayedMechanics(const StoryDocument &document,
                                                     const StoryMechanicsReplayer &replayer)
{
    // TessaryError comes first so that its own message() reaches the log. An empty replayer also
    // ends here, since calling an empty std::function throws std::bad_function_call; the caller
    // then gets no state.
    try {
        return replayer(document);
    } catch (const TessaryError &error) {
        qCInfo(castLog) << "The story's mechanics could not be replayed:" << error.message();
    } catch (const std::exception &error) {
        qCInfo(castLog) << "The story's mechanics could not be replayed:" << error.what();
    }
    return std::nullopt;
}

QList<StoryCharacterPresentation> castPresentations(const StoryDocument &document, const StoryMechanicsState *state,
                                                    const QMap<QString, StoryCharacterPortrait> &portraits,
                                                    const QStringList &profileFields)
{
    // Step 1: the canon ledger.
    std::optional<StoryCanonLedger> canon;
    // A given state supplies the ledger, and the document is not asked for one. Without a state, a
    // document whose ledger throws leaves canon unset: the connections stay empty and the rest of
    // the cast is still built.
    if (state) {
        canon = state->nativeCanon;
    } else {
        try {
            canon = document.canonLedger();
        } catch (const TessaryError &) {
        } catch (const std::exception &) {
        }
    }
    QStringList relationshipKeys;
    if (canon)
        relationshipKeys = codePointSorted(canon->relationships.keys());

    // Step 2: the cast list.
    QList<StoryCastMember> cast = document.authorCast;
    // Characters found only in the state follow the authored ones, as members with nothing but a
    // name. The match ignores case, so "ana" in play does not add a second entry for an authored
    // "Ana"; "__you__" is skipped because the protagonist has its own entry.
    if (state) {
        QSet<QString> authored;
        for (const StoryCastMember &member : document.authorCast)
            authored.insert(member.name.toLower());
        for (const QString &key : codePointSorted(state->characters.keys())) {
            if (key != you && !authored.contains(key.toLower()))
                cast.append(StoryCastMember{key, std::nullopt, {}, {}});
        }
    }
    QHash<QString, QList<qsizetype>> namesakes;
    for (qsizetype i = 0; i < cast.size(); ++i)
        namesakes[cast[i].name.toLower()].append(i);

    // Step 3.
    const KitTables kit = kitTables(document.facts);
    QSet<QString> taken{you};
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    static const QMap<QString, double> none;

    // Step 4: the protagonist.
    QList<StoryCharacterPresentation> result;
    {
        StoryCharacterPresentation entry;
        const JSONValue::Object record = state ? state->you : editedRecord(document, you, you);
        if (!state) {
            entry.profile.insert(u"look"_s, document.facts.protagonistLook);
            entry.profile.insert(u"gender"_s, document.facts.protagonistGender);
            for (const QString &field : profileFields) {
                // These two have facts of their own, so an extension named "protagonistLook" or
                // "protagonistGender" cannot replace them. Other fields are read under a prefixed
                // key, for example "role" under "protagonistRole".
                if (field == u"look"_s || field == u"gender"_s)
                    continue;
                const QString key = u"protagonist"_s + field.left(1).toUpper() + field.mid(1);
                if (const auto text = storyDisplayText(jsonMember(document.facts.extensions, key)))
                    entry.profile.insert(field, *text);
            }
        }
        overlay(entry.profile, record, profileFields);
        JSONValue::Object fallback;
        for (const auto &[from, to] :
             {std::pair{u"protagonistRef"_s, u"ref"_s}, std::pair{u"protagonistUploadRef"_s, u"uploadRef"_s}}) {
            if (const auto it = document.facts.extensions.constFind(from); it != document.facts.extensions.cend())
                fallback.insert(to, *it);
        }
        entry.portraitReference = portraitReference(record, state ? nullptr : &fallback);
        const auto *personal = state ? lookUp(state->meters, you) : nullptr;
        const auto *guard = state ? lookUp(state->guardScopes, you) : nullptr;
        entry.id = you;
        entry.sourceName = you;
        entry.name = u"You"_s;
        entry.caption = document.facts.protagonist;
        entry.isProtagonist = true;
        entry.personal = personalRows(personal ? *personal : none, kit);
        entry.guardScopes = guardRows(guard ? *guard : none, collator);
        if (entry.portraitReference)
            entry.portrait = portraits.contains(you) ? std::optional(portraits.value(you)) : std::nullopt;
        result.append(entry);
    }

    // Step 5: the cast, in order.
    QList<QString> baseIDs;
    baseIDs.reserve(cast.size());
    // All identifiers are worked out before the loop below because the namesake sort also compares
    // those of members further down the list.
    for (qsizetype i = 0; i < cast.size(); ++i)
        baseIDs.append(storyCharacterID(cast[i].name, cast[i].extensions, document.id, i));
    for (qsizetype i = 0; i < cast.size(); ++i) {
        const StoryCastMember &member = cast[i];
        StoryCharacterPresentation entry;
        entry.id = baseIDs[i];
        // The position makes the suffix: if the third member's identifier is taken, it ends in
        // "-duplicate-3". Scene edits and portraits are looked up by this final identifier, while
        // baseIDs keeps the one without suffix for sorting.
        if (taken.contains(entry.id))
            entry.id += u"-duplicate-"_s + QString::number(i + 1);
        taken.insert(entry.id);

        JSONValue::Object record;
        if (state) {
            if (const auto *found = lookUp(state->characters, member.name))
                record = *found;
        } else {
            record = editedRecord(document, entry.id, member.name);
            for (const QString &field : profileFields) {
                if (const auto text = storyDisplayText(jsonMember(member.extensions, field)))
                    entry.profile.insert(field, *text);
            }
            if (const auto age = storyDisplayText(member.age))
                entry.profile.insert(u"age"_s, *age);
        }
        overlay(entry.profile, record, profileFields);

        if (const auto label = trimmedStoryDisplayText(jsonMember(member.extensions, u"libraryLabel"_s)))
            entry.caption = *label;
        else
            entry.caption = entry.profile.value(u"role"_s);

        QMap<QString, double> personal;
        std::optional<double> bond;
        QMap<QString, double> player;
        QMap<QString, double> guard;
        if (state) {
            if (const auto *found = lookUp(state->meters, member.name))
                personal = *found;
            if (const auto *found = lookUp(state->relationships, member.name))
                bond = *found;
            if (const auto *found = lookUp(state->playerRelationships, member.name))
                player = *found;
            if (const auto *found = lookUp(state->guardScopes, member.name))
                guard = *found;
        } else {
            // Without a state only the personal numbers and those toward the player are known;
            // player and guard stay empty, so the rows from the player have no values and there
            // are no topic rows.
            for (auto it = member.axes.cbegin(); it != member.axes.cend(); ++it) {
                if (const auto number = finiteNumber(&it.value()))
                    personal.insert(it.key(), *number);
            }
            bond = finiteNumber(jsonMember(member.extensions, u"relationship"_s));
        }

        if (canon) {
            const QString canonID =
                trimmedStoryDisplayText(jsonMember(member.extensions, u"entityID"_s)).value_or(entry.id);
            entry.connections = connections(*canon, relationshipKeys, canonID, member.name);
        }
        entry.portraitReference = portraitReference(record, state ? nullptr : &member.extensions);

        // Step 13: namesakes ordered by "createdAt", then by identifier, then by cast order.
        const QList<qsizetype> &group = namesakes[member.name.toLower()];
        if (group.size() > 1) {
            // If two members named "Ana" have createdAt 200 and 100, the second is "Copy 1" and
            // the first "Copy 2". The number goes into the caption and the name stays as it is; a
            // caption "Pilot" becomes "Pilot · Copy 2".
            QList<qsizetype> order = group;
            std::stable_sort(order.begin(), order.end(), [&cast, &baseIDs](qsizetype a, qsizetype b) {
                const double left = createdAt(cast[a]);
                const double right = createdAt(cast[b]);
                if (left != right)
                    return left < right;
                return codePointLess(baseIDs[a], baseIDs[b]);
            });
            const QString copy = u"Copy "_s + QString::number(order.indexOf(i) + 1);
            entry.caption = entry.caption.isEmpty() ? copy : entry.caption + u" · "_s + copy;
        }

        entry.sourceName = member.name;
        entry.name = member.name;
        entry.personal = personalRows(personal, kit);
        entry.towardPlayer = relationshipRows(bond, personal, false);
        entry.fromPlayer = relationshipRows(
            player.contains(u"bond"_s) ? std::optional<double>(player.value(u"bond"_s)) : std::nullopt, player, true);
        entry.guardScopes = guardRows(guard, collator);
        // A portrait is handed on only when the character has a reference, so an image still in
        // the map for a cleared portrait does not appear.
        if (entry.portraitReference)
            entry.portrait = portraits.contains(entry.id) ? std::optional(portraits.value(entry.id)) : std::nullopt;
        result.append(entry);
    }
    return result;
}

QList<StoryCharacterPresentation> makeCastPresentations(const StoryDocument &document,
                                                        const std::optional<StoryMechanicsState> &mechanics,
                                                        const QMap<QString, StoryCharacterPortrait> &portraits,
                                                        const StoryMechanicsReplayer &replayer)
{
    if (mechanics)
        return castPresentations(document, &*mechanics, portraits);
    const auto replayed = replayedMechanics(document, replayer);
    return castPresentations(document, replayed ? &*replayed : nullptr, portraits);
}

} // namespace tessary
