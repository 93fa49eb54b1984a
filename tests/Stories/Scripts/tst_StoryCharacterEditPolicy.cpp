// The character edit policy's host side: loading the module, its published lists, the plan
// exchange and the reading of its answers, over stand-in policies and the shipped one.

#include "JsonCodingError.h"
#include "ReplayFixtures.h"
#include "StoryCharacterEditPolicy.h"
#include "StubContractModules.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

QString unavailableText()
{
    return StoryCharacterEditPolicy::unavailableMessage();
}

// A stand-in policy: version 1, the given lists, and a plan whose body is `planBody`.
QString standInPolicy(const QByteArray &planBody, const QByteArray &lists = {}, const QByteArray &version = "1")
{
    const QByteArray fields = lists.isEmpty() ? QByteArray("profileFields:['role','look','wearing'],"
                                                           "visualFields:['look'],liveFields:['wearing'],")
                                              : lists;
    return QString::fromUtf8("var NarvexCharacterPolicy = {version:" + version + "," + fields
                             + "plan:function(record, request){" + planBody + "}};");
}

StoryDocument storyWithScene()
{
    StoryDocument story = json::decode<StoryDocument>(storyJSON());
    story.id = u"story-7"_s;
    return story;
}

JSONValue::Object objectOf(const QByteArray &json)
{
    return *parsed(json).objectValue();
}

QString policyMessage(const std::function<void()> &call)
{
    try {
        call();
    } catch (const StoryMechanicsError &error) {
        return error.message();
    } catch (const json::JsonCodingError &) {
        return u"(decoding error)"_s;
    }
    return u"(no error)"_s;
}

} // namespace

class TestStoryCharacterEditPolicy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadsTheModuleFromTheRootThenTheResourcesFolder()
    {
        StubContractModules modules;
        const FolderStoryContractSources provider(QFileInfo(modules.path(u"cyoa-special"_s)).path());
        QCOMPARE(StoryCharacterEditPolicy::loadCharacterPolicySource(provider).value_or(QString()),
                 u"var NarvexCharacterPolicy = {};\nvar loadOrder = (typeof loadOrder === 'undefined' ? [] : "
                 "loadOrder).concat(['cyoa-character-policy']);\n"_s);
        modules.moveToResourcesFolder(u"cyoa-character-policy"_s);
        QVERIFY(StoryCharacterEditPolicy::loadCharacterPolicySource(provider).has_value());
        QVERIFY(QFile::remove(QFileInfo(modules.path(u"cyoa-special"_s)).path()
                              + u"/Resources/cyoa-character-policy.js"_s));
        QVERIFY(!StoryCharacterEditPolicy::loadCharacterPolicySource(provider));
    }

    // Without the module nothing is published and every plan fails with the one sentence.
    void withoutTheModuleThePolicyIsUnavailable()
    {
        StubContractModules modules;
        const auto scripts = modules.scripts();
        const StoryCharacterEditPolicy::FieldLists lists =
            StoryCharacterEditPolicy::readFieldLists(std::nullopt, *scripts);
        QVERIFY(!lists.isAvailable());
        QVERIFY(lists.profileFields.isEmpty() && lists.visualFields.isEmpty() && lists.liveFields.isEmpty());
        QCOMPARE(policyMessage([&] { StoryCharacterEditPolicy::plan(storyWithScene(), {}, std::nullopt, *scripts); }),
                 unavailableText());
    }

    void theShippedModulePublishesItsLists()
    {
        QVERIFY(StoryCharacterEditPolicy::policySource().has_value());
        QVERIFY(StoryCharacterEditPolicy::isAvailable());
        QCOMPARE(StoryCharacterEditPolicy::liveFields(), (QStringList{u"wearing"_s, u"pose"_s, u"expression"_s}));
        QVERIFY(StoryCharacterEditPolicy::visualFields().contains(u"look"_s));
        QCOMPARE(StoryCharacterEditPolicy::editableProfileFields().mid(0, 3),
                 (QStringList{u"role"_s, u"look"_s, u"age"_s}));
        QVERIFY(!StoryCharacterEditPolicy::editableProfileFields().contains(u"ref"_s));
    }

    void fieldLists_data()
    {
        QTest::addColumn<QByteArray>("lists");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("planRuns");
        QTest::newRow("three lists") << QByteArray() << QByteArray("1") << true << true;
        QTest::newRow("version as the text 1") << QByteArray() << QByteArray("'1'") << true << true;
        QTest::newRow("version 2") << QByteArray() << QByteArray("2") << false << false;
        QTest::newRow("empty liveFields") << QByteArray("profileFields:['role'],visualFields:['look'],liveFields:[],")
                                          << QByteArray("1") << false << true;
        QTest::newRow("a number in visualFields")
            << QByteArray("profileFields:['role'],visualFields:['look',1],liveFields:['pose'],") << QByteArray("1")
            << false << true;
        QTest::newRow("visualFields not an array")
            << QByteArray("profileFields:['role'],visualFields:'look',liveFields:['pose'],") << QByteArray("1") << false
            << true;
        QTest::newRow("liveFields missing")
            << QByteArray("profileFields:['role'],visualFields:['look'],") << QByteArray("1") << false << true;
    }

    void fieldLists()
    {
        QFETCH(QByteArray, lists);
        QFETCH(QByteArray, version);
        QFETCH(bool, available);
        QFETCH(bool, planRuns);
        StubContractModules modules;
        const auto scripts = modules.scripts();
        const QString policy = standInPolicy("return {ok:true, record:record};", lists, version);
        const StoryCharacterEditPolicy::FieldLists read = StoryCharacterEditPolicy::readFieldLists(policy, *scripts);
        QCOMPARE(read.isAvailable(), available);
        if (!available)
            QCOMPARE(read, StoryCharacterEditPolicy::FieldLists());
        else
            QCOMPARE(read.liveFields, QStringList{u"wearing"_s});
        const QString outcome =
            policyMessage([&] { StoryCharacterEditPolicy::plan(storyWithScene(), {}, policy, *scripts); });
        QCOMPARE(outcome, planRuns ? u"(no error)"_s : unavailableText());
    }

    void onlyTheThreeListNamesAreRead()
    {
        StubContractModules modules;
        const auto scripts = modules.scripts();
        QCOMPARE(policyMessage([&] {
                     StoryCharacterEditPolicy::readFieldList(u"plan"_s, standInPolicy("return {};"), *scripts);
                 }),
                 unavailableText());
    }

    void editableProfileFields_data()
    {
        QTest::addColumn<QStringList>("profileFields");
        QTest::addColumn<QStringList>("editable");
        QTest::newRow("leading first, references left out")
            << QStringList{u"name"_s, u"expression"_s, u"ref"_s, u"role"_s, u"notes"_s}
            << QStringList{u"role"_s, u"expression"_s, u"name"_s, u"notes"_s};
        QTest::newRow("none") << QStringList() << QStringList();
        QTest::newRow("only references") << QStringList{u"uploadRef"_s, u"portraitRef"_s, u"refHash"_s,
                                                        u"libraryLabel"_s}
                                         << QStringList();
    }

    void editableProfileFields()
    {
        QFETCH(QStringList, profileFields);
        QFETCH(QStringList, editable);
        QCOMPARE(StoryCharacterEditPolicy::editableProfileFields(profileFields), editable);
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("planBody");
        QTest::addColumn<QString>("message"); // empty: accepted
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("visual");
        QTest::addColumn<QByteArray>("patch"); // empty: no patch

        const QString general =
            u"The character edit was refused. Reopen the character and check its scope and identity."_s;
        QTest::newRow("record without impact and patch")
            << QByteArray("return {ok:true, record:record};") << QString() << false << false << QByteArray();
        QTest::newRow("patch null") << QByteArray("return {ok:true, record:record, patch:null};") << QString() << false
                                    << false << QByteArray("null");
        QTest::newRow("impact and patch") << QByteArray(
            "return {ok:true, record:record, impact:{changed:true, visual:true}, patch:{sourceName:'Mara'}};")
                                          << QString() << true << true << QByteArray("{\"sourceName\":\"Mara\"}");
        QTest::newRow("impact members not booleans")
            << QByteArray("return {ok:true, record:record, impact:{changed:'yes', visual:1}};") << QString() << false
            << false << QByteArray();
        QTest::newRow("impact not an object") << QByteArray("return {ok:true, record:record, impact:[true]};")
                                              << QString() << false << false << QByteArray();
        QTest::newRow("duplicate_name")
            << QByteArray("return {ok:false, code:'duplicate_name'};")
            << u"These character identities are ambiguous. Keep each cast name unique before saving."_s << false
            << false << QByteArray();
        QTest::newRow("ok as a text") << QByteArray("return {ok:'yes', record:record};") << general << false << false
                                      << QByteArray();
        QTest::newRow("empty answer") << QByteArray("return {};") << general << false << false << QByteArray();
        QTest::newRow("ok without record")
            << QByteArray("return {ok:true};") << general << false << false << QByteArray();
        QTest::newRow("record not an object")
            << QByteArray("return {ok:true, record:[record]};") << general << false << false << QByteArray();
        QTest::newRow("code not a text") << QByteArray("return {ok:false, code:7};") << general << false << false
                                         << QByteArray();
        QTest::newRow("code unknown") << QByteArray("return {ok:false, code:'unknown'};") << general << false << false
                                      << QByteArray();
        QTest::newRow("another story id") << QByteArray("record.id = 'story-8'; return {ok:true, record:record};")
                                          << unavailableText() << false << false << QByteArray();
        QTest::newRow("an array answer") << QByteArray("return [record];") << u"(decoding error)"_s << false << false
                                         << QByteArray();
        QTest::newRow("a number answer") << QByteArray("return 5;") << u"(decoding error)"_s << false << false
                                         << QByteArray();
        QTest::newRow("a record that is no story")
            << QByteArray("delete record.facts; return {ok:true, record:record};") << u"(decoding error)"_s << false
            << false << QByteArray();
        QTest::newRow("no answer") << QByteArray("return undefined;") << unavailableText() << false << false
                                   << QByteArray();
        QTest::newRow("a throw") << QByteArray("throw new Error('secret detail');") << unavailableText() << false
                                 << false << QByteArray();
        QTest::newRow("a thrown text") << QByteArray("throw 'boom';") << unavailableText() << false << false
                                       << QByteArray();
        QTest::newRow("printing through console") << QByteArray("console.log('hi'); return {ok:true, record:record};")
                                                  << unavailableText() << false << false << QByteArray();
        QTest::newRow("a lone surrogate") << QByteArray("return {ok:true, record:record, patch:'\\ud800'};")
                                          << unavailableText() << false << false << QByteArray();
    }

    void answers()
    {
        QFETCH(QByteArray, planBody);
        QFETCH(QString, message);
        QFETCH(bool, changed);
        QFETCH(bool, visual);
        QFETCH(QByteArray, patch);
        StubContractModules modules;
        const auto scripts = modules.scripts();
        const StoryDocument story = storyWithScene();
        const StoryDocument before = story;
        std::optional<StoryCharacterEditPolicy::Plan> plan;
        const QString outcome = policyMessage([&] {
            plan = StoryCharacterEditPolicy::plan(story, objectOf("{\"scope\":\"run-profile\"}"),
                                                  standInPolicy(planBody), *scripts);
        });
        QVERIFY(story == before);
        if (!message.isEmpty()) {
            QCOMPARE(outcome, message);
            return;
        }
        QCOMPARE(outcome, u"(no error)"_s);
        QCOMPARE(plan->document.id, story.id);
        QVERIFY(plan->document.scenes == story.scenes);
        QCOMPARE(plan->changed, changed);
        QCOMPARE(plan->visual, visual);
        if (patch.isEmpty())
            QVERIFY(!plan->patch);
        else
            QCOMPARE(*plan->patch, parsed(patch));
    }

    // The script sees the record and the request as the host encoded them.
    void thePlanReceivesTheRecordAndTheRequest()
    {
        StubContractModules modules;
        const auto scripts = modules.scripts();
        const QString policy = standInPolicy("return {ok:true, record:record, patch:[record.id, request.scope, "
                                             "typeof NarvexSpecial, typeof NarvexEditHistory]};");
        const StoryCharacterEditPolicy::Plan plan =
            StoryCharacterEditPolicy::plan(storyWithScene(), objectOf("{\"scope\":\"run-state\"}"), policy, *scripts);
        // Only "cyoa-special" runs beside the policy.
        QCOMPARE(*plan.patch, parsed("[\"story-7\",\"run-state\",\"object\",\"undefined\"]"));
    }

    void aPolicyThatNeverAnswersIsInterrupted()
    {
        StubContractModules modules;
        const auto scripts = modules.scripts(std::chrono::milliseconds(200));
        QCOMPARE(policyMessage([&] {
                     StoryCharacterEditPolicy::plan(storyWithScene(), {}, standInPolicy("for (;;) {}"), *scripts);
                 }),
                 unavailableText());
        const QString loadsForever = u"for (;;) {}"_s;
        QCOMPARE(policyMessage([&] { StoryCharacterEditPolicy::plan(storyWithScene(), {}, loadsForever, *scripts); }),
                 unavailableText());
    }

    // A missing "cyoa-special" is the contracts' own failure, not the policy's.
    void aMissingSpecialModuleIsTheContractsFailure()
    {
        StubContractModules modules;
        modules.remove(u"cyoa-special"_s);
        const auto scripts = modules.scripts();
        QCOMPARE(policyMessage([&] {
                     StoryCharacterEditPolicy::plan(storyWithScene(), {}, standInPolicy("return {};"), *scripts);
                 }),
                 contractsUnavailableMessage());
    }

    void refusalMessages_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString identity = u"This character's identity changed. Return to the story and reopen the character."_s;
        const QString ambiguous =
            u"These character identities are ambiguous. Keep each cast name unique before saving."_s;
        const QString complete = u"The complete playthrough is required before saving setup changes."_s;
        QTest::newRow("read_only") << u"read_only"_s << u"This imported copy is read-only."_s;
        QTest::newRow("identity") << u"identity"_s << identity;
        QTest::newRow("unknown_target") << u"unknown_target"_s << identity;
        QTest::newRow("ambiguous") << u"ambiguous"_s << ambiguous;
        QTest::newRow("duplicate_name") << u"duplicate_name"_s << ambiguous;
        QTest::newRow("anchored") << u"anchored"_s << u"Names stay anchored to this imported run."_s;
        QTest::newRow("inactive_rename") << u"inactive_rename"_s
                                         << u"Open this playthrough before renaming its cast."_s;
        QTest::newRow("scope")
            << u"scope"_s << u"This field belongs to a different edit scope. Reopen the character before saving."_s;
        QTest::newRow("field") << u"field"_s << u"This character edit contains an unsupported field or value."_s;
        QTest::newRow("no_scene") << u"no_scene"_s << u"A current-scene edit requires a recorded scene."_s;
        QTest::newRow("candidate") << u"candidate"_s << complete;
        QTest::newRow("incomplete") << u"incomplete"_s << complete;
        QTest::newRow("case differs")
            << u"Scope"_s
            << u"The character edit was refused. Reopen the character and check its scope and identity."_s;
    }

    void refusalMessages()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QCOMPARE(StoryCharacterEditPolicy::refusalMessage(code), message);
    }

    // The shipped policy over the shipped "cyoa-special": a run-scope edit is accepted, one of
    // the wrong scope refused with its sentence.
    // The shipped policy refuses an edit as read-only exactly when the host's rule calls the
    // story read-only, for every stamp the transfer forms write.
    void theReadOnlyRuleIsShared_data()
    {
        QTest::addColumn<QByteArray>("extensions");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("no stamp") << QByteArray("{}") << false;
        QTest::newRow("import, recorded copy")
            << QByteArray(R"({"transferPolicy":{"version":2,"generation":"manual","readOnly":true,)"
                          R"("sourceReadOnly":true,"sourceFormat":"Standalone HTML edition"}})")
            << true;
        QTest::newRow("import, editable")
            << QByteArray(R"({"transferPolicy":{"version":2,"generation":"manual","readOnly":false,)"
                          R"("sourceReadOnly":false,"sourceFormat":"Canonical JSON"}})")
            << false;
        QTest::newRow("recheck, paused by its reasons")
            << QByteArray(R"({"transferPolicy":{"version":2,"generation":"manual","readOnly":true,)"
                          R"("sourceReadOnly":false,"profile":"native-shared-contracts-v3","reasons":)"
                          R"(["Automatic achievements are not supported in this workspace."],"sourceFormat":)"
                          R"("Canonical JSON"}})")
            << true;
        QTest::newRow("recheck, no reasons")
            << QByteArray(R"({"transferPolicy":{"version":2,"generation":"manual","readOnly":false,)"
                          R"("sourceReadOnly":false,"profile":"native-shared-contracts-v3","reasons":[],)"
                          R"("sourceFormat":"Canonical JSON"}})")
            << false;
        QTest::newRow("branch") << QByteArray(
            R"({"transferPolicy":{"version":1,"generation":"manual","readOnly":false,)"
            R"("sourceFormat":"Branch"}})")
                                << false;
        QTest::newRow("legacy manual copy, native reasons only")
            << QByteArray(R"({"transferPolicy":{"version":1,"generation":"manual","readOnly":true,)"
                          R"("sourceFormat":"Draft JSON","reasons":["Automatic achievements are not supported )"
                          R"(in this workspace."]}})")
            << true;
        QTest::newRow("recorded playthrough") << QByteArray(R"({"standalone":{"generation":false}})") << true;
    }
    void theReadOnlyRuleIsShared()
    {
        QFETCH(QByteArray, extensions);
        QFETCH(bool, readOnly);
        StoryDocument story = storyWithScene();
        const JSONValue::Object added = objectOf(extensions);
        for (auto it = added.cbegin(); it != added.cend(); ++it)
            story.extensions.insert(it.key(), it.value());
        QCOMPARE(story.isReadOnly(), readOnly);
        const QString message = policyMessage([&] {
            StoryCharacterEditPolicy::plan(
                story, objectOf("{\"scope\":\"run-profile\",\"target\":{\"name\":\"Mara\"},\"set\":{\"role\":"
                                "\"Keeper\"},\"clear\":[],\"current\":{\"name\":\"Mara\",\"profileClears\":[]}}"));
        });
        QCOMPARE(message == StoryCharacterEditPolicy::refusalMessage(u"read_only"_s), readOnly);
    }

    void theShippedPolicyPlansARunEdit()
    {
        const StoryDocument story = storyWithScene();
        const StoryCharacterEditPolicy::Plan plan = StoryCharacterEditPolicy::plan(
            story, objectOf("{\"scope\":\"run-profile\",\"target\":{\"name\":\"Mara\"},\"set\":{\"role\":\"Keeper\"},"
                            "\"clear\":[],\"current\":{\"name\":\"Mara\",\"profileClears\":[]}}"));
        QVERIFY(plan.changed);
        QVERIFY(!plan.visual);
        QCOMPARE(plan.patch->objectValue()->value(u"sourceName"_s), JSONValue(u"Mara"_s));
        QVERIFY(plan.document.scenes.last().extensions.contains(u"narvex.characterEdits.v1"_s));

        QCOMPARE(policyMessage([&] {
                     StoryCharacterEditPolicy::plan(
                         story, objectOf("{\"scope\":\"run-state\",\"target\":{\"name\":\"Mara\"},\"set\":{\"role\":"
                                         "\"Keeper\"},\"clear\":[],\"current\":{}}"));
                 }),
                 u"This field belongs to a different edit scope. Reopen the character before saving."_s);
    }
};

QTEST_GUILESS_MAIN(TestStoryCharacterEditPolicy)
#include "tst_StoryCharacterEditPolicy.moc"
