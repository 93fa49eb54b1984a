// The shared contract checks, the edit history's setups and kit changes, with the modules the
// program ships; and the continuation check reading a recorded history through them.
#include "ContinuationFixtures.h"
#include "StoryContinuationCheck.h"
#include "StoryEditHistory.h"
#include "StorySharedContractChecks.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Flattens each issue to code|path|scene|message, with - for an issue that belongs to no scene, so
// that a failed comparison prints readable text. The order of the issues is kept and therefore
// tested too.
QStringList issueLines(const QList<StoryCompatibilityIssue> &issues)
{
    QStringList lines;
    for (const StoryCompatibilityIssue &issue : issues)
        lines.append(issue.code + u'|' + issue.path + u'|' + (issue.scene ? QString::number(*issue.scene) : u"-"_s)
                     + u'|' + issue.message);
    return lines;
}

// A story with a two-meter kit whose edit history records two setup edits: the goal, then a
// kit with an unsupported version.
StoryDocument editedStory()
{
    StoryDocument story =
        createEditHistoryAtStart(storyWith("{'facts':{'kit':{'meters':[{'key':'grit'},{'key':'calm'}]}}}"), u"h1"_s);
    StoryDocument candidate = story;
    candidate.facts.goal = u"Leave"_s;
    story = applyStartingSetupEdit(story, candidate, u"e1"_s);
    // The second edit starts from the story returned by the first, which carries the history so
    // far; the old candidate was copied before the first event was recorded.
    candidate = story;
    candidate.facts.extensions.insert(u"kit"_s, JSONValue(jobject("{'version':2,'meters':[{'key':'grit'}]}")));
    return applyStartingSetupEdit(story, candidate, u"e2"_s);
}

} // namespace

class tst_StorySharedContractChecks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sharedContractIssues_data()
    {
        QTest::addColumn<QByteArray>("story");
        QTest::addColumn<QStringList>("expected");

        // All the malformed declarations below give this one line, and no line for single names.
        const QString declaration =
            u"capability|/narvex.capabilities.v1|-|The required-capability declaration is unsupported."_s;
        QTest::newRow("bare story") << QByteArray("{}") << QStringList();
        QTest::newRow("declaration without requirements")
            << QByteArray("{'narvex.capabilities.v1':{'version':1,'requires':[]}}") << QStringList();
        QTest::newRow("declaration of version 2")
            << QByteArray("{'narvex.capabilities.v1':{'version':2,'requires':[]}}") << QStringList{declaration};
        QTest::newRow("declaration without requires")
            << QByteArray("{'narvex.capabilities.v1':{'version':1}}") << QStringList{declaration};
        QTest::newRow("declaration with an empty name")
            << QByteArray("{'narvex.capabilities.v1':{'version':1,'requires':['edit-history-v1','']}}")
            << QStringList{declaration};
        QTest::newRow("empty declaration") << QByteArray("{'narvex.capabilities.v1':{}}") << QStringList{declaration};
        QTest::newRow("declaration as a text")
            << QByteArray("{'narvex.capabilities.v1':'all'}") << QStringList{declaration};
        // Each unknown entry gives a line of its own, so warp-v9 listed twice is reported twice,
        // while the two known names are passed over.
        QTest::newRow("unknown capabilities, repeats included")
            << QByteArray("{'narvex.capabilities.v1':{'version':1,'requires':['edit-history-v1','warp-v9',"
                          "'special-turns-v1','warp-v9']}}")
            << QStringList{
                   u"capability|/narvex.capabilities.v1/requires|-|This version does not yet support warp-v9."_s,
                   u"capability|/narvex.capabilities.v1/requires|-|This version does not yet support warp-v9."_s};

        // Paths count entries from 0, so the third plot point is reported as 2. A missing or null
        // timing passes, as does ' Progress ' with its blanks and capital.
        QTest::newRow("plot timings")
            << QByteArray("{'facts':{'plotPoints':[{'id':'a'},{'id':'b','timing':null},{'id':'c','timing':'weekly'},"
                          "{'id':'d','timing':{'after':3}},{},{'id':'e','timing':' Progress '}]}}")
            << QStringList{u"capability|/facts/plotPoints/2/timing|-|This plot timing is unsupported."_s};

        QTest::newRow("unsupported Special")
            << QByteArray("{'facts':{'special':{'label':'Gust','bogus':1}}}")
            << QStringList{u"capability|/facts/special|-|The Special has an unsupported setting: bogus."_s};
        // An issue in baseSpecial is filed under /facts/special too: here the label is missing
        // from baseSpecial and not from special.
        QTest::newRow("unsupported base Special")
            << QByteArray("{'facts':{'special':{'id':'gust','label':'Gust'}},'baseSpecial':{'id':'gust'}}")
            << QStringList{u"capability|/facts/special|-|Name the Special with at most 120 characters."_s};
        QTest::newRow("base Special null") << QByteArray("{'baseSpecial':null}") << QStringList();

        const QString repeated = u"This Special turn receipt is invalid or repeated."_s;
        // Paths count scenes from 0 and the scene column from 1, hence 2 and 3 for the same scene.
        // Its numeric specialId would be an issue on its own, as the next row shows for a scene
        // without a receipt.
        QTest::newRow("repeated receipt: reported on the later scene, its choices not checked")
            << QByteArray("{'scenes':[{'narration':'a','choices':[{'text':'x','specialId':'gust'}],"
                          "'narvex.special.v1':{'turnId':'t1'}},"
                          "{'narration':'b','choices':[],'narvex.special.v1':{'turnId':'t2','acknowledged':true}},"
                          "{'narration':'c','choices':[{'text':'x','specialId':7}],'narvex.special.v1':{'turnId':"
                          "'t1'}}]}")
            << QStringList{u"capability|/scenes/2/narvex.special.v1|3|"_s + repeated};
        // Scene 1 stops at its receipt, so its specialId 7 is not reported. Scene 2 has no receipt
        // and its second choice is reported, while a choice without specialId or with a text
        // passes.
        QTest::newRow("receipt that is not an object; choice identities")
            << QByteArray("{'scenes':[{'narration':'a','choices':[{'text':'x','specialId':7}],'narvex.special.v1':5},"
                          "{'narration':'b','choices':[{'text':'x'},{'text':'y','specialId':7},{'text':'z',"
                          "'specialId':'gust'}]}]}")
            << QStringList{u"capability|/scenes/0/narvex.special.v1|1|"_s + repeated,
                           u"capability|/scenes/1/choices/1/specialId|2|A choice Special identity is unsupported."_s};
    }

    void sharedContractIssues()
    {
        QFETCH(QByteArray, story);
        QFETCH(QStringList, expected);
        QCOMPARE(issueLines(tessary::sharedContractIssues(storyWith(story))), expected);
    }

    // Edits need a source name and the character policy's fields; entries that are not objects
    // are skipped.
    void editProfiles()
    {
        const QStringList fields = StoryContractScripts::shared().characterProfileFields();
        // fields.first() below needs a non-empty list, and a failed QVERIFY leaves the slot before
        // reaching it.
        QVERIFY(!fields.isEmpty());
        // A history made by the real function supplies the surrounding members; only its events
        // are replaced by hand.
        JSONValue::Object history =
            *createEditHistoryAtStart(storyWith("{}"), u"h1"_s).extensions.value(editHistoryKey()).objectValue();
        const JSONValue::Object set{{fields.first(), JSONValue(u"x"_s)}};
        // Of the five edits the first is valid and the number 7 is skipped. The empty source name,
        // the clear list with an unknown field and the set with an unknown field give the three
        // issues; two bad entries in one clear list still count as one.
        const JSONValue::Array edits{
            JSONValue(JSONValue::Object{{u"sourceName"_s, JSONValue(u"Mara"_s)}, {u"set"_s, JSONValue(set)}}),
            JSONValue(JSONValue::Object{{u"sourceName"_s, JSONValue(u""_s)}, {u"set"_s, JSONValue(set)}}),
            JSONValue(7),
            JSONValue(jobject("{'sourceName':'Mara','clear':['wingspan',3]}")),
            JSONValue(jobject("{'sourceName':'Mara','set':{'wingspan':1}}")),
        };
        const JSONValue::Object effects{{u"profiles"_s, JSONValue(JSONValue::Object{{u"edits"_s, JSONValue(edits)}})}};
        history.insert(u"events"_s,
                       JSONValue(JSONValue::Array{JSONValue(JSONValue::Object{{u"effects"_s, JSONValue(effects)}})}));
        StoryDocument story = storyWith("{}");
        story.extensions.insert(editHistoryKey(), JSONValue(history));

        QStringList profileIssues;
        for (const QString &line : issueLines(tessary::sharedContractIssues(story))) {
            if (line.endsWith(u"An edit profile contains unsupported fields."_s))
                profileIssues.append(line);
        }
        const QString issue =
            u"capability|/narvex.editHistory.v1/events/0/effects/profiles|-|An edit profile contains unsupported fields."_s;
        // The path names the event and not the edit, so the three lines are equal. The parentheses
        // keep the commas in the braces from splitting the macro's arguments.
        QCOMPARE(profileIssues, (QStringList{issue, issue, issue}));
    }

    void setupSnapshotsAndKitChanges()
    {
        QVERIFY(setupHistorySnapshots(storyWith("{}")).isEmpty());
        QVERIFY(kitChanges(storyWith("{}")).isEmpty());

        StoryDocument story = editedStory();
        // These extensions and the scene show what a setup leaves out: the transfer policy, the
        // capability declaration, the history and the scenes go, while an unrelated key such as
        // libraryLabel stays.
        story.extensions.insert(u"transferPolicy"_s, JSONValue(jobject("{'version':2}")));
        story.extensions.insert(u"narvex.capabilities.v1"_s, JSONValue(jobject("{'version':1,'requires':[]}")));
        story.extensions.insert(u"libraryLabel"_s, JSONValue(u"Kept"_s));
        story.scenes.append(storyWith("{'scenes':[{'narration':'a','choices':[]}]}").scenes);
        const QList<StoryDocument> snapshots = setupHistorySnapshots(story);
        QCOMPARE(snapshots.size(), 3);
        QCOMPARE(snapshots[0].facts.goal, u"G"_s);
        QCOMPARE(snapshots[1].facts.goal, u"Leave"_s);
        for (const StoryDocument &snapshot : snapshots) {
            QVERIFY(snapshot.draft);
            QVERIFY(snapshot.scenes.isEmpty());
            QCOMPARE(snapshot.extensions.keys(), QStringList{u"libraryLabel"_s});
            QCOMPARE(snapshot.id, story.id);
        }

        // The baseline kit counts as the first change. The edit of the goal leaves the kit alone
        // and adds none, so index 1 is the second edit.
        const QList<StoryKitChange> changes = kitChanges(story);
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes[0].afterScene, 0);
        QCOMPARE(changes[0].kit, JSONValue(jobject("{'meters':[{'key':'grit'},{'key':'calm'}]}")));
        QCOMPARE(changes[1].kit, JSONValue(jobject("{'version':2,'meters':[{'key':'grit'}]}")));
    }

    // The setups equal a projection of the history at each event, for the orders the history
    // allows: events without a sequence count by position, so a later event with a small
    // sequence projects fewer events than it follows.
    void setupsEqualEachEventsProjection_data()
    {
        QTest::addColumn<QByteArray>("events");
        QTest::addColumn<bool>("valid");
        // Each event adds a fact named after its own id, so a setup shows which events went into
        // it.
        const QByteArray added = "{'version':1,'changes':[{'path':['facts','%1'],'to':'%1'}]}";
        // extra is inserted straight after the afterScene number, so it has to begin with a comma.
        // event("a", 1, ",'sequence':3") gives an event with id a, afterScene 1 and sequence 3.
        const auto event = [&added](const char *id, int afterScene, const char *extra = "") {
            return "{'id':'" + QByteArray(id) + "','afterScene':" + QByteArray::number(afterScene) + extra
                   + ",'patch':" + QByteArray(added).replace("%1", id) + '}';
        };
        QTest::newRow("none") << QByteArray("[]") << true;
        QTest::newRow("boundaries") << "[" + event("a", 0) + ',' + event("b", 2) + ',' + event("c", 2) + ','
                                           + event("d", 5) + "]"
                                    << true;
        QTest::newRow("sequences") << "[" + event("a", 1, ",'sequence':3") + ',' + event("b", 1, ",'sequence':7") + ','
                                          + event("c", 4, ",'sequence':9") + "]"
                                   << true;
        QTest::newRow("positions and a small sequence")
            << "[" + event("a", 0) + ',' + event("b", 0) + ',' + event("c", 0, ",'sequence':1") + ',' + event("d", 3)
                   + "]"
            << true;
        // Boundaries may stay equal but not fall: 0, 2, 2, 5 is accepted above and 3 followed by 1
        // is refused.
        QTest::newRow("out of order") << "[" + event("a", 3) + ',' + event("b", 1) + "]" << false;
        // The baseline goal is 'G', so a patch that expects 'nothing' in its place cannot be
        // applied, and the whole evaluation fails instead of skipping the event.
        QTest::newRow("a patch that does not apply")
            << "[" + event("a", 0)
                   + ",{'id':'b','afterScene':1,'patch':{'version':1,'changes':[{'path':['facts',"
                     "'goal'],'from':'nothing','to':'x'}]}}]"
            << false;
        QTest::newRow("not a list") << QByteArray("{'a':1}") << false;
    }

    void setupsEqualEachEventsProjection()
    {
        QFETCH(QByteArray, events);
        QFETCH(bool, valid);
        const QByteArray text =
            "{'version':1,'baseline':{'id':'h','afterScene':0,'setup':{'facts':{'goal':'G'}}},'events':" + events + '}';
        const JSONValue history(jobject(text.constData()));
        // An error becomes an empty value, so two expressions that both fail compare as equal.
        const auto value = [&history](const QString &expression) -> std::optional<JSONValue> {
            try {
                return evaluateContract(expression, history);
            } catch (const StoryMechanicsError &) {
                return std::nullopt;
            }
        };
        // The reference result: the baseline setup, then the history projected anew for each
        // event, at that event's own boundary and sequence. An event without a sequence passes
        // undefined.
        const std::optional<JSONValue> projected =
            value(u"[input.baseline.setup,...input.events.map(event=>NarvexEditHistory.project(input,"
                  "event.afterScene,event.sequence).setup)]"_s);
        QCOMPARE(value(setupHistoryExpression()), projected);
        // Needed because two failures would also satisfy the comparison above; a valid history
        // must really yield setups, and an invalid one must not.
        QCOMPARE(projected.has_value(), valid);
    }

    // The kit edited into the history is reported at the event that recorded it.
    void continuationReportReadsTheHistory()
    {
        // The history operations are the real ones. The profile check, the choice contract and the
        // effect parser are stubs that find nothing, so they add no lines to the report compared
        // below.
        StoryContinuationOperations operations;
        operations.sharedContractIssues = [](const StoryDocument &story) {
            return tessary::sharedContractIssues(story);
        };
        operations.setupHistorySnapshots = [](const StoryDocument &story) { return setupHistorySnapshots(story); };
        operations.kitChanges = [](const StoryDocument &story) { return kitChanges(story); };
        operations.nativeProfileIssues = [](const StoryDocument &) { return QStringList(); };
        operations.validateChoiceContract = [](const JSONValue::Object &, const QSet<QString> &) {};
        operations.parseNarratorEffects = [](const StoryScene &, const QMap<QString, StoryMechanicsAxis> &) {};

        StoryDocument story = editedStory();
        // With the current kit gone, the version 2 kit exists only in the history. The issue must
        // therefore be found there, at index 1, the second edit.
        story.facts.extensions.remove(u"kit"_s);
        const StoryCompatibilityReport report = continuationReport(story, true, operations);
        QCOMPARE(issueLines(report.issues),
                 QStringList{u"unsupported|/narvex.editHistory.v1/events/1/patch|-|This story uses an unsupported "
                             "meter-kit version."_s});
    }
};

QTEST_GUILESS_MAIN(tst_StorySharedContractChecks)
#include "tst_StorySharedContractChecks.moc"
