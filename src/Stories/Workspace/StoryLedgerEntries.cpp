/*
 * Flattens a story into ledger rows: the canon as it stands now, the change sets recorded along
 * the way, the live mechanics and the story bible. Scenes are walked in document order because a
 * later scene's bible changes can rewrite rows an earlier one added; the bible therefore grows in
 * its own list and is joined to the others last. Canon rows learn their source scene from a
 * separate index of the change sets. Unreadable elements are skipped one by one, so the rest of
 * the ledger still appears.
 */
#include "StoryLedgerEntries.h"

#include "StoryCanonLedger.h"
#include "StoryValueText.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

const QString nativeCanon = u"Native canon"_s;
const QString active = u"active"_s;

const JSONValue::Array *deltaOperations(const StoryScene &scene)
{
    const auto *delta = jsonObjectMember(scene.extensions, u"tessary.canonDelta.v1"_s);
    return delta ? jsonArrayMember(*delta, u"operations"_s) : nullptr;
}

// The first scene (from 1) whose change set names each key; keys found later keep the first.
QHash<QString, qint64> sourceScenes(const StoryDocument &document)
{
    // Operations are indexed by id alone, whatever their kind, so an entity row and a cast row
    // with the same key show the same scene. A key no change set names stays out of the index, and
    // its row then has no scene.
    QHash<QString, qint64> scenes;
    for (qsizetype i = 0; i < document.scenes.size(); ++i) {
        const auto *operations = deltaOperations(document.scenes[i]);
        if (!operations)
            continue;
        for (const JSONValue &element : *operations) {
            const auto *operation = element.objectValue();
            if (!operation)
                continue;
            if (const auto id = storyDisplayText(jsonMember(*operation, u"id"_s)); id && !scenes.contains(*id))
                scenes.insert(*id, i + 1);
        }
    }
    return scenes;
}

// `otherwise` stands in only where the member has no display text. An empty string is kept, so a
// thread titled "" is not shown under its id.
QString text(const JSONValue::Object &object, const QString &key, const QString &otherwise = {})
{
    return storyDisplayText(jsonMember(object, key)).value_or(otherwise);
}

QString joinedNonEmpty(const QString &a, const QString &b)
{
    if (a.isEmpty())
        return b;
    return b.isEmpty() ? a : a + u'\n' + b;
}

void appendCanon(const StoryDocument &document, QList<StoryLedgerEntryPresentation> &rows)
{
    StoryCanonLedger canon;
    // The canon is read before a row is appended, so a failed read costs the canon rows alone and
    // leaves the list as it was.
    try {
        canon = document.canonLedger();
    } catch (const TessaryError &) {
        return;
    } catch (const std::exception &) {
        return;
    }
    const QHash<QString, qint64> scenes = sourceScenes(document);
    const auto scene = [&scenes](const QString &key) {
        const auto it = scenes.constFind(key);
        return it == scenes.cend() ? std::nullopt : std::optional<qint64>(*it);
    };
    // An id without an entity is shown as it is: source "ana" named "Ana", unknown target "bo" and
    // kind "rival" read "Ana → bo: rival".
    const auto name = [&canon](const QString &key) { return canon.entities.value(key, key); };
    const auto sorted = [](QStringList keys) {
        std::sort(keys.begin(), keys.end(), codePointLess);
        return keys;
    };
    for (const QString &key : sorted(canon.entities.keys()))
        rows.append({u"native-entity-"_s + key, nativeCanon, u"Entity"_s, canon.entities[key], active, scene(key)});
    for (const QString &key : sorted(canon.facts.keys()))
        rows.append({u"native-fact-"_s + key, nativeCanon, u"Fact"_s, canon.facts[key], active, scene(key)});
    for (const QString &key : sorted(canon.relationships.keys())) {
        const auto &relationship = canon.relationships[key];
        rows.append({u"native-relationship-"_s + key, nativeCanon, u"Connection"_s,
                     name(relationship.source) + u" → "_s + name(relationship.target) + u": "_s + relationship.kind,
                     active, scene(key)});
    }
    for (const QString &key : sorted(canon.cast.keys())) {
        const auto &cast = canon.cast[key];
        // The goal's own status is the second line of the text; the row's status is "active", as
        // for the other canon rows.
        rows.append({u"native-cast-"_s + key, nativeCanon, u"Cast goal"_s,
                     name(key) + u": "_s + cast.goal + u'\n' + cast.status, active, scene(key)});
    }
}

// The bible list as it grows, with what the update and the duplicate rule look rows up by.
struct Bible {
    QList<StoryLedgerEntryPresentation> rows;
    QHash<QString, qsizetype> rowByID;     // the first row of each id
    // A count rather than a set, because setText can give two rows the same text; that text must
    // stay taken until the last of them changes.
    QHash<QString, qsizetype> kindAndText; // kind, U+0000 and the case-folded text -> rows holding it

    static QString matchKey(const QString &kind, const QString &text) { return kind + QChar(0) + text.toCaseFolded(); }

    void append(StoryLedgerEntryPresentation row)
    {
        rowByID.insert(row.id, rows.size()); // ids of bible rows never repeat
        ++kindAndText[matchKey(row.kind, row.text)];
        rows.append(std::move(row));
    }

    // `row` must be an element of `rows`. Its old text is uncounted before the new one is counted;
    // writing row.text directly would leave the duplicate rule testing against the old text.
    void setText(StoryLedgerEntryPresentation &row, const QString &text)
    {
        if (--kindAndText[matchKey(row.kind, row.text)] == 0)
            kindAndText.remove(matchKey(row.kind, row.text));
        row.text = text;
        ++kindAndText[matchKey(row.kind, row.text)];
    }
};

void appendBible(const StoryScene &scene, qint64 number, Bible &bible)
{
    if (const auto *changes = jsonArrayMember(scene.extensions, u"canonChanges"_s)) {
        qint64 position = 0;
        for (const JSONValue &element : *changes) {
            // Counted before the checks, so skipped elements use up a position too: if the first
            // element of scene 3 is not an object, the second still becomes web-canon-3-2.
            ++position;
            const auto *change = element.objectValue();
            if (!change)
                continue;
            // A change with an id edits an existing row and never adds one. The id leaves out the
            // "web-" prefix: "canon-3-2" finds web-canon-3-2. Kind and source scene stay as first
            // recorded, and an id not seen so far is ignored.
            if (const auto id = storyDisplayText(jsonMember(*change, u"id"_s))) {
                const auto found = bible.rowByID.constFind(u"web-"_s + *id);
                if (found == bible.rowByID.cend())
                    continue;
                StoryLedgerEntryPresentation &row = bible.rows[*found];
                // An empty text leaves the old one in place, while an empty status does replace
                // the old status.
                if (const auto newText = storyDisplayText(jsonMember(*change, u"text"_s));
                    newText && !newText->isEmpty())
                    bible.setText(row, *newText);
                if (const auto status = storyDisplayText(jsonMember(*change, u"status"_s)))
                    row.status = *status;
                continue;
            }
            const auto body = storyDisplayText(jsonMember(*change, u"text"_s));
            const auto kind = storyDisplayText(jsonMember(*change, u"kind"_s));
            // Duplicates are judged on the texts held now, ignoring case: "The bridge fell" and
            // "the bridge FELL" of one kind make one row. Once an edit has changed the only row
            // holding a text, that text can be added again.
            if (!body || body->isEmpty() || !kind || bible.kindAndText.contains(Bible::matchKey(*kind, *body)))
                continue;
            bible.append({u"web-canon-%1-%2"_s.arg(number).arg(position), u"Narvex bible"_s, *kind, *body,
                          storyDisplayText(jsonMember(*change, u"status"_s)).value_or(active), number});
        }
        // A canonChanges array, even an empty one, rules out the scene's continuitySummary.
        return;
    }
    const auto summary = storyDisplayText(jsonMember(scene.extensions, u"continuitySummary"_s));
    // The duplicate rule is not applied to summaries, so equal ones from two scenes make two rows.
    if (summary && !summary->trimmed().isEmpty())
        bible.append(
            {u"web-canon-%1-legacy"_s.arg(number), u"Narvex bible"_s, u"Legacy event"_s, *summary, active, number});
}

void appendHistory(const StoryScene &scene, qsizetype index, QList<StoryLedgerEntryPresentation> &rows)
{
    const auto *operations = deltaOperations(scene);
    if (!operations)
        return;
    for (qsizetype k = 0; k < operations->size(); ++k) {
        const auto *operation = operations->at(k).objectValue();
        if (!operation)
            continue;
        const auto kind = storyDisplayText(jsonMember(*operation, u"kind"_s));
        const auto id = storyDisplayText(jsonMember(*operation, u"id"_s));
        if (!kind || !id)
            continue;
        QString body;
        QString status = u"recorded"_s;
        // A payload is judged by the key's presence, not by its value: an operation whose only
        // payload is an array under "value" has no text to show, yet it reads as recorded with the
        // bare id as its body, not as a removal.
        const bool hasPayload =
            operation->contains(u"value"_s) || operation->contains(u"relationship"_s) || operation->contains(u"cast"_s);
        if (!hasPayload) {
            body = u"Removed "_s + *id;
            status = u"removed"_s;
        } else if (const auto value = storyDisplayText(jsonMember(*operation, u"value"_s))) {
            body = *id + u": "_s + *value;
        } else if (const auto *relationship = jsonObjectMember(*operation, u"relationship"_s)) {
            body = text(*relationship, u"source"_s, *id) + u" → "_s + text(*relationship, u"target"_s) + u": "_s
                   + text(*relationship, u"kind"_s, u"Connection"_s);
        } else if (const auto *cast = jsonObjectMember(*operation, u"cast"_s)) {
            body = *id + u": "_s + text(*cast, u"goal"_s) + u'\n' + text(*cast, u"status"_s);
        } else {
            body = *id;
        }
        // Ids use the zero-based scene index while the source scene counts from 1: the third
        // operation of the first scene is native-history-0-2 from scene 1.
        rows.append({u"native-history-%1-%2"_s.arg(index).arg(k), u"Native canon history"_s, capitalizedWords(*kind),
                     body, status, qint64(index + 1)});
    }
}

void appendMechanics(const StoryMechanicsState &state, QList<StoryLedgerEntryPresentation> &rows)
{
    // Rows follow triggerOrder; a key there without a trigger object is passed over.
    for (const QString &key : state.triggerOrder) {
        const auto *trigger = jsonObjectMember(state.triggers, key);
        if (!trigger)
            continue;
        rows.append({u"event-"_s + key, u"Story events"_s, u"Armed event"_s,
                     joinedNonEmpty(text(*trigger, u"label"_s, key), text(*trigger, u"consequence"_s)), u"armed"_s,
                     std::nullopt});
    }
    for (const JSONValue &element : state.threads) {
        const auto *thread = element.objectValue();
        if (!thread)
            continue;
        const auto id = storyDisplayText(jsonMember(*thread, u"id"_s));
        if (!id)
            continue;
        rows.append({u"thread-"_s + *id, u"Story threads"_s, u"Thread"_s,
                     joinedNonEmpty(text(*thread, u"title"_s, *id), text(*thread, u"note"_s)),
                     text(*thread, u"status"_s, u"open"_s), openedAtScene(jsonMember(*thread, u"openedAt"_s))});
    }
}

} // namespace

std::optional<qint64> openedAtScene(const JSONValue *openedAt)
{
    if (!openedAt)
        return std::nullopt;
    // Taken first because a detour through a double could round integers beyond 2^53.
    if (const auto integer = openedAt->integerValue())
        return *integer;
    const auto number = openedAt->numberValue();
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    // 3.9 becomes 3 and -2.5 becomes -2.
    const double truncated = std::trunc(*number);
    // 2^63 is the first double no signed 64-bit integer holds; converting it or beyond is undefined.
    if (truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0)
        return std::nullopt;
    return qint64(truncated);
}

QList<StoryLedgerEntryPresentation> ledgerEntries(const StoryDocument &document, const StoryMechanicsState *mechanics)
{
    QList<StoryLedgerEntryPresentation> rows;
    Bible bible;
    appendCanon(document, rows);
    for (qsizetype i = 0; i < document.scenes.size(); ++i) {
        appendBible(document.scenes[i], i + 1, bible);
        appendHistory(document.scenes[i], i, rows);
    }
    if (mechanics)
        appendMechanics(*mechanics, rows);
    return rows + bible.rows;
}

QList<StoryLedgerEntryPresentation> makeLedgerEntries(const StoryDocument &document,
                                                      const StoryMechanicsReplayer &replayer)
{
    const auto state = replayedMechanics(document, replayer);
    return ledgerEntries(document, state ? &*state : nullptr);
}

} // namespace tessary
