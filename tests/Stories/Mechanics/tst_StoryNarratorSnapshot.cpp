// The mechanics snapshot the narrator is given: the whole form, the compacted projection, the
// omission, and the byte budget over generated states.
#include "JsonCoding.h"
#include "MechanicsFixtures.h"
#include "StoryNarratorSnapshot.h"

#include <QRandomGenerator>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Kept as bytes because the budgets are counted in UTF-8 bytes. The line break at the end belongs
// to it, and the JSON starts straight after.
const QByteArray snapshotHeader =
    "CURRENT RECORDED MECHANICS (relationships are directional; missing values are unknown. A "
    "compacted projection omits or shortens context, never resets saved values. storyBible "
    "statuses and IDs are authoritative; resolved/superseded entries are history):\n";

// Builds an active entry without subjects whose source scene is 1. Only the scene of its last
// update can be set, and it is 1 unless given.
StoryBibleEntry bibleEntry(const QString &id, const QString &kind, const QString &text, std::int64_t updated = 1)
{
    return StoryBibleEntry{id, kind, text, u"active"_s, {}, 1, updated, false};
}

// Makes entries canon-1-0, canon-1-1 and so on that differ only in number and text. With 33 of
// them a state is always compacted, which several tests use to force that form.
QList<StoryBibleEntry> bibleOf(int count)
{
    QList<StoryBibleEntry> bible;
    for (int i = 0; i < count; ++i)
        bible.append(bibleEntry(u"canon-1-%1"_s.arg(i), u"fact"_s, u"Fact %1"_s.arg(i)));
    return bible;
}

// The JSON object of a snapshot, or an empty one when the text is not header and JSON.
JSONValue::Object snapshotObject(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // A text without the header gives an empty object, so an omission or an empty snapshot can be
    // passed in and its members simply read as missing.
    if (!bytes.startsWith(snapshotHeader))
        return {};
    const JSONValue value =
        json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(bytes.mid(snapshotHeader.size()))));
    return value.objectValue() ? *value.objectValue() : JSONValue::Object();
}

// Follows a path split at its dots, so "characters.Mara.look" goes down through three objects. A
// key that itself contains a dot cannot be reached.
JSONValue member(const JSONValue::Object &object, const QString &path)
{
    JSONValue current(object);
    for (const QString &key : path.split(u'.')) {
        const JSONValue::Object *o = current.objectValue();
        // A marker text is returned rather than null, because null is a real value in a snapshot,
        // as "special" shows in the whole form.
        if (!o || !o->contains(key))
            return JSONValue(u"(missing)"_s);
        // The pointer refers into current, so it must not be used after this assignment and is
        // fetched anew on each turn.
        current = o->value(key);
    }
    return current;
}

StoryMechanicsState smallState()
{
    StoryMechanicsState state;
    state.locationName = u"Mill/yard"_s;
    state.timeOfDay = u"Dusk"_s;
    state.vars.insert(u"gold"_s, {StoryAuthorVariable::Kind::stat, JSONValue(3), {}, {}});
    // This flag and the next must stay out of every snapshot. The capitals here and the leading
    // blank in " ach:hero" check that they are recognised in spite of case and padding.
    state.vars.insert(u"Ending_Ready"_s, {StoryAuthorVariable::Kind::flag, JSONValue(true), {}, {}});
    state.vars.insert(u" ach:hero"_s, {StoryAuthorVariable::Kind::flag, JSONValue(true), {}, {}});
    state.characters.insert(u"Mara"_s, jobject("{'name':'Mara','look':'tall','ref':'r','uploadRef':'u',"
                                               "'portraitRef':'p','refHash':'h','present':true}"));
    state.relationships.insert(u"Mara"_s, 35);
    // The signed axis is what gives the range from -100 to 100 in the whole form.
    state.axes.insert(u"trust"_s, {true, 0, false, u"Trust"_s, u"How far she trusts you"_s});
    state.inventory.append({u"rope"_s, u"old"_s});
    // The event is stored first, but the snapshot lists the rule before it, so the order of the
    // output is not the order of storage.
    state.bible = {bibleEntry(u"canon-1-0"_s, u"event"_s, u"The bell rang."_s),
                   bibleEntry(u"canon-1-1"_s, u"rule"_s, u"No magic."_s)};
    return state;
}

} // namespace

class tst_StoryNarratorSnapshot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void headerIs253Bytes() { QCOMPARE(snapshotHeader.size(), 253); }

    void wholeFormExactly()
    {
        const QString text = narratorSnapshot(smallState(), narratorSnapshotProfileKeys(), 12188, QString());
        // The comparison is byte for byte. It fixes the sorted keys, the slash written as \/, the
        // empty groups that are still written, and the picture references that are left out of the
        // character.
        QCOMPARE(text.toUtf8(),
                 snapshotHeader
                     + "{\"axes\":{\"trust\":{\"label\":\"Trust\",\"maximum\":100,\"meaning\":\"How far she trusts "
                       "you\",\"minimum\":-100}},\"characters\":{\"Mara\":{\"look\":\"tall\",\"name\":\"Mara\","
                       "\"present\":true}},\"guardScopes\":{},\"inventory\":[{\"desc\":\"old\",\"item\":\"rope\"}],"
                       "\"locationName\":\"Mill\\/yard\",\"meters\":{},\"playerRelationships\":{},\"projection\":{"
                       "\"bibleIncluded\":2,\"bibleTotal\":2,\"charactersIncluded\":1,\"charactersTotal\":1,"
                       "\"compacted\":false},\"relationships\":{\"Mara\":35},\"special\":null,\"storyBible\":[{"
                       "\"id\":\"canon-1-1\",\"kind\":\"rule\",\"legacy\":false,\"sourceScene\":1,\"status\":"
                       "\"active\",\"subjects\":[],\"text\":\"No magic.\",\"updatedScene\":1},{\"id\":\"canon-1-0\","
                       "\"kind\":\"event\",\"legacy\":false,\"sourceScene\":1,\"status\":\"active\",\"subjects\":[],"
                       "\"text\":\"The bell rang.\",\"updatedScene\":1}],\"timeOfDay\":\"Dusk\",\"vars\":{\"gold\":3},"
                       "\"you\":{}}");
    }

    void budgets_data()
    {
        QTest::addColumn<int>("bibleSize");
        QTest::addColumn<qsizetype>("budget");
        QTest::addColumn<QString>("expected"); // "whole", "compacted", "omission" or ""
        // The bare compacted projection of a 33-entry bible and nothing else.
        const qsizetype bare =
            snapshotHeader.size()
            + QByteArray("{\"projection\":{\"bibleIncluded\":0,\"bibleTotal\":33,\"charactersIncluded\":0,"
                         "\"charactersTotal\":0,\"compacted\":true}}")
                  .size();
        QTest::newRow("budget 0") << 2 << qsizetype(0) << QString();
        QTest::newRow("budget -5") << 2 << qsizetype(-5) << QString();
        // The omission notice is 86 bytes long. With 85 not even that fits, so the snapshot is
        // empty, and with 86 the notice appears.
        QTest::newRow("budget 85") << 2 << qsizetype(85) << QString();
        QTest::newRow("budget 86") << 2 << qsizetype(86) << u"omission"_s;
        // The 33 entries rule out the whole form. One byte less than the bare projection needs
        // leaves only the notice.
        QTest::newRow("one byte short of the bare projection") << 33 << bare - 1 << u"omission"_s;
        QTest::newRow("the bare projection") << 33 << bare << u"compacted"_s;
        QTest::newRow("32 entries, ample budget") << 32 << qsizetype(12188) << u"whole"_s;
        // The limit of 32 entries holds whatever the budget: 100000 bytes would be ample, yet one
        // entry more still forces the compacted form.
        QTest::newRow("33 entries, ample budget") << 33 << qsizetype(100000) << u"compacted"_s;
        // The other reason to compact is size: each entry takes over 100 bytes of JSON, so 32 of
        // them cannot fit into 1200.
        QTest::newRow("32 entries, small budget") << 32 << qsizetype(1200) << u"compacted"_s;
    }

    void budgets()
    {
        QFETCH(int, bibleSize);
        QFETCH(qsizetype, budget);
        QFETCH(QString, expected);
        StoryMechanicsState state;
        state.bible = bibleOf(bibleSize);
        const QString text = narratorSnapshot(state, narratorSnapshotProfileKeys(), budget, QString());
        // A negative budget is treated as 0 here, since no text can be smaller than that.
        QVERIFY(text.toUtf8().size() <= std::max<qsizetype>(budget, 0));
        if (expected.isEmpty()) {
            QCOMPARE(text, QString());
        } else if (expected == u"omission"_s) {
            QCOMPARE(text, narratorSnapshotOmission());
            QCOMPARE(text.toUtf8().size(), 86);
        } else {
            const JSONValue::Object object = snapshotObject(text);
            QCOMPARE(member(object, u"projection.compacted"_s), JSONValue(expected == u"compacted"_s));
            const qsizetype included = *member(object, u"projection.bibleIncluded"_s).integerValue();
            QVERIFY(included <= 32);
            if (expected == u"whole"_s)
                QCOMPARE(included, bibleSize);
        }
    }

    void largeBibleEntryIsSkipped()
    {
        StoryMechanicsState state;
        state.bible = bibleOf(33);
        // With a budget of 6000 the bible may take 2000 bytes, which the 3000 letters of this
        // entry exceed alone. It must be passed over without ending the selection, so that the
        // entries after it still get in.
        state.bible[0] = bibleEntry(u"canon-2-0"_s, u"rule"_s, QString(3000, u'r')); // first by relevance
        state.bible[1] = bibleEntry(u"canon-2-1"_s, u"promise"_s, u"Small"_s);       // second
        const JSONValue::Object object =
            snapshotObject(narratorSnapshot(state, narratorSnapshotProfileKeys(), 6000, QString()));
        const JSONValue::Array bible = *member(object, u"storyBible"_s).arrayValue();
        QVERIFY(!bible.isEmpty());
        QCOMPARE(bible[0].objectValue()->value(u"id"_s), JSONValue(u"canon-2-1"_s));
        for (const JSONValue &entry : bible)
            QVERIFY(entry.objectValue()->value(u"id"_s) != JSONValue(u"canon-2-0"_s));
        // The bible's share is a third of the budget.
        QVERIFY(json::encode(member(object, u"storyBible"_s), json::compactSortedForm).size() <= 2000);
    }

    void engineOwnedFlagsAndPortraitsNeverShown()
    {
        StoryMechanicsState state = smallState();
        // Two entries give the whole form and 33 the compacted one, so the filter is checked in
        // both.
        for (int bibleSize : {2, 33}) {
            state.bible = bibleOf(bibleSize);
            const QString text = narratorSnapshot(state, narratorSnapshotProfileKeys(), 12188, u"Mara"_s);
            const JSONValue::Object object = snapshotObject(text);
            QCOMPARE(member(object, u"vars"_s), jv("{'gold':3}"));
            // The quotes and colon are part of the search, so only a key matches, and "ref" is not
            // found inside "refHash".
            for (const char *reference : {"ref", "uploadRef", "portraitRef", "refHash"})
                QVERIFY2(!text.contains(u"\""_s + QLatin1StringView(reference) + u"\":"_s), reference);
            QCOMPARE(member(object, u"characters.Mara.look"_s), JSONValue(u"tall"_s));
        }
    }

    void longLocationIsShortened()
    {
        StoryMechanicsState state;
        state.bible = bibleOf(33);
        state.locationName = QString(300, u'l');
        const JSONValue::Object object =
            snapshotObject(narratorSnapshot(state, narratorSnapshotProfileKeys(), 12188, QString()));
        // Of the 300 letters, 256 are kept and the mark is added after them, so a shortened text
        // is longer than 256 characters.
        QCOMPARE(member(object, u"locationName"_s), JSONValue(QString(256, u'l') + u"\u2026 [shortened]"_s));
    }

    // As the budget grows, the characters enter the projection in their order: the one the
    // context names, then the one on stage, then the rest by key.
    void charactersInRelevanceOrder()
    {
        StoryMechanicsState state;
        state.bible = bibleOf(33);
        // The long look makes each character cost well over 90 bytes, so with steps of 5 bytes
        // they enter the projection one at a time.
        const QString look = QString(90, u'x');
        state.characters.insert(u"Ada"_s, jobject("{'name':'Ada','present':false}"));
        state.characters.insert(u"Bea"_s, jobject("{'name':'Bea','present':true}"));
        state.characters.insert(u"Cyd"_s, jobject("{'name':'Cyd','present':true}"));
        state.characters.insert(u"Zed"_s, jobject("{'name':'Zed','present':false}"));
        // The keys are taken as a separate list first, so writing to the map inside the loop does
        // not disturb the iteration.
        for (const QString &key : state.characters.keys())
            state.characters[key].insert(u"look"_s, JSONValue(look));
        QStringList order;
        for (qsizetype budget = 300; budget < 1500 && order.size() < 4; budget += 5) {
            // "ZED" in the context must find the key "Zed" without regard to case. At budgets too
            // small for any JSON the object is empty and the turn adds nothing.
            const JSONValue characters = member(
                snapshotObject(narratorSnapshot(state, narratorSnapshotProfileKeys(), budget, u"Then ZED came"_s)),
                u"characters"_s);
            if (const JSONValue::Object *object = characters.objectValue()) {
                // The object is walked in key order, not in order of relevance. Only the budget at
                // which a key first turns up shows its rank.
                for (auto it = object->cbegin(); it != object->cend(); ++it) {
                    if (!order.contains(it.key()))
                        order.append(it.key());
                }
            }
        }
        // Zed comes first although he is not present, because the context names him. Bea and Cyd
        // are both present and go by key, and Ada is last although her key sorts first.
        QCOMPARE(order, (QStringList{u"Zed"_s, u"Bea"_s, u"Cyd"_s, u"Ada"_s}));
    }

    void neverPastTheBudget()
    {
        // These pieces have sizes that are easy to get wrong: the quote, slash and line break take
        // two bytes once escaped, and the emoji is two UTF-16 units but four bytes in UTF-8.
        static const QStringList pieces = {u"a"_s,          u"/"_s,       u"\""_s, u"\u00e9"_s,
                                           u"\U0001F600"_s, u"e\u0301"_s, u"\n"_s};
        // Fixed seeds make the same states on every run, and the failure message gives the seed so
        // that a case can be repeated.
        for (quint32 seed = 1; seed <= 120; ++seed) {
            QRandomGenerator random(seed);
            // The maximum counts pieces, not bytes: up to 400 emoji for the location come to 1600
            // bytes.
            const auto text = [&random](int maximum) {
                QString out;
                for (int i = random.bounded(maximum + 1); i > 0; --i)
                    out += pieces[random.bounded(int(pieces.size()))];
                return out;
            };
            StoryMechanicsState state;
            state.locationName = text(400);
            state.timeOfDay = text(20);
            for (int i = random.bounded(8); i > 0; --i) {
                const QString key = u"C"_s + QString::number(i);
                state.characters.insert(key, JSONValue::Object{{u"name"_s, JSONValue(key)},
                                                               {u"look"_s, JSONValue(text(300))},
                                                               {u"agenda"_s, JSONValue(text(300))},
                                                               {u"present"_s, JSONValue(random.bounded(2) == 1)}});
                state.relationships.insert(key, random.bounded(200) - 100);
                state.meters[key].insert(u"trust"_s, random.bounded(100));
            }
            for (int i = random.bounded(10); i > 0; --i)
                state.vars.insert(u"v"_s + QString::number(i),
                                  {StoryAuthorVariable::Kind::stat, JSONValue(text(300)), {}, {}});
            for (int i = random.bounded(6); i > 0; --i)
                state.inventory.append({text(30), text(300)});
            // Between 0 and 44 entries, so the states fall on both sides of the limit of 32.
            for (int i = random.bounded(45); i > 0; --i)
                state.bible.append(bibleEntry(u"canon-1-%1"_s.arg(i), u"fact"_s, text(600), i));
            const qsizetype budget = random.bounded(13000);
            const QString snapshot = narratorSnapshot(state, narratorSnapshotProfileKeys(), budget, text(40));
            QVERIFY2(snapshot.toUtf8().size() <= budget, QByteArray::number(seed));
            // An empty text and the notice contain no JSON, so for them the size is all there is
            // to check.
            if (snapshot.isEmpty() || snapshot == narratorSnapshotOmission())
                continue;
            const JSONValue::Object object = snapshotObject(snapshot);
            QVERIFY2(!object.isEmpty(), QByteArray::number(seed));
            // The group may be missing when no character was included, and that counts as 0.
            const qsizetype characters = member(object, u"characters"_s).objectValue()
                                             ? member(object, u"characters"_s).objectValue()->size()
                                             : 0;
            // The number reported to the narrator must match the characters really written, also
            // after some were dropped to fit the budget.
            QCOMPARE(*member(object, u"projection.charactersIncluded"_s).integerValue(), characters);
        }
    }
};

QTEST_GUILESS_MAIN(tst_StoryNarratorSnapshot)
#include "tst_StoryNarratorSnapshot.moc"
