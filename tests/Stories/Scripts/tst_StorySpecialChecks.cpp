// The host side of the Special: the preflight and receipt of a turn, configuration checks and the
// derived status, behind a stand-in module that answers what each row asks, and with the module
// the program ships.
#include "ReplayFixtures.h"
#include "StorySpecialChecks.h"
#include "TestPaths.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Expected when an ability is asked for and remaining is 0; the status's own reason, such as
// 'Spent.', is passed over.
const QString refillMessage = u"No Special uses remain. Open Story Actions → Special settings to refill."_s;
// Expected when the asked ability is refused, uses are not at 0 and the status gives an empty
// reason.
const QString changedMessage = u"This Special changed. Choose its current action again."_s;
// Expected for a pending status; it wins over the status's reason and over ok being false.
const QString pendingMessage = u"This imported frontier lacks an acknowledged turn receipt. Undo it before "
                               "continuing, or export the recorded copy."_s;

// The configuration carries the module's answers: "status" (over an available one), "tracking";
// createTurnEvent answers by turn id.
const QByteArray stubSpecial = R"(var NarvexSpecial = {
    deriveSpecialState: function (record, configured) {
        var status = {ok: true, limited: true, abilityId: 'gust', clock: 1, usesSpent: 0, remaining: 1,
                      cooldownRemaining: 0, pending: false, available: true, reason: ''};
        Object.keys(configured.status || {}).forEach(function (key) {
            if (configured.status[key] === 'absent') delete status[key]; else status[key] = configured.status[key];
        });
        return status;
    },
    requiresTracking: function (record, configured) { return configured.tracking; },
    createTurnEvent: function (turnId, abilityId) {
        if (turnId === 'not an object') return 7;
        return {turnId: turnId, abilityId: abilityId === undefined ? 'none' : abilityId, acknowledged: false};
    },
    validateSpecial: function (config) { return config.answer; }
};)";

std::unique_ptr<StoryContractScripts> stubScripts(StubContractModules &modules)
{
    // The stub takes the module's name before the scripts are made, so the Special calls of a test
    // reach the script above.
    modules.set(u"cyoa-special"_s, stubSpecial);
    return modules.scripts();
}

// Returns the message of a StoryMechanicsError, or a null string when the call ends normally. An
// error of another type passes through and fails the test, and an error with an empty message
// would read as success.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const StoryMechanicsError &error) {
        return error.message();
    }
    return {};
}

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for its namesake. The stubbed tests pass a configuration that doubles as the module's list of
// answers; the last two leave the scripts argument out and so use the program's own module.
class tst_StorySpecialChecks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A row's status members are laid over the stub's default: gust, one use left, available,
    // empty reason. 'absent' deletes a member, so {'remaining':'absent'} arrives without that key,
    // while {'remaining':null} keeps it as null.
    void turnEvent_data()
    {
        QTest::addColumn<QByteArray>("configured");
        QTest::addColumn<std::optional<QString>>("abilityId");
        QTest::addColumn<QString>("turnId");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("event"); // empty: none
        const std::optional<QString> gust = u"gust"_s;
        const std::optional<QString> none;
        // The ok check applies even with no ability named, so a broken status also stops a turn
        // that does not use the Special.
        QTest::newRow("not ok") << j("{'status':{'ok':false,'reason':'Broken receipts.'},'tracking':true}") << none
                                << u"preflight"_s << u"Broken receipts."_s << QByteArray();
        QTest::newRow("pending") << j("{'status':{'pending':true,'reason':'x'},'tracking':true}") << gust
                                 << u"preflight"_s << pendingMessage << QByteArray();
        // Both conditions hold here, and the pending text coming out shows that pending is checked
        // before ok.
        QTest::newRow("pending and not ok") << j("{'status':{'pending':true,'ok':false,'reason':'x'}}") << none
                                            << u"preflight"_s << pendingMessage << QByteArray();
        // Having no uses left does not stop a turn that names no ability. 'none' is the stub's
        // answer to an undefined abilityId, so the row also shows that the argument did not arrive
        // as null. The host turns the stub's acknowledged from false to true.
        QTest::newRow("no ability named, unavailable")
            << j("{'status':{'available':false,'remaining':0,'reason':'Spent.'},'tracking':true}") << none << u"t1"_s
            << QString() << j("{'turnId':'t1','abilityId':'none','acknowledged':true}");
        QTest::newRow("ability available") << j("{'tracking':true}") << gust << u"t2"_s << QString()
                                           << j("{'turnId':'t2','abilityId':'gust','acknowledged':true}");
        // The status is available, yet GUST is not gust: ids compare by exact case, and the empty
        // reason leads to the changed text.
        QTest::newRow("ability in another case")
            << j("{'status':{'reason':''},'tracking':true}") << std::optional<QString>(u"GUST"_s) << u"t"_s
            << changedMessage << QByteArray();
        // The differing id causes the refusal, but remaining is still 1 from the default, so the
        // status's own reason is what the player reads.
        QTest::newRow("ability id differs, reason given")
            << j("{'status':{'reason':'Cooling down.'},'tracking':true}") << std::optional<QString>(u"wind"_s) << u"t"_s
            << u"Cooling down."_s << QByteArray();
        QTest::newRow("no uses left, reason given")
            << j("{'status':{'available':false,'remaining':0,'reason':'Spent.'}}") << gust << u"t"_s << refillMessage
            << QByteArray();
        QTest::newRow("no uses left, reason empty")
            << j("{'status':{'available':false,'remaining':0}}") << gust << u"t"_s << refillMessage << QByteArray();
        // A null remaining means no limit; it must not be taken for 0 and answered with the refill
        // text.
        QTest::newRow("unlimited, unavailable, reason empty")
            << j("{'status':{'available':false,'remaining':null}}") << gust << u"t"_s << changedMessage << QByteArray();
        QTest::newRow("unlimited, remaining absent, reason given")
            << j("{'status':{'available':false,'remaining':'absent','reason':'Wait 2 turns.'}}") << gust << u"t"_s
            << u"Wait 2 turns."_s << QByteArray();
        // An event needs tracking to be exactly true. This row and the next three give false,
        // null, 1 and 'true', and expect neither an error nor an event.
        QTest::newRow("tracking false") << j("{'tracking':false}") << gust << u"t"_s << QString() << QByteArray();
        QTest::newRow("tracking null") << j("{'tracking':null}") << gust << u"t"_s << QString() << QByteArray();
        QTest::newRow("tracking 1") << j("{'tracking':1}") << gust << u"t"_s << QString() << QByteArray();
        QTest::newRow("tracking text") << j("{'tracking':'true'}") << gust << u"t"_s << QString() << QByteArray();
        // The stub answers this turn id with 7. The host carries on as if from an empty object and
        // sets acknowledged, so that is the one member left.
        QTest::newRow("event not an object")
            << j("{'tracking':true}") << gust << u"not an object"_s << QString() << j("{'acknowledged':true}");
    }
    void turnEvent()
    {
        QFETCH(QByteArray, configured);
        QFETCH(std::optional<QString>, abilityId);
        QFETCH(QString, turnId);
        QFETCH(QString, error);
        QFETCH(QByteArray, event);
        StubContractModules modules;
        const auto scripts = stubScripts(modules);
        const StoryDocument story = playableStory();
        // Stays empty both when the call throws and when it returns no event; the error column
        // tells the two apart.
        std::optional<JSONValue> made;
        QCOMPARE(
            failureOf([&] { made = makeSpecialTurnEvent(story, parsed(configured), abilityId, turnId, *scripts); }),
            error);
        QCOMPARE(made.has_value(), !event.isEmpty());
        if (made)
            QCOMPARE(*made, parsed(event));
    }

    void validation_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        const QString unsupported = u"This Special configuration is unsupported."_s;
        QTest::newRow("ok") << j("{'ok':true}") << QString();
        // The error text counts only once ok has failed, so 'Ignored.' must not surface.
        QTest::newRow("ok with an error") << j("{'ok':true,'error':'Ignored.'}") << QString();
        QTest::newRow("refused with its text") << j("{'ok':false,'error':'Too long.'}") << u"Too long."_s;
        QTest::newRow("refused without text") << j("{'ok':false}") << unsupported;
        QTest::newRow("refused with a number") << j("{'ok':false,'error':3}") << unsupported;
        // ok has to be the boolean true; the text 'true' is a refusal, and with no error text it
        // gets the general sentence.
        QTest::newRow("ok as text") << j("{'ok':'true'}") << unsupported;
        QTest::newRow("not an object") << j("'fine'") << unsupported;
    }
    void validation()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        StubContractModules modules;
        const auto scripts = stubScripts(modules);
        // The column is already JSON text and is joined in as it is: {"ok":true} becomes
        // {"answer":{"ok":true}}, and the stub's validateSpecial hands that member back.
        const JSONValue configuration = parsed("{\"answer\":" + answer + "}");
        QCOMPARE(failureOf([&] { validateSpecialConfiguration(configuration, *scripts); }), error);
    }

    void derivedStatus()
    {
        StubContractModules modules;
        const auto scripts = stubScripts(modules);
        // Removes remaining from the stub's default of 1. The status must still decode, with no
        // value there and the other members intact.
        const StorySpecialStatus status =
            deriveSpecialStatus(playableStory(), parsed(j("{'status':{'remaining':'absent'}}")), *scripts);
        QVERIFY(!status.remaining);
        QCOMPARE(status.abilityId, u"gust"_s);
        try {
            // Unlike remaining, reason is required. The handler for StoryMechanicsError stands
            // first so that a decoding failure reported under that type fails the test; any other
            // TessaryError is the expected end.
            deriveSpecialStatus(playableStory(), parsed(j("{'status':{'reason':'absent'}}")), *scripts);
            QFAIL("a status without reason decoded");
        } catch (const StoryMechanicsError &) {
            QFAIL("a decoding failure became the scripts' failure");
        } catch (const TessaryError &) {
        }
    }

    // The shipped module: one use of "gust" recorded, none left.
    void shippedModule()
    {
        StoryDocument story = playableStory();
        StoryScene scene = narratedScene(1);
        // The event is made while the story does not yet hold this scene, so the one use is still
        // available. Appending the scene first would leave no use to make the event with.
        scene.extensions.insert(u"narvex.special.v1"_s,
                                *makeSpecialTurnEvent(story, story.facts.special, u"gust"_s, u"turn-1"_s));
        story.scenes.append(scene);
        const StorySpecialStatus status = deriveSpecialStatus(story, story.facts.special);
        QCOMPARE(status.remaining, 0);
        QVERIFY(!status.available);
        QCOMPARE(failureOf([&] { makeSpecialTurnEvent(story, story.facts.special, u"gust"_s, u"preflight"_s); }),
                 refillMessage);
        // A turn without the ability stays possible at 0 uses. This module writes abilityId as
        // null where the stub wrote 'none'.
        QCOMPARE(*makeSpecialTurnEvent(story, story.facts.special, std::nullopt, u"preflight"_s),
                 parsed(j("{'abilityId':null,'turnId':'preflight','acknowledged':true}")));
        QCOMPARE(failureOf([] { validateSpecialConfiguration(parsed(j("{'label':''}"))); }),
                 u"Name the Special with at most 120 characters."_s);
        // An absent configuration passes; only a present one has rules to meet.
        QCOMPARE(failureOf([] { validateSpecialConfiguration(std::nullopt); }), QString());
    }

    // A story an earlier build played with a Special without an id: its receipts name no ability,
    // and the use (the turn after the Special's choice) still counts, while the turns after other
    // choices do not.
    void earlierReceiptsWithoutAnIdCount()
    {
        QFile file(sourcePath(TESSARY_TEST_SOURCE_DIR "/fixtures/special-without-id-earlier.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const StoryDocument story = StoryDocument::decoded(file.readAll());
        const StorySpecialStatus status = deriveSpecialStatus(story, story.facts.special);
        QVERIFY(status.ok);
        // Qt compares a null and an empty string as equal, so either form of a missing id is
        // accepted here.
        QCOMPARE(status.abilityId, QString());
        QCOMPARE(status.usesSpent, std::int64_t(1));
        QCOMPARE(status.remaining, 0);
        QVERIFY(!status.available);
        // An empty QString is a present ability id, unlike std::nullopt, so this call asks for the
        // Special and meets the check on remaining uses.
        QCOMPARE(failureOf([&] { makeSpecialTurnEvent(story, story.facts.special, QString(), u"preflight"_s); }),
                 refillMessage);
    }
};

QTEST_GUILESS_MAIN(tst_StorySpecialChecks)
#include "tst_StorySpecialChecks.moc"
