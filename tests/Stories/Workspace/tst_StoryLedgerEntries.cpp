// The ledger rows of small stories: the canon, its history, armed events, threads and the story
// bible, each from its own fixture.
#include "StoryLedgerEntries.h"
#include "StoryMechanicsError.h"
#include "WorkspaceFixtures.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Rows = QList<StoryLedgerEntryPresentation>;

// Passed to makeLedgerEntries in place of a replay that works, to show which rows survive when the
// mechanics state cannot be built.
StoryMechanicsState failedReplay(const StoryDocument &)
{
    throw StoryMechanicsError::invalid(u"broken"_s);
}

// Keeps order and duplicates, so comparing ids also checks how the rows are sorted and whether one
// was dropped.
QStringList ids(const Rows &rows)
{
    QStringList result;
    for (const auto &row : rows)
        result.append(row.id);
    return result;
}

// The entities are written out of order to show the sorting. The first two scenes are empty, so
// mara and owes are first named in the scene with index 2, shown as scene 3. The last operation
// has no payload and so records a removal.
StoryDocument canonStory()
{
    StoryDocument story = bareStory();
    story.extensions.insert(
        u"tessary.canon.v1"_s,
        value("{'version':1,'revision':3,'entities':{'zed':'Zed the cook','mara':'Mara Vell','guild':'Harbour Guild'},"
              "'facts':{'tide':'The tide is late'},"
              "'relationships':{'owes':{'source':'mara','target':'guild','kind':'owes money to'}},"
              "'cast':{'mara':{'goal':'Pay the debt','status':''}}}"));
    story.scenes = {sceneWith("{}"), sceneWith("{}"),
                    sceneWith("{'tessary.canonDelta.v1':{'version':1,'operations':[{'kind':'entity','id':'mara',"
                              "'value':'Mara Vell'},{'kind':'relationship','id':'owes','relationship':{}}]}}"),
                    sceneWith("{'tessary.canonDelta.v1':{'version':1,'operations':[{'kind':'entity','id':'mara'}]}}")};
    return story;
}

} // namespace

// Each test builds a small story, sometimes with a mechanics state beside it, and compares the
// flat list of rows made from them. The story supplies canon, history and bible rows; the state
// supplies events and threads, and may be null. The order is part of the result: canon, canon
// history, events, threads, bible. The indexed checks rely on it, and mostly follow a comparison
// of the ids or the size, which ends the test before a bad index is used.
class tst_StoryLedgerEntries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyStory()
    {
        // No state and an empty state give the same result: no rows.
        QCOMPARE(ledgerEntries(bareStory(), nullptr), Rows());
        const StoryMechanicsState empty;
        QCOMPARE(ledgerEntries(bareStory(), &empty), Rows());
    }

    void canonRows()
    {
        const Rows rows = ledgerEntries(canonStory(), nullptr);
        // Three entities, a fact, a relationship and a cast goal make six; the history rows that
        // follow are cut off here.
        const Rows canon = rows.mid(0, 6);
        QCOMPARE(ids(canon),
                 QStringList({u"native-entity-guild"_s, u"native-entity-mara"_s, u"native-entity-zed"_s,
                              u"native-fact-tide"_s, u"native-relationship-owes"_s, u"native-cast-mara"_s}));
        // No scene's delta names guild, so it has no source scene.
        QCOMPARE(canon[0], (StoryLedgerEntryPresentation{u"native-entity-guild"_s, u"Native canon"_s, u"Entity"_s,
                                                         u"Harbour Guild"_s, u"active"_s, std::nullopt}));
        // First named in the third scene, again in the fourth.
        QCOMPARE(canon[1].sourceScene, std::optional<qint64>(3));
        QCOMPARE(canon[4].kind, u"Connection"_s);
        // The ends of the connection are shown by entity name, not by the ids "mara" and "guild"
        // that the ledger stores.
        QCOMPARE(canon[4].text, u"Mara Vell → Harbour Guild: owes money to"_s);
        QCOMPARE(canon[4].sourceScene, std::optional<qint64>(3));
        // The line break between goal and status stays even though the status is empty.
        QCOMPARE(canon[5].text, u"Mara Vell: Pay the debt\n"_s);
        QCOMPARE(canon[5].kind, u"Cast goal"_s);
    }

    void history_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        // An operation without value, relationship or cast is a removal.
        QTest::newRow("removal") << u"{'kind':'fact','id':'tide'}"_s << u"Fact"_s << u"Removed tide"_s << u"removed"_s;
        QTest::newRow("value 12") << u"{'kind':'fact','id':'tide','value':12}"_s << u"Fact"_s << u"tide: 12"_s
                                  << u"recorded"_s;
        // An empty relationship still counts as a payload, so this is recorded and not removed.
        // The missing source falls back to the operation's id, the target stays empty and the kind
        // becomes "Connection".
        QTest::newRow("empty relationship") << u"{'kind':'relationship','id':'r','relationship':{}}"_s
                                            << u"Relationship"_s << u"r → : Connection"_s << u"recorded"_s;
        QTest::newRow("relationship")
            << u"{'kind':'relationship','id':'r','relationship':{'source':'a','target':'b','kind':'fears'}}"_s
            << u"Relationship"_s << u"a → b: fears"_s << u"recorded"_s;
        QTest::newRow("cast") << u"{'kind':'cast','id':'mara','cast':{'goal':'Leave'}}"_s << u"Cast"_s
                              << u"mara: Leave\n"_s << u"recorded"_s;
        // A null value is still a value: the row is recorded with the bare id, whereas leaving the
        // key out would make it a removal.
        QTest::newRow("null value, no other payload")
            << u"{'kind':'entity','id':'x','value':null}"_s << u"Entity"_s << u"x"_s << u"recorded"_s;
        // The kind is put in title case word by word, also when it is not one of the usual kinds.
        QTest::newRow("kind in words") << u"{'kind':'cast GOAL','id':'x'}"_s << u"Cast Goal"_s << u"Removed x"_s
                                       << u"removed"_s;
    }

    void history()
    {
        QFETCH(QString, operation);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, status);
        StoryDocument story = bareStory();
        // The delta carries no version, and its operations are still listed.
        const QByteArray delta = "{'tessary.canonDelta.v1':{'operations':[" + operation.toUtf8() + "]}}";
        story.scenes = {sceneWith(delta.constData())};
        const Rows rows = ledgerEntries(story, nullptr);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0], (StoryLedgerEntryPresentation{u"native-history-0-0"_s, u"Native canon history"_s, kind, text,
                                                        status, 1}));
    }

    void historySkipsButCountsMalformedOperations()
    {
        StoryDocument story = bareStory();
        // An id holds the scene index and the operation's position, both from 0. The first three
        // operations are skipped (not an object, no id, no kind) but keep their positions, so the
        // fourth is 1-3. Its numeric id is read as the text "3".
        story.scenes = {sceneWith("{}"), sceneWith("{'tessary.canonDelta.v1':{'operations':["
                                                   "7,{'kind':'fact'},{'id':'x'},{'kind':'fact','id':3}]}}")};
        const Rows rows = ledgerEntries(story, nullptr);
        QCOMPARE(ids(rows), QStringList({u"native-history-1-3"_s}));
        QCOMPARE(rows[0].sourceScene, std::optional<qint64>(2));
        QCOMPARE(rows[0].text, u"Removed 3"_s);
    }

    void bible()
    {
        StoryDocument story = bareStory();
        // Bible ids count scenes and positions from 1, skipped entries included: in the second
        // scene the salt rule is third, so canon-2-3. In the third scene the first entry repeats
        // that rule apart from case and is dropped; the second has another kind and stays; the
        // third updates canon-2-3; the last names an id that does not exist and adds nothing. A
        // blank summary gives no row, nor does a summary beside usable changes.
        story.scenes = {
            sceneWith("{'continuitySummary':' \\n ','canonChanges':'not an array'}"),
            sceneWith("{'canonChanges':[7,{'kind':'rule','text':''},{'kind':'rule','text':'Salt keeps ghosts out'}],"
                      "'continuitySummary':'ignored'}"),
            sceneWith("{'canonChanges':[{'kind':'rule','text':'SALT KEEPS GHOSTS OUT'},"
                      "{'kind':'promise','text':'salt keeps ghosts out','status':''},"
                      "{'id':'canon-2-3','status':'superseded','text':'','kind':'ignored'},"
                      "{'id':'canon-9-9','kind':'rule','text':'Lost'}]}"),
            sceneWith("{'continuitySummary':'  The keeper left.  '}"),
        };
        StoryMechanicsState state;
        state.threads = *value("[{'id':'t','title':'Where?'}]").arrayValue();
        const Rows rows = ledgerEntries(story, &state);
        QCOMPARE(ids(rows),
                 QStringList({u"thread-t"_s, u"web-canon-2-3"_s, u"web-canon-3-2"_s, u"web-canon-4-legacy"_s}));
        // The update changed only the status: its empty text and its kind were not taken over, and
        // the source scene is still that of the first entry.
        QCOMPARE(rows[1], (StoryLedgerEntryPresentation{u"web-canon-2-3"_s, u"Narvex bible"_s, u"rule"_s,
                                                        u"Salt keeps ghosts out"_s, u"superseded"_s, 2}));
        // A status that is present but empty is kept; only a missing one becomes "active".
        QCOMPARE(rows[2].status, u""_s);
        // A summary is trimmed only to see whether it is blank; the row keeps its surrounding
        // spaces.
        QCOMPARE(rows[3], (StoryLedgerEntryPresentation{u"web-canon-4-legacy"_s, u"Narvex bible"_s, u"Legacy event"_s,
                                                        u"  The keeper left.  "_s, u"active"_s, 4}));
    }

    // Repeats are judged against the current text of a row. Once canon-1-1 reads "New", "old" is
    // no longer a repeat and becomes canon-2-2, while "NEW" matches the updated text and is
    // dropped.
    void bibleUpdatesFeedTheRepeatRule()
    {
        StoryDocument story = bareStory();
        story.scenes = {sceneWith("{'canonChanges':[{'kind':'rule','text':'Old'}]}"),
                        sceneWith("{'canonChanges':[{'id':'canon-1-1','text':'New'},{'kind':'rule','text':'old'},"
                                  "{'kind':'rule','text':'NEW'}]}")};
        const Rows rows = ledgerEntries(story, nullptr);
        QCOMPARE(ids(rows), QStringList({u"web-canon-1-1"_s, u"web-canon-2-2"_s}));
        QCOMPARE(rows[0].text, u"New"_s);
    }

    void eventsAndThreads()
    {
        StoryMechanicsState state;
        state.triggers = object("{'a':{},'b':{'label':''},'c':{'label':'Storm','consequence':'The pier floods'},"
                                "'d':'not an object','e':{'consequence':'Only this','label':7}}");
        // This list sets the order of the event rows. An id without a trigger ("missing") and a
        // trigger that is not an object ("d") are passed over.
        state.triggerOrder = {u"a"_s, u"b"_s, u"missing"_s, u"c"_s, u"d"_s, u"e"_s};
        // Threads are not merged by id, so both t1 entries give a row. An entry with no id, one
        // that is not an object and one whose id is an object give none.
        state.threads = *value("[{'id':'t1','title':'Keeper','note':'Gone','openedAt':2.9,'status':'resolved'},"
                               "{'id':'t1','openedAt':'2'},{'title':'no id'},5,{'id':{}},"
                               "{'id':'t3','title':'','note':'','openedAt':1e300}]")
                             .arrayValue();
        const Rows rows = ledgerEntries(bareStory(), &state);
        QCOMPARE(ids(rows), QStringList({u"event-a"_s, u"event-b"_s, u"event-c"_s, u"event-e"_s, u"thread-t1"_s,
                                         u"thread-t1"_s, u"thread-t3"_s}));
        QCOMPARE(rows[0], (StoryLedgerEntryPresentation{u"event-a"_s, u"Story events"_s, u"Armed event"_s, u"a"_s,
                                                        u"armed"_s, std::nullopt}));
        // An empty label is kept as it is; only a missing label, as in the row before, falls back
        // to the id.
        QCOMPARE(rows[1].text, u""_s);
        QCOMPARE(rows[2].text, u"Storm\nThe pier floods"_s);
        // A label that is a number is shown as text.
        QCOMPARE(rows[3].text, u"7\nOnly this"_s);
        QCOMPARE(rows[4], (StoryLedgerEntryPresentation{u"thread-t1"_s, u"Story threads"_s, u"Thread"_s,
                                                        u"Keeper\nGone"_s, u"resolved"_s, 2}));
        // A missing title falls back to the id and a missing status to "open"; the string '2' is
        // not taken as a scene number.
        QCOMPARE(rows[5], (StoryLedgerEntryPresentation{u"thread-t1"_s, u"Story threads"_s, u"Thread"_s, u"t1"_s,
                                                        u"open"_s, std::nullopt}));
        QCOMPARE(rows[6].text, u""_s);
        QCOMPARE(rows[6].sourceScene, std::nullopt);
    }

    // Converting a double past the 64-bit range to an integer is undefined: such a value gives
    // no scene (checked under the sanitizers).
    void openedAt_data()
    {
        QTest::addColumn<std::optional<JSONValue>>("openedAt");
        QTest::addColumn<std::optional<qint64>>("scene");
        QTest::newRow("2.9") << std::optional(JSONValue(2.9)) << std::optional<qint64>(2);
        // Cut towards zero, so not -3, and a negative scene is passed on unchanged.
        QTest::newRow("-2.9") << std::optional(JSONValue(-2.9)) << std::optional<qint64>(-2);
        QTest::newRow("text") << std::optional(JSONValue(u"2"_s)) << std::optional<qint64>();
        QTest::newRow("missing") << std::optional<JSONValue>() << std::optional<qint64>();
        QTest::newRow("1e300") << std::optional(JSONValue(1e300)) << std::optional<qint64>();
        QTest::newRow("-1e300") << std::optional(JSONValue(-1e300)) << std::optional<qint64>();
        // 2^63 is one more than the largest qint64. That largest value itself rounds up to 2^63 as
        // a double, so a check for "not greater than the maximum" made in doubles would let this
        // through.
        QTest::newRow("2^63") << std::optional(JSONValue(9223372036854775808.0)) << std::optional<qint64>();
        // The lower limit is exact as a double and fits, so it must be accepted where its positive
        // counterpart is not.
        QTest::newRow("-2^63") << std::optional(JSONValue(-9223372036854775808.0))
                               << std::optional<qint64>(std::numeric_limits<qint64>::min());
        // Held as an integer, this must not pass through a double, which would round it to 2^63
        // and out of range.
        QTest::newRow("largest exact integer") << std::optional(JSONValue(std::int64_t(9223372036854775807)))
                                               << std::optional<qint64>(std::numeric_limits<qint64>::max());
        QTest::newRow("infinity") << std::optional(JSONValue(std::numeric_limits<double>::infinity()))
                                  << std::optional<qint64>();
    }

    void openedAt()
    {
        QFETCH(std::optional<JSONValue>, openedAt);
        QFETCH(std::optional<qint64>, scene);
        // A null pointer stands for a field that is missing.
        QCOMPARE(openedAtScene(openedAt ? &*openedAt : nullptr), scene);
    }

    void anInvalidLedgerOrAFailedReplayLeavesOutOnlyItsRows()
    {
        StoryDocument story = canonStory();
        // Replaces the ledger under the same key, so the six canon rows disappear. The history
        // rows stay because they are read from the scenes.
        story.extensions.insert(u"tessary.canon.v1"_s, value("{'version':1,'revision':-4,'entities':{},'facts':{},"
                                                             "'relationships':{},'cast':{}}"));
        // The fifth scene, hence canon-5-legacy in both lists below.
        story.scenes.append(sceneWith("{'continuitySummary':'Later.'}"));
        StoryMechanicsState state;
        state.threads = *value("[{'id':'t'}]").arrayValue();
        state.triggers = object("{'e':{}}");
        state.triggerOrder = {u"e"_s};
        QCOMPARE(ids(ledgerEntries(story, &state)),
                 QStringList({u"native-history-2-0"_s, u"native-history-2-1"_s, u"native-history-3-0"_s, u"event-e"_s,
                              u"thread-t"_s, u"web-canon-5-legacy"_s}));
        // The replay's exception does not reach the caller: only the event and thread rows, which
        // need its state, are missing.
        QCOMPARE(ids(makeLedgerEntries(story, failedReplay)),
                 QStringList({u"native-history-2-0"_s, u"native-history-2-1"_s, u"native-history-3-0"_s,
                              u"web-canon-5-legacy"_s}));
    }
};

QTEST_GUILESS_MAIN(tst_StoryLedgerEntries)
#include "tst_StoryLedgerEntries.moc"
