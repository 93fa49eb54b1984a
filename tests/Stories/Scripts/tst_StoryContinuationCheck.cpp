// The continuation check over the smallest story that shows each issue, with the script host's
// operations played by a stand-in that each row configures; the compatibility report's summary;
// and which stories are read-only sources.
#include "ContinuationFixtures.h"
#include "JsonWriter.h"
#include "StoryContinuationCheck.h"
#include "StoryMechanicsError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The script host's operations, as the row's JSON says: "shared" [[code, path, message]],
// "snapshots" [story members] or "snapshotsError", "kitChanges" [[afterScene, kit]] or
// "kitChangesError", "native" [texts], "contractErrors" {"<scene>/<choice>": text},
// "effectErrors" {"<scene>": text} (0-based indices). Errors are thrown as the mechanics'.
StoryContinuationOperations standIn(const QByteArray &configuration)
{
    const JSONValue::Object config = jobject(configuration.isEmpty() ? "{}" : configuration.constData());
    const auto list = [config](const QString &key) {
        const JSONValue *value = fieldOf(config, key);
        return value && value->arrayValue() ? *value->arrayValue() : JSONValue::Array();
    };
    const auto text = [config](const QString &key, const QString &name) -> std::optional<QString> {
        const JSONValue *map = fieldOf(config, key);
        const JSONValue *value = map && map->objectValue() ? fieldOf(*map->objectValue(), name) : nullptr;
        return value ? std::optional(*value->stringValue()) : std::nullopt;
    };
    StoryContinuationOperations operations;
    operations.sharedContractIssues = [list](const StoryDocument &story) {
        QList<StoryCompatibilityIssue> issues;
        // A snapshot reports its own shared issues only when its title asks for them.
        if (story.title != u"T"_s)
            return issues;
        for (const JSONValue &row : list(u"shared"_s)) {
            const JSONValue::Array &fields = *row.arrayValue();
            issues.append({*fields[0].stringValue(), *fields[1].stringValue(), 4, *fields[2].stringValue()});
        }
        return issues;
    };
    operations.setupHistorySnapshots = [config, list](const StoryDocument &) {
        if (const JSONValue *error = fieldOf(config, u"snapshotsError"_s))
            throw StoryMechanicsError::invalid(*error->stringValue());
        QList<StoryDocument> snapshots;
        for (const JSONValue &members : list(u"snapshots"_s)) {
            json::JsonWriter w;
            json::JsonCoding<JSONValue>::write(w, members);
            QByteArray bytes = w.take();
            bytes.replace('"', '\'');
            snapshots.append(storyWith(bytes));
        }
        return snapshots;
    };
    operations.kitChanges = [config, list](const StoryDocument &) {
        if (const JSONValue *error = fieldOf(config, u"kitChangesError"_s))
            throw StoryMechanicsError::invalid(*error->stringValue());
        QList<StoryKitChange> changes;
        for (const JSONValue &row : list(u"kitChanges"_s))
            changes.append({*row.arrayValue()->at(0).integerValue(), row.arrayValue()->at(1)});
        return changes;
    };
    operations.nativeProfileIssues = [list](const StoryDocument &) {
        QStringList texts;
        for (const JSONValue &row : list(u"native"_s))
            texts.append(*row.stringValue());
        return texts;
    };
    // The scene is known by its narration, "S<index>"; the choice by its text, "C<index>".
    operations.validateChoiceContract = [text](const JSONValue::Object &extensions, const QSet<QString> &axes) {
        const JSONValue *place = fieldOf(extensions, u"at"_s);
        if (place)
            if (const std::optional<QString> error = text(u"contractErrors"_s, *place->stringValue()))
                throw StoryMechanicsError::invalid(*error + (axes.contains(u"grit"_s) ? u" (grit)"_s : QString()));
    };
    operations.parseNarratorEffects = [text](const StoryScene &scene, const QMap<QString, StoryMechanicsAxis> &) {
        if (const std::optional<QString> error = text(u"effectErrors"_s, scene.narration.mid(1)))
            throw StoryMechanicsError::invalid(*error);
    };
    return operations;
}

QStringList rendered(const QList<StoryCompatibilityIssue> &issues)
{
    QStringList lines;
    for (const StoryCompatibilityIssue &issue : issues)
        lines.append(issue.code + u'|' + issue.path + u'|' + (issue.scene ? QString::number(*issue.scene) : u"-"_s)
                     + u'|' + issue.message);
    return lines;
}

const QString legacySentence =
    u" This legacy transformation has no original setup; earlier branches and Undo remain unavailable."_s;

} // namespace

class tst_StoryContinuationCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void summary_data();
    void summary();
    void addKeepsTheFirstIssueOfAMessage();
    void continuationReport_data();
    void continuationReport();
    void schemaIssueIsTheFirstBlocker();
    void repeatedSetupsAreCheckedOnce();
    void isReadOnlySource_data();
    void isReadOnlySource();
    void transferPolicyShapes_data();
    void transferPolicyShapes();
    void makeTransferPolicy_data();
    void makeTransferPolicy();
};

void tst_StoryContinuationCheck::summary_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<std::optional<int>>("scene");
    QTest::addColumn<bool>("sourceReadOnly");
    QTest::addColumn<bool>("baselineLimited");
    QTest::addColumn<QString>("expected");

    const QString canContinue = u"Can continue in this version. Reading and export remain available."_s;
    QTest::newRow("no reasons") << QStringList() << std::optional<int>() << false << false << canContinue;
    QTest::newRow("no reasons, legacy baseline")
        << QStringList() << std::optional<int>() << false << true << canContinue + legacySentence;
    QTest::newRow("no reasons, read-only source")
        << QStringList() << std::optional<int>() << true << false << canContinue;
    QTest::newRow("read-only source with reasons")
        << QStringList{u"A."_s, u"B."_s} << std::optional<int>(3) << true << true
        << u"The source remains read-only. Reading and export remain available."_s;
    QTest::newRow("setup blocker") << QStringList{u"A."_s, u"B."_s} << std::optional<int>() << false << true
                                   << u"Reading and export remain available. First blocker: Setup, /p. A."_s;
    QTest::newRow("scene blocker") << QStringList{u"A."_s} << std::optional<int>(3) << false << false
                                   << u"Reading and export remain available. First blocker: Scene 3, /p. A."_s;
}

void tst_StoryContinuationCheck::summary()
{
    QFETCH(QStringList, messages);
    QFETCH(std::optional<int>, scene);
    QFETCH(bool, sourceReadOnly);
    QFETCH(bool, baselineLimited);
    QFETCH(QString, expected);

    StoryCompatibilityReport report;
    for (const QString &message : messages)
        report.add({u"unsupported"_s, u"/p"_s, scene, message});
    report.sourceReadOnly = sourceReadOnly;
    report.historicalBaselineLimited = baselineLimited;
    QCOMPARE(report.summary(), expected);
}

void tst_StoryContinuationCheck::addKeepsTheFirstIssueOfAMessage()
{
    StoryCompatibilityReport report;
    report.add({u"capability"_s, u"/a"_s, 2, u"Same."_s});
    report.add({u"unsupported"_s, u""_s, std::nullopt, u"Other."_s});
    report.add({u"source"_s, u"/b"_s, std::nullopt, u"Same."_s});
    QCOMPARE(report.reasons, (QStringList{u"Same."_s, u"Other."_s}));
    QCOMPARE(rendered(report.issues), (QStringList{u"capability|/a|2|Same."_s, u"unsupported||-|Other."_s}));
}

void tst_StoryContinuationCheck::continuationReport_data()
{
    QTest::addColumn<QByteArray>("story");
    QTest::addColumn<QByteArray>("operations");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("sourceReadOnly");
    QTest::addColumn<bool>("baselineLimited");

    const auto row = [](const char *name, const char *story, const char *operations, const QStringList &expected,
                        bool sourceReadOnly = false, bool baselineLimited = false) {
        QTest::newRow(name) << QByteArray(story) << QByteArray(operations) << expected << sourceReadOnly
                            << baselineLimited;
    };

    row("bare story", "{}", "", {});
    row("legacy cast changes", "{'scenes':[{'narration':'S0','choices':[],'canonicalChanges':[{'a':1}]}]}", "", {},
        false, true);
    row("legacy cast changes with an edit history",
        "{'scenes':[{'narration':'S0','choices':[],'canonicalChanges':[{'a':1}]}],'narvex.editHistory.v1':{}}", "", {});
    row("empty cast changes", "{'scenes':[{'narration':'S0','choices':[],'canonicalChanges':[]}]}", "", {});

    // Shared contracts come first, unchanged; a later issue with the same message is dropped.
    row("shared issues, one repeating a later message", "{'transferPolicy':{'readOnly':true}}",
        "{'shared':[['capability','/narvex.capabilities.v1','This imported copy is read-only.']]}",
        {u"capability|/narvex.capabilities.v1|4|This imported copy is read-only."_s}, true);

    const QString ambiguous =
        u"unsupported||-|Some characters share an ambiguous name. Their recorded mechanics cannot be assigned safely."_s;
    row("cast names differing in case and blanks", "{'authorCast':[{'name':'Mara'},{'name':' mARA\\n'}]}", "",
        {ambiguous});
    row("different cast names", "{'authorCast':[{'name':'Mara'},{'name':'Mary'}]}", "", {});

    row("unrecognised story extensions, in order; setup keys at the top level pass",
        "{'zeta':1,'alpha':{},'kit':{},'protagonistAge':3,'tessaryStoryline':[]}", "",
        {u"unsupported|/alpha|-|The story contains an unrecognized extension: alpha."_s,
         u"unsupported|/zeta|-|The story contains an unrecognized extension: zeta."_s});
    row("unrecognised setup extension", "{'facts':{'mystery':1,'protagonistLibraryLabel':'x','arcPlan':[]}}", "",
        {u"unsupported|/facts/mystery|-|The story contains an unrecognized setup extension: mystery."_s});

    // Read-only policies and sources.
    row("read-only policy: one issue per text reason",
        "{'transferPolicy':{'readOnly':true,'reasons':['First reason.',7,'Second reason.']}}", "",
        {u"source|/transferPolicy/reasons|-|First reason."_s, u"source|/transferPolicy/reasons|-|Second reason."_s},
        true);
    row("read-only policy as a text, read-only source",
        "{'transferPolicy':{'readOnly':'yes','sourceReadOnly':true,'reasons':['First reason.']}}", "",
        {u"source|/transferPolicy/reasons|-|First reason."_s,
         u"source|/transferPolicy/sourceReadOnly|-|This source is restricted to reading and export."_s},
        true);
    row("read-only policy without reasons", "{'transferPolicy':{'readOnly':true,'reasons':'none'}}", "",
        {u"unsupported||-|This imported copy is read-only."_s}, true);
    row("policy not read-only", "{'transferPolicy':{'readOnly':0,'reasons':['First reason.']}}", "", {});
    row("recorded playthrough", "{'standalone':{'generation':false}}", "",
        {u"unsupported||-|This edition is a recorded playthrough. Create a supported sandbox copy to continue."_s},
        true);
    row("source read-only", "{'transferPolicy':{'sourceReadOnly':true}}", "",
        {u"source|/transferPolicy/sourceReadOnly|-|This source is restricted to reading and export."_s}, true);

    // Meter kits.
    const QString kitVersion = u"unsupported||-|This story uses an unsupported meter-kit version."_s;
    const QString malformed = u"unsupported||-|A custom meter definition is malformed."_s;
    row("kit version as a text", "{'facts':{'kit':{'version':'1'}}}", "", {kitVersion});
    row("kit version 2", "{'facts':{'kit':{'version':2}}}", "", {kitVersion});
    row("kit version 1", "{'facts':{'kit':{'version':1}}}", "", {});
    row("kit without a version", "{'facts':{'kit':{'meters':[]}}}", "", {});
    row("kit that is not an object", "{'facts':{'kit':[{'version':'x'}]}}", "", {});
    row("seven well-formed meters",
        "{'facts':{'kit':{'meters':[{'key':'aa'},{'key':'bb'},{'key':'cc'},{'key':'dd'},{'key':'ee'},{'key':'ff'},"
        "{'key':'gg'}]}}}",
        "", {u"unsupported||-|This story declares more than six custom meters."_s});
    row("three malformed meters", "{'facts':{'kit':{'meters':[{},7,{'key':'bond'}]}}}", "", {malformed});
    row("meter key bond", "{'facts':{'kit':{'meters':[{'key':'bond'}]}}}", "", {malformed});
    row("meter key with a capital", "{'facts':{'kit':{'meters':[{'key':'Grit'}]}}}", "", {malformed});
    row("one-letter meter key", "{'facts':{'kit':{'meters':[{'key':'g'}]}}}", "", {malformed});
    row("meter key of 25 characters", "{'facts':{'kit':{'meters':[{'key':'abcdefghijklmnopqrstuvwxy'}]}}}", "",
        {malformed});
    row("two-letter meter key, numeric scale, signed scale",
        "{'facts':{'kit':{'meters':[{'key':'ab','scale':5},{'key':'c_9','scale':'signed','default':-3}]}}}", "", {});
    row("meter scale percent", "{'facts':{'kit':{'meters':[{'key':'ab','scale':'percent'}]}}}", "", {malformed});
    row("meter default as a text", "{'facts':{'kit':{'meters':[{'key':'ab','default':'3'}]}}}", "", {malformed});
    row("malformed seventh meter",
        "{'facts':{'kit':{'meters':[{'key':'aa'},{'key':'bb'},{'key':'cc'},{'key':'dd'},"
        "{'key':'ee'},{'key':'ff'},{'key':'G'}]}}}",
        "", {u"unsupported||-|This story declares more than six custom meters."_s, malformed});
    row("kit lists", "{'facts':{'kit':{'controls':[1],'targets':[],'actions':{'a':1}}}}", "",
        {u"unsupported||-|Story kit controls are not supported for continuation."_s});

    row("native profile", "{}", "{'native':['Automatic achievements are not supported in this workspace.']}",
        {u"unsupported|/facts|-|Automatic achievements are not supported in this workspace."_s});

    // Recorded scenes.
    row("mechanics version 2", "{'scenes':[{'narration':'S0','choices':[],'mechanicsVersion':2}]}", "", {});
    row("mechanics version as a text", "{'scenes':[{'narration':'S0','choices':[],'mechanicsVersion':'2'}]}", "",
        {u"unsupported||-|Scene 1 has an unsupported mechanics version."_s});
    row("mechanics version 3 in scene 2",
        "{'scenes':[{'narration':'S0','choices':[]},{'narration':'S1','choices':[],'mechanicsVersion':3}]}", "",
        {u"unsupported||-|Scene 2 has an unsupported mechanics version."_s});
    row("empty unsupported changes",
        "{'scenes':[{'narration':'S0','choices':[],'riskChanges':[],'weatherChanges':"
        "null,'endingChanges':false,'intimacyChanges':''}]}",
        "", {});
    row("unsupported changes with content",
        "{'scenes':[{'narration':'S0','choices':[]},{'narration':'S1','choices':[],'riskChanges':{'a':1},"
        "'achievementChanges':0}]}",
        "",
        {u"unsupported|/scenes/1/achievementChanges|2|Scene 2 uses unsupported achievementChanges."_s,
         u"unsupported|/scenes/1/riskChanges|2|Scene 2 uses unsupported riskChanges."_s});
    row("known scene keys",
        "{'scenes':[{'narration':'S0','choices':[],'fired':[1],'imageSeed':4,"
        "'tessary.turnUndo.v1':{},'meterChanges':[]}]}",
        "", {});
    row("unrecognised scene key", "{'scenes':[{'narration':'S0','choices':[],'weirdKey':1}]}", "",
        {u"unsupported|/scenes/0/weirdKey|1|Scene 1 contains an unrecognized extension: weirdKey."_s});

    const char *twoChoices = "{'scenes':[{'narration':'S0','choices':[{'text':'C0','at':'0/0'},{'text':'C1',"
                             "'at':'0/1','requires':{'var':'x','op':'~','value':1}}]}]}";
    row("choice contract and requirement", twoChoices, "{'contractErrors':{'0/1':'The contract is broken.'}}",
        {u"unsupported|/scenes/0/choices/1/contract|1|Scene 1: The contract is broken."_s,
         u"unsupported|/scenes/0/choices/1/requires|1|Scene 1: A choice uses an unsupported comparison."_s});

    // A meter that exists only from the kit change after scene 1 on.
    const char *meterScenes =
        "{'authorCast':[{'name':'Mara'}],'scenes':["
        "{'narration':'S0','choices':[{'text':'C0','requires':{'meter':{'character':'Mara','axis':'grit'},"
        "'op':'>=','value':1}}]},"
        "{'narration':'S1','choices':[{'text':'C0','at':'1/0','requires':{'meter':{'character':'Mara','axis':"
        "'grit'},'op':'>=','value':1}}]}]}";
    row("axes in force after a kit change", meterScenes,
        "{'kitChanges':[[0,null],[1,{'meters':[{'key':'grit'}]}],[5,null]],'contractErrors':{'1/0':'Contract.'}}",
        {u"unsupported|/scenes/0/choices/0/requires|1|Scene 1: A choice refers to an unknown character meter."_s,
         u"unsupported|/scenes/1/choices/0/contract|2|Scene 2: Contract. (grit)"_s});
    row("failing kit changes: the story's axes", meterScenes, "{'kitChangesError':'No kit.'}",
        {u"unsupported|/scenes/0/choices/0/requires|1|Scene 1: A choice refers to an unknown character meter."_s,
         u"unsupported|/scenes/1/choices/0/requires|2|Scene 2: A choice refers to an unknown character meter."_s});

    row("effect failures point at the first effect key named",
        "{'scenes':[{'narration':'S0','choices':[]},{'narration':'S1','choices':[]},{'narration':'S2','choices':[]}]}",
        "{'effectErrors':{'0':'The fired list and threadChanges are wrong.','1':'Nothing named.',"
        "'2':'choiceContractFulfillment and canonicalChanges are wrong.'}}",
        {u"unsupported|/scenes/0/threadChanges|1|Scene 1: The fired list and threadChanges are wrong."_s,
         u"unsupported|/scenes/1|2|Scene 2: Nothing named."_s,
         u"unsupported|/scenes/2/canonicalChanges|3|Scene 3: choiceContractFulfillment and canonicalChanges are "
         "wrong."_s});

    // The edit history's setups, each checked on its own.
    row("edit history snapshots", "{'narvex.editHistory.v1':{'events':[]}}",
        "{'shared':[['capability','/x','Shared.']],'snapshots':[{'facts':{'odd':1}},{},{'title':'T','odd':2,"
        "'scenes':[{'narration':'S0','choices':[],'fired':1,'weirdKey':1}]}]}",
        {u"capability|/x|4|Shared."_s,
         u"unsupported|/narvex.editHistory.v1/baseline/setup/facts/odd|-|The story contains an unrecognized setup "
         "extension: odd."_s,
         u"unsupported|/narvex.editHistory.v1/events/1/patch/odd|-|The story contains an unrecognized extension: "
         "odd."_s,
         u"unsupported|/narvex.editHistory.v1/events/1/patch/scenes/0/weirdKey|-|Scene 1 contains an unrecognized "
         "extension: weirdKey."_s});
    row("unreadable edit history", "{'narvex.editHistory.v1':7}", "{'snapshotsError':'The edit history is invalid.'}",
        {u"unsupported|/narvex.editHistory.v1|-|The edit history is invalid."_s});

    row("invalid continuity ledger", "{'tessary.canon.v1':'ledger'}", "",
        {u"unsupported||-|The native continuity ledger is not supported or is invalid."_s});
}

void tst_StoryContinuationCheck::continuationReport()
{
    QFETCH(QByteArray, story);
    QFETCH(QByteArray, operations);
    QFETCH(QStringList, expected);
    QFETCH(bool, sourceReadOnly);
    QFETCH(bool, baselineLimited);

    const StoryDocument document = storyWith(story);
    const StoryDocument before = document;
    const StoryCompatibilityReport report = tessary::continuationReport(document, true, standIn(operations));
    QCOMPARE(rendered(report.issues), expected);
    QStringList messages;
    for (const StoryCompatibilityIssue &issue : report.issues)
        messages.append(issue.message);
    QCOMPARE(report.reasons, messages);
    QCOMPARE(report.sourceReadOnly, sourceReadOnly);
    QCOMPARE(report.historicalBaselineLimited, baselineLimited);
    QVERIFY(document == before);
    if (expected.isEmpty() && baselineLimited)
        QVERIFY(report.summary().endsWith(legacySentence));
}

// Edits that leave the setup as it was give the same setup again: its nested check could only
// repeat messages already reported, so it runs once and the report is the same.
void tst_StoryContinuationCheck::repeatedSetupsAreCheckedOnce()
{
    StoryContinuationOperations operations =
        standIn("{'snapshots':[{'facts':{'odd':1}},{},{'facts':{'odd':1}},{},{'facts':{'odd':1},'title':'U'}]}");
    int checks = 0;
    operations.nativeProfileIssues = [&checks](const StoryDocument &) {
        ++checks;
        return QStringList();
    };
    const StoryDocument story = storyWith("{'narvex.editHistory.v1':{'events':[]}}");
    const StoryCompatibilityReport report = tessary::continuationReport(story, true, operations);
    QCOMPARE(checks, 4); // the story, then three distinct setups
    QCOMPARE(rendered(report.issues),
             (QStringList{u"unsupported|/narvex.editHistory.v1/baseline/setup/facts/odd|-|The story contains an "
                          "unrecognized setup extension: odd."_s}));
}

void tst_StoryContinuationCheck::schemaIssueIsTheFirstBlocker()
{
    StoryDocument story = storyWith("{'weird':1}");
    story.schemaVersion = 2;
    const StoryCompatibilityReport report = tessary::continuationReport(story, true, standIn({}));
    QCOMPARE(report.reasons.size(), 2);
    QCOMPARE(report.summary(), u"Reading and export remain available. First blocker: Setup, . This story schema is "
                               "not supported for continuation."_s);
}

void tst_StoryContinuationCheck::isReadOnlySource_data()
{
    QTest::addColumn<QByteArray>("story");
    QTest::addColumn<bool>("expected");

    QTest::newRow("plain story") << QByteArray("{}") << false;
    QTest::newRow("standalone generation false") << QByteArray("{'standalone':{'generation':false}}") << true;
    QTest::newRow("standalone generation 0") << QByteArray("{'standalone':{'generation':0}}") << false;
    QTest::newRow("empty policy") << QByteArray("{'transferPolicy':{}}") << false;
    QTest::newRow("policy not an object") << QByteArray("{'transferPolicy':[{'sourceReadOnly':true}]}") << false;
    QTest::newRow("source read-only") << QByteArray("{'transferPolicy':{'sourceReadOnly':true}}") << true;
    QTest::newRow("version 2, source not read-only")
        << QByteArray("{'transferPolicy':{'version':2,'sourceReadOnly':false,'readOnly':true,'reasons':['Why.']}}")
        << false;
    QTest::newRow("version 1, source not read-only")
        << QByteArray("{'transferPolicy':{'version':1,'sourceReadOnly':false,'readOnly':true}}") << true;
    QTest::newRow("readOnly as a text") << QByteArray("{'transferPolicy':{'readOnly':'true'}}") << false;
    QTest::newRow("read-only without reasons") << QByteArray("{'transferPolicy':{'readOnly':true}}") << true;
    QTest::newRow("read-only with a native-profile reason")
        << QByteArray("{'transferPolicy':{'version':2,'readOnly':true,'reasons':['Scene 2 uses unsupported "
                      "riskChanges.']}}")
        << true;
    QTest::newRow("legacy manual without reasons")
        << QByteArray("{'transferPolicy':{'version':1,'generation':'manual','readOnly':true,'sourceFormat':"
                      "'Canonical JSON'}}")
        << true;
    QTest::newRow("legacy manual with its single reason")
        << QByteArray("{'transferPolicy':{'version':1,'generation':'manual','readOnly':true,'sourceFormat':"
                      "'Draft JSON','reasons':['Automatic achievements are not supported in this workspace.']}}")
        << false;
    QTest::newRow("legacy manual with an extra key")
        << QByteArray("{'transferPolicy':{'version':1,'generation':'manual','readOnly':true,'sourceFormat':"
                      "'Draft JSON','note':'','reasons':['Automatic achievements are not supported in this "
                      "workspace.']}}")
        << true;
    QTest::newRow("legacy manual with an unknown format")
        << QByteArray("{'transferPolicy':{'version':1,'generation':'manual','readOnly':true,'sourceFormat':"
                      "'HTML','reasons':['The story contains an unrecognized extension: x.']}}")
        << true;
    QTest::newRow("legacy manual with another reason")
        << QByteArray("{'transferPolicy':{'version':1,'generation':'manual','readOnly':true,'sourceFormat':"
                      "'Portable playthrough','reasons':['Scene 1 uses unsupported riskChanges.','Licence.']}}")
        << true;
}

void tst_StoryContinuationCheck::isReadOnlySource()
{
    QFETCH(QByteArray, story);
    QFETCH(bool, expected);
    QCOMPARE(storyWith(story).isReadOnlySource(), expected);
}

// The three policies stored under the one key: an import's (recorded or not), the stamp's and a
// branch's.
void tst_StoryContinuationCheck::transferPolicyShapes_data()
{
    QTest::addColumn<QByteArray>("story");
    QTest::addColumn<bool>("readOnlySource");
    QTest::addColumn<QStringList>("reasons");

    QTest::newRow("import of a recording")
        << QByteArray("{'transferPolicy':{'version':2,'generation':'manual','readOnly':true,'sourceReadOnly':true,"
                      "'sourceFormat':'Portable playthrough'}}")
        << true << QStringList{u"This imported copy is read-only."_s};
    QTest::newRow("import") << QByteArray(
        "{'transferPolicy':{'version':2,'generation':'manual','readOnly':false,'sourceReadOnly':false,"
        "'sourceFormat':'Canonical JSON'}}")
                            << false << QStringList();
    QTest::newRow("stamp with reasons") << QByteArray(
        "{'transferPolicy':{'version':2,'generation':'manual','readOnly':true,'sourceReadOnly':false,"
        "'profile':'native-shared-contracts-v3','reasons':['Scene 1 uses unsupported riskChanges.'],"
        "'sourceFormat':'Draft JSON'}}") << false
                                        << QStringList{u"Scene 1 uses unsupported riskChanges."_s};
    QTest::newRow("stamp of a read-only source")
        << QByteArray("{'transferPolicy':{'version':2,'generation':'manual','readOnly':true,'sourceReadOnly':true,"
                      "'profile':'native-shared-contracts-v3','reasons':['This source is restricted to reading and "
                      "export.'],'sourceFormat':'Canonical JSON'}}")
        << true << QStringList{u"This source is restricted to reading and export."_s};
    QTest::newRow("branch") << QByteArray("{'transferPolicy':{'version':1,'generation':'manual','readOnly':false,"
                                          "'sourceFormat':'Branch'}}")
                            << false << QStringList();
}

void tst_StoryContinuationCheck::transferPolicyShapes()
{
    QFETCH(QByteArray, story);
    QFETCH(bool, readOnlySource);
    QFETCH(QStringList, reasons);
    const StoryDocument document = storyWith(story);
    QCOMPARE(document.isReadOnlySource(), readOnlySource);
    QCOMPARE(tessary::continuationReport(document, true, standIn({})).reasons, reasons);
}

void tst_StoryContinuationCheck::makeTransferPolicy_data()
{
    QTest::addColumn<QByteArray>("story");
    QTest::addColumn<std::optional<QString>>("format");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("clean story, no format")
        << QByteArray("{}") << std::optional<QString>()
        << QByteArray("{'version':2,'generation':'manual','sourceReadOnly':false,'readOnly':false,"
                      "'profile':'native-shared-contracts-v3','reasons':[],'sourceFormat':'Canonical JSON'}");
    // The old policy's reason would be a reason again if the story were judged with it.
    QTest::newRow("judged without its old policy")
        << QByteArray("{'odd':1,'transferPolicy':{'version':2,'sourceReadOnly':false,'readOnly':true,"
                      "'reasons':['Old.'],'sourceFormat':'Draft JSON'}}")
        << std::optional<QString>()
        << QByteArray("{'version':2,'generation':'manual','sourceReadOnly':false,'readOnly':true,"
                      "'profile':'native-shared-contracts-v3','reasons':['The story contains an unrecognized "
                      "extension: odd.'],'sourceFormat':'Draft JSON'}");
    QTest::newRow("read-only source stays read-only")
        << QByteArray("{'transferPolicy':{'sourceReadOnly':true,'sourceFormat':7}}")
        << std::optional<QString>(u"Portable playthrough"_s)
        << QByteArray("{'version':2,'generation':'manual','sourceReadOnly':true,'readOnly':true,"
                      "'profile':'native-shared-contracts-v3','reasons':['This source is restricted to reading and "
                      "export.'],'sourceFormat':'Portable playthrough'}");
    QTest::newRow("recorded playthrough")
        << QByteArray("{'standalone':{'generation':false}}") << std::optional<QString>(u"Draft JSON"_s)
        << QByteArray("{'version':2,'generation':'manual','sourceReadOnly':true,'readOnly':true,"
                      "'profile':'native-shared-contracts-v3','reasons':['This edition is a recorded playthrough. "
                      "Create a supported sandbox copy to continue.'],'sourceFormat':'Draft JSON'}");
}

void tst_StoryContinuationCheck::makeTransferPolicy()
{
    QFETCH(QByteArray, story);
    QFETCH(std::optional<QString>, format);
    QFETCH(QByteArray, expected);

    const StoryDocument document = storyWith(story);
    const StoryDocument stamped = tessary::makeTransferPolicy(document, format, standIn({}));
    QCOMPARE(stamped.extensions.value(u"transferPolicy"_s), JSONValue(jobject(expected.constData())));
    StoryDocument rest = stamped;
    rest.extensions.remove(u"transferPolicy"_s);
    StoryDocument original = document;
    original.extensions.remove(u"transferPolicy"_s);
    QVERIFY(rest == original);
    QCOMPARE(stamped.isReadOnlySource(), document.isReadOnlySource());
}

QTEST_GUILESS_MAIN(tst_StoryContinuationCheck)
#include "tst_StoryContinuationCheck.moc"
