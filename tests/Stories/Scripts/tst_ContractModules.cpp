// The real contract modules through the host: every expression the host evaluates for the
// Special, the edit history, the starting relationships and the character policy, verbatim, over
// the inputs the host builds, with `Math.random` and `Date` throwing before any module loads.
#include "../StoryFixtures.h"
#include "StoryContracts.h"
#include "StoryJSONBridge.h"
#include "StubContractModules.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

// Holds the story builders and host expressions that the test class inherits. Stories travel as
// JSON values and each helper returns a changed copy: record() makes a story, createAtStart() or
// createAtFrontier() attaches a history, appendEvent() and applyStartingSetupEdit() add to it, and
// derive() or trimExpression() read the outcome. Events can be added only once a history is
// attached. A script failure leaves call() as an exception, so a test that expects success needs
// no check for it.
struct ContractModuleFixtures {

    // The compiled-in modules, with a clock and a random generator that throw from the start.
    class GuardedModules final : public StoryContractSourceProvider {
    public:
        std::optional<QByteArray> resource(const QString &path) const override
        {
            std::optional<QByteArray> bytes = FolderStoryContractSources::compiledIn()->resource(path);
            if (bytes && path == u"cyoa-special.js"_s)
                bytes->prepend("Math.random=function(){throw Error('random');};"
                               "Date=function(){throw Error('clock');};Date.now=Date;\n");
            return bytes;
        }
    };

    // Built at the first call and kept until the process ends, so the tests share one set of
    // loaded modules.
    static const StoryContractScripts &scripts()
    {
        static const StoryContractScripts guarded(std::make_shared<GuardedModules>());
        return guarded;
    }

    // The character-policy context holds cyoa-special and the policy alone: the other modules are
    // empty stand-ins here, so a policy that leaned on them would fail.
    static const StoryContractScripts &policyScripts()
    {
        // The stub owns the temporary folder that the scripts read at their first use, so it has
        // to outlive them. Statics are destroyed in reverse order of construction, and this one is
        // therefore constructed before `policy`.
        static const auto modules = [] {
            auto stub = std::make_unique<StubContractModules>();
            // Read through GuardedModules, so cyoa-special brings the throwing clock and random
            // generator into this context too.
            for (const QString &name : {u"cyoa-special"_s, u"cyoa-character-policy"_s})
                stub->set(name, *GuardedModules().resource(name + u".js"_s));
            return stub;
        }();
        static const auto policy = modules->scripts();
        return *policy;
    }

    // The expression sees its argument under the name `input`. A script that throws surfaces as
    // the StoryMechanicsError that failsAsUnavailable() looks for.
    static JSONValue call(const QString &expression, const JSONValue &input)
    {
        return evaluateContract(expression, input, scripts());
    }

    using Members = std::initializer_list<std::pair<QString, JSONValue>>;
    static JSONValue object(Members members)
    {
        JSONValue::Object result;
        for (const auto &[key, value] : members)
            result.insert(key, value);
        return JSONValue(result);
    }
    // Gives a default JSONValue for an absent key and for a value that is no object, so lookups
    // can be nested without checks. A missing member and a default one therefore look alike to the
    // caller.
    static JSONValue member(const JSONValue &value, const QString &key)
    {
        const JSONValue::Object *members = value.objectValue();
        return members ? members->value(key) : JSONValue();
    }
    // Changes a copy and leaves `value` as it was; a value that is no object starts out as an
    // empty one. A deeper member needs nested calls from the inside out, as withFacts() does for
    // the facts.
    static JSONValue with(const JSONValue &value, const QString &key, const JSONValue &newValue)
    {
        JSONValue::Object members = value.objectValue() ? *value.objectValue() : JSONValue::Object();
        members.insert(key, newValue);
        return JSONValue(members);
    }
    // A value that is no array counts as empty, so a misspelt key shows up as a size of 0 instead
    // of a null dereference.
    static JSONValue::Array arrayOf(const JSONValue &value)
    {
        return value.arrayValue() ? *value.arrayValue() : JSONValue::Array();
    }

    // A story record with `special` as its Special and one scene per receipt pattern mark: 'u' a
    // use of "flare", 'n' a turn without it, 'p' an unacknowledged use, '.' no receipt.
    static JSONValue record(const JSONValue &special, const QString &pattern = {})
    {
        // Decoding the sample and writing it back gives the members as the program's own coding
        // writes them, not as the sample's text spells them.
        JSONValue story = jsonValue(json::decode<StoryDocument>(storyJSON()));
        JSONValue facts = with(member(story, u"facts"_s), u"special"_s, special);
        story = with(story, u"facts"_s, facts);
        JSONValue::Array scenes;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            JSONValue scene = parsed(j("{'narration':'Waves.','choices':[{'text':'Climb'}],'isEnding':false,"
                                       "'stateChanges':[]}"));
            const QChar mark = pattern.at(i);
            // For "u.p", scene 1 gets flare with turn-1 and acknowledged true, scene 2 gets
            // nothing, and scene 3 gets flare with turn-3 and acknowledged false. Turn ids follow
            // the scene's position, so a scene without a receipt leaves a gap in them.
            if (mark != u'.')
                scene = with(scene, u"narvex.special.v1"_s,
                             object({{u"abilityId"_s, mark == u'n' ? JSONValue() : JSONValue(u"flare"_s)},
                                     {u"turnId"_s, JSONValue(u"turn-%1"_s.arg(i + 1))},
                                     {u"acknowledged"_s, JSONValue(mark != u'p')}}));
            scenes.append(scene);
        }
        // Replaces the sample's own scenes, so an empty pattern gives a story with none.
        return with(story, u"scenes"_s, JSONValue(scenes));
    }

    // A negative maxUses writes a null limit, which means unlimited: flare(-1, 4) can be used
    // without end but rests 4 turns after each use. Zero is passed on as the number 0.
    static JSONValue flare(int maxUses, int cooldown)
    {
        return object({{u"id"_s, JSONValue(u"flare"_s)},
                       {u"label"_s, JSONValue(u"Flare"_s)},
                       {u"desc"_s, JSONValue(u"A burst of light"_s)},
                       {u"maxUses"_s, maxUses < 0 ? JSONValue() : JSONValue(maxUses)},
                       {u"cooldownTurns"_s, JSONValue(cooldown)}});
    }

    // The host operations of the Special and the edit history, each with its expression verbatim.
    static StorySpecialStatus derive(const JSONValue &story)
    {
        // The Special is taken from the story's present facts, so after a setup edit the status
        // describes the new ability, while the receipts still come from the scenes.
        const JSONValue input =
            object({{u"record"_s, story}, {u"configured"_s, member(member(story, u"facts"_s), u"special"_s)}});
        return decodeSpecialStatus(call(u"NarvexSpecial.deriveSpecialState(input.record,input.configured)"_s, input));
    }

    // Puts the baseline at scene 0 even when the story already has scenes, so that the setup can
    // later be projected at boundaries before the present one.
    static JSONValue createAtStart(const JSONValue &story, const QString &id)
    {
        return call(
            u"NarvexEditHistory.attach(input.record,NarvexEditHistory.create(input.record,{id:input.id,afterScene:0}))"_s,
            object({{u"record"_s, story}, {u"id"_s, JSONValue(id)}}));
    }

    // Puts the baseline at the present scene count: a story of 4 scenes gets afterScene 4. A trim
    // to fewer scenes than that takes the fallback path in trimExpression().
    static JSONValue createAtFrontier(const JSONValue &story, const QString &id)
    {
        return call(
            u"NarvexEditHistory.attach(input.record,NarvexEditHistory.create(input.record,{id:input.id,afterScene:input.record.scenes.length}))"_s,
            object({{u"record"_s, story}, {u"id"_s, JSONValue(id)}}));
    }

    // Projects the history at MAX_SAFE_INTEGER, a boundary past any scene count, to get its latest
    // revision, and hands that back as the expected one. The setup passes through unchanged, so
    // the event carries effects alone. The story needs an attached history and `id` must be new to
    // it; otherwise the call fails.
    static JSONValue appendEvent(const JSONValue &story, const JSONValue &effects, const QString &id)
    {
        // Wrapping the statements in a function that is called at once makes them a single
        // expression and keeps H, history and next out of the global scope.
        return call(
            u"(function(){const H=NarvexEditHistory,history=input.record[H.KEY],current=H.project(history,Number.MAX_SAFE_INTEGER);const next=H.append(history,{id:input.id,expectedRevision:current.revision,afterScene:input.record.scenes.length,setup:current.setup,effects:input.effects});return H.attach(input.record,next);})()"_s,
            object({{u"record"_s, story}, {u"effects"_s, effects}, {u"id"_s, JSONValue(id)}}));
    }

    // Records the difference between two stories as an event. The policy judges the candidate
    // first, and a refusal throws before anything is appended. The patch from the old record to
    // the candidate is then applied to the setup the history holds, not to the record's own. When
    // that leaves the setup's JSON text unchanged, the candidate is returned without a new event.
    static JSONValue applyStartingSetupEdit(const JSONValue &previous, const JSONValue &candidate, const QString &id)
    {
        return call(
            u"(function(){const H=NarvexEditHistory,history=input.previous[H.KEY],authored=H.project(history,Number.MAX_SAFE_INTEGER),before=H.setupOf(input.previous),requested=H.setupOf(input.candidate);const plan=NarvexCharacterPolicy.plan(input.previous,{scope:'starting-setup',candidate:input.candidate,active:true,origins:input.previous.authorCast.map(row=>row.name)});if(!plan.ok)throw Error('The setup edit was refused.');const setup=H.applyPatch(authored.setup,H.patchSetup(before,requested));if(JSON.stringify(setup)===JSON.stringify(authored.setup))return input.candidate;const effects=H.effectsForSetup(before,requested,plan);return H.attach(input.candidate,H.append(history,{id:input.id,expectedRevision:authored.revision,afterScene:input.previous.scenes.length,setup,effects}));})()"_s,
            object({{u"previous"_s, previous}, {u"candidate"_s, candidate}, {u"id"_s, JSONValue(id)}}));
    }

    // Cuts the history to `count` scenes and projects the setup there. When trim gives nothing,
    // the baseline is copied by way of JSON, which leaves the input untouched. Its afterScene is
    // saved as observedSourceScene unless a nonzero one is already there, and the copy becomes a
    // history from scene 0 without events.
    static JSONValue trimExpression(const JSONValue &history, int count, bool preserveMedia, const JSONValue &mediaCast)
    {
        // With preserveMedia, the four file keys are taken from the mediaCast member of the same
        // name, provided both have the same portrait hash, so a member whose look differs does not
        // receive a picture of the other look. A key that mediaCast lacks leaves the projected
        // member as it is.
        return call(
            u"(function(){let kept=NarvexEditHistory.trim(input.history,input.count);if(!kept){const baseline=JSON.parse(JSON.stringify(input.history.baseline));baseline.observedSourceScene=baseline.observedSourceScene||baseline.afterScene;baseline.afterScene=0;baseline.historicalSetup='legacy-observed';kept={version:1,baseline,events:[]};}const setup=NarvexEditHistory.project(kept,input.count).setup;if(input.preserveMedia){const media=new Map(input.mediaCast.map(member=>[member.name,member]));setup.authorCast.forEach(member=>{const previous=media.get(member.name);if(previous&&NarvexCharacterPolicy.portraitHash(previous)===NarvexCharacterPolicy.portraitHash(member)){['ref','uploadRef','portraitRef','refHash'].forEach(key=>{if(Object.prototype.hasOwnProperty.call(previous,key))member[key]=previous[key];});}});}return {history:kept,setup};})()"_s,
            object({{u"history"_s, history},
                    {u"count"_s, JSONValue(count)},
                    {u"preserveMedia"_s, JSONValue(preserveMedia)},
                    {u"mediaCast"_s, mediaCast}}));
    }

    // Passes each event's sequence along with its scene, because several events can share one
    // afterScene and the scene alone would not tell them apart.
    static JSONValue setupHistorySnapshots(const JSONValue &history)
    {
        return call(
            u"[input.baseline.setup,...input.events.map(event=>NarvexEditHistory.project(input,event.afterScene,event.sequence).setup)]"_s,
            history);
    }

    // Applies the patches in order to the baseline setup and notes a scene when the kit's JSON
    // text differs from the one before. A missing kit counts as null, so the entry for scene 0 is
    // there even without a kit. Kits of null, null, A and A give two entries: null at 0, and A at
    // the scene where it first appears.
    static JSONValue kitChanges(const JSONValue &history)
    {
        return call(
            u"(function(){const H=NarvexEditHistory;let setup=input.baseline.setup,previous=JSON.stringify(setup.facts.kit||null);const changes=[{afterScene:0,kit:setup.facts.kit||null}];input.events.forEach(event=>{setup=H.applyPatch(setup,event.patch);const next=JSON.stringify(setup.facts.kit||null);if(next!==previous){changes.push({afterScene:event.afterScene,kit:setup.facts.kit||null});previous=next;}});return changes;})()"_s,
            history);
    }

    // Spells out the key that the scripts take from NarvexEditHistory.KEY. The two must agree, or
    // the histories read here would come back as default values.
    static JSONValue historyOf(const JSONValue &story) { return member(story, u"narvex.editHistory.v1"_s); }

    // The story with `count` more scenes without receipts.
    static JSONValue played(const JSONValue &story, int count)
    {
        // Appends to the scenes already there, so earlier receipts stay; a count of 0 or less adds
        // nothing.
        JSONValue::Array scenes = arrayOf(member(story, u"scenes"_s));
        for (int i = 0; i < count; ++i)
            scenes.append(parsed(j("{'narration':'More waves.','choices':[{'text':'Climb'}],'isEnding':false,"
                                   "'stateChanges':[]}")));
        return with(story, u"scenes"_s, JSONValue(scenes));
    }

    // Changes the record alone. An attached history goes on holding the old setup until
    // applyStartingSetupEdit() records the difference.
    static JSONValue withFacts(const JSONValue &story, const QString &key, const JSONValue &value)
    {
        return with(story, u"facts"_s, with(member(story, u"facts"_s), key, value));
    }

    // Effects for appendEvent(). They name flare, so they suit a story whose Special has that id,
    // and the two switches act separately: one concerns the uses, the other the cooldown.
    static JSONValue recovery(bool refill, bool clearCooldown)
    {
        return object({{u"specialRecovery"_s, object({{u"abilityId"_s, JSONValue(u"flare"_s)},
                                                      {u"refill"_s, JSONValue(refill)},
                                                      {u"clearCooldown"_s, JSONValue(clearCooldown)},
                                                      {u"acknowledged"_s, JSONValue(true)}})}});
    }

    // Takes its arguments in the order of the struct's members, which the braces below fill by
    // position. An empty `remaining` stands for no limit or no Special, whereas 0 means that the
    // uses have run out.
    static StorySpecialStatus status(bool ok, bool limited, const QString &ability, int clock, int spent,
                                     std::optional<std::int64_t> remaining, int cooldown, bool pending, bool available,
                                     const QString &reason)
    {
        return {ok, limited, ability, clock, spent, remaining, cooldown, pending, available, reason};
    }
};

// Lets the type travel through a test data column. The macro belongs outside any namespace, hence
// the qualified name.
Q_DECLARE_METATYPE(tessary::StorySpecialStatus)

namespace tessary {
// QCOMPARE finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of the type; without it a mismatch would not print the fields. The caller owns the returned
// array.
char *toString(const StorySpecialStatus &s)
{
    return QTest::toString(
        u"{ok %1, limited %2, abilityId %3, clock %4, usesSpent %5, remaining %6, cooldownRemaining %7, pending %8, "
        u"available %9, reason %10}"_s.arg(s.ok)
            .arg(s.limited)
            .arg(s.abilityId)
            .arg(s.clock)
            .arg(s.usesSpent)
            .arg(s.remaining ? QString::number(*s.remaining) : u"none"_s)
            .arg(s.cooldownRemaining)
            .arg(s.pending)
            .arg(s.available)
            .arg(s.reason));
}
} // namespace tessary

// QObject has to be the first base for moc. The fixtures are a private base, which brings their
// static helpers into scope unqualified without making them test slots. QTest runs each private
// slot and pairs it with the slot of the same name ending in _data.
class tst_ContractModules : public QObject, ContractModuleFixtures {
    Q_OBJECT

private Q_SLOTS:
    // The story of each row is built through the host's own expressions and its status derived
    // and decoded as the mechanics replay does.
    void specialStatus_data()
    {
        QTest::addColumn<JSONValue>("story");
        QTest::addColumn<StorySpecialStatus>("expected");
        const QString noUses = u"No Special uses remain."_s;

        // The clock reads 4 because the turn without the Special counts too. Three of the four
        // turns spend a use, and 3 - 3 leaves 0.
        QTest::newRow("three uses spent three times, the fourth refused")
            << record(flare(3, 0), u"unuu"_s) << status(true, true, u"flare"_s, 4, 3, 0, 0, false, false, noUses);
        // The cooldown left is cooldownTurns less the turns since the last use, here at turn 2: 2
        // - (2 - 2) = 2, then 1 at clock 3 and 0 at clock 4 in the next two rows. Two uses remain
        // throughout, so the cooldown alone blocks the Special.
        QTest::newRow("cooldown 2 after the use") << record(flare(3, 2), u"nu"_s)
                                                  << status(true, true, u"flare"_s, 2, 1, 2, 2, false, false,
                                                            u"The Special is cooling down for 2 more turns."_s);
        // With one turn left the reason changes to the singular, "1 more turn".
        QTest::newRow("cooldown 2, one turn saved") << record(flare(3, 2), u"nun"_s)
                                                    << status(true, true, u"flare"_s, 3, 1, 2, 1, false, false,
                                                              u"The Special is cooling down for 1 more turn."_s);
        QTest::newRow("cooldown 2, two turns saved")
            << record(flare(3, 2), u"nunn"_s) << status(true, true, u"flare"_s, 4, 1, 2, 0, false, true, {});

        // The refill comes after the third use, at the same scene count of 3. It takes usesSpent
        // from 3 to 0 and remaining from 0 to 3, while the clock stays at 3, since an event is no
        // turn.
        const JSONValue exhausted = createAtFrontier(record(flare(3, 0), u"uuu"_s), u"base"_s);
        QTest::newRow("a refill after exhaustion") << appendEvent(exhausted, recovery(true, false), u"refill"_s)
                                                   << status(true, true, u"flare"_s, 3, 0, 3, 0, false, true, {});
        // Used at turn 2 with the clock at 2, the cooldown would still be 4. The event brings it
        // to 0 and leaves usesSpent at 1, because only the cooldown is cleared.
        const JSONValue cooling = createAtFrontier(record(flare(-1, 4), u"nu"_s), u"base"_s);
        QTest::newRow("clearCooldown mid-cooldown")
            << appendEvent(cooling, recovery(false, true), u"clear"_s)
            << status(true, false, u"flare"_s, 2, 1, std::nullopt, 0, false, true, {});
        // Uses are counted even without a limit, so usesSpent reaches 4 while `remaining` stays
        // empty.
        QTest::newRow("unlimited uses") << record(flare(-1, 0), u"uuuu"_s)
                                        << status(true, false, u"flare"_s, 4, 4, std::nullopt, 0, false, true, {});
        // An unacknowledged use moves the clock to 2 but is not counted as spent: usesSpent is 1
        // and 2 uses remain. The pending state blocks the Special all the same.
        QTest::newRow("a pending imported frontier")
            << record(flare(3, 0), u"up"_s)
            << status(true, true, u"flare"_s, 2, 1, 2, 0, true, false,
                      u"This frontier has no acknowledged receipt. Undo it before continuing."_s);

        // A setup edit gives the Special another id: its uses start afresh.
        const JSONValue before = createAtFrontier(record(flare(3, 0), u"uuu"_s), u"base"_s);
        // The receipts in the scenes still name flare and so do not count against nova: usesSpent
        // falls from 3 to 0 while the clock keeps its 3 turns.
        JSONValue nova = with(flare(3, 0), u"id"_s, JSONValue(u"nova"_s));
        nova = with(nova, u"label"_s, JSONValue(u"Nova"_s));
        QTest::newRow("an ability id changed by a setup edit")
            << applyStartingSetupEdit(before, withFacts(before, u"special"_s, nova), u"edit"_s)
            << status(true, true, u"nova"_s, 3, 0, 3, 0, false, true, {});
        // Having no Special is a valid state, so ok stays true and the clock still counts both
        // turns; the reason tells why nothing is available.
        QTest::newRow("no Special") << record(JSONValue(), u"nn"_s)
                                    << status(true, false, {}, 2, 0, std::nullopt, 0, false, false,
                                              u"This story has no Special."_s);
    }
    void specialStatus()
    {
        QFETCH(JSONValue, story);
        QFETCH(StorySpecialStatus, expected);
        QCOMPARE(derive(story), expected);
        // The story the host stores reads back as a story, its history kept.
        const StoryDocument document = decodeStoryDocument(story);
        // Rows made by record() alone carry no history, and for them both sides are default
        // values; in the rows with events this compares the whole history.
        QCOMPARE(document.extensions.value(u"narvex.editHistory.v1"_s), historyOf(story));
    }

    // A turn that uses the Special, as the host records it: the receipt the module makes, with
    // "acknowledged" set, in the new scene; after three uses the status refuses a fourth.
    void specialTurnsThroughTheHost()
    {
        JSONValue story = record(flare(3, 0));
        for (int turn = 1; turn <= 3; ++turn) {
            // Asked before each use, when 3, 2 and then 1 use remain; the status is derived afresh
            // from the scenes each time, so a receipt lost on the way would show in the final
            // count.
            QVERIFY(derive(story).available);
            const JSONValue input =
                object({{u"record"_s, story}, {u"configured"_s, member(member(story, u"facts"_s), u"special"_s)}});
            // A limit of 3 uses is enough to require receipts; specialChecks_data() has the case
            // where neither a limit nor a cooldown asks for them.
            QCOMPARE(call(u"NarvexSpecial.requiresTracking(input.record,input.configured)"_s, input), JSONValue(true));
            // JSON can carry null but not undefined, so `|| undefined` turns a null ability into
            // an absent argument. The last check of this test takes that path.
            const JSONValue event = call(
                u"NarvexSpecial.createTurnEvent(input.turnId,input.abilityId || undefined)"_s,
                object({{u"turnId"_s, JSONValue(u"turn-%1"_s.arg(turn))}, {u"abilityId"_s, JSONValue(u"flare"_s)}}));
            QCOMPARE(event, object({{u"abilityId"_s, JSONValue(u"flare"_s)},
                                    {u"turnId"_s, JSONValue(u"turn-%1"_s.arg(turn))},
                                    {u"acknowledged"_s, JSONValue(true)}}));
            // A plain scene is added first and the receipt is then set in that last scene, which
            // leaves the receipts of the earlier turns in place.
            JSONValue scenes = member(played(story, 1), u"scenes"_s);
            JSONValue::Array list = arrayOf(scenes);
            list.last() = with(list.last(), u"narvex.special.v1"_s, event);
            story = with(story, u"scenes"_s, JSONValue(list));
        }
        const StorySpecialStatus after = derive(story);
        // Zero has to be present as a value here: an empty optional would mean that there is no
        // limit.
        QCOMPARE(after.remaining, std::optional<std::int64_t>(0));
        QVERIFY(!after.available);
        // A turn that names no ability gets a receipt without one.
        QCOMPARE(call(u"NarvexSpecial.createTurnEvent(input.turnId,input.abilityId || undefined)"_s,
                      object({{u"turnId"_s, JSONValue(u"preflight"_s)}, {u"abilityId"_s, JSONValue()}})),
                 parsed(j("{'abilityId':null,'turnId':'preflight','acknowledged':true}")));
    }

    void specialChecks_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("result");
        const QString validate = u"NarvexSpecial.validateSpecial(input)"_s;
        const QString normalize = u"NarvexSpecial.normalizeTurnEvent(input)"_s;
        const QString tracking = u"NarvexSpecial.requiresTracking(input.record,input.configured)"_s;
        // No Special at all is a valid setup, so null passes.
        QTest::newRow("validate: none") << validate << QByteArray("null") << j("{'ok':true}");
        QTest::newRow("validate: editor form")
            << validate << j("{'id':'A1','label':'Flare','desc':'','maxUses':null,'cooldownTurns':0}")
            << j("{'ok':true}");
        QTest::newRow("validate: a choice identity")
            << validate << j("{'id':'flare','label':'Special'}") << j("{'ok':true}");
        // 10000 is the first whole number above the accepted range of 0 to 9999.
        QTest::newRow("validate: too many uses")
            << validate << j("{'id':'A1','label':'Flare','maxUses':10000}")
            << j("{'ok':false,'error':'Uses and cooldown must be whole numbers from 0 to 9999.'}");
        QTest::newRow("validate: unknown key")
            << validate << j("{'label':'Flare','charges':2}")
            << j("{'ok':false,'error':'The Special has an unsupported setting: charges.'}");
        // Two spaces count as no name, although the text is not empty.
        QTest::newRow("validate: blank label")
            << validate << j("{'label':'  '}")
            << j("{'ok':false,'error':'Name the Special with at most 120 characters.'}");
        QTest::newRow("normalize: receipt") << normalize << j("{'abilityId':'flare','turnId':'t1','acknowledged':true}")
                                            << j("{'abilityId':'flare','turnId':'t1','acknowledged':true}");
        // A receipt that lacks its turn id becomes null and does not raise an error.
        QTest::newRow("normalize: no turn id") << normalize << j("{'abilityId':'flare'}") << QByteArray("null");
        QTest::newRow("tracking: limited")
            << tracking << j("{'record':{},'configured':{'label':'F','maxUses':1}}") << QByteArray("true");
        // With neither a limit nor a cooldown there is nothing to keep count of; in the row above,
        // a limit of 1 alone is enough.
        QTest::newRow("tracking: unlimited without cooldown")
            << tracking << j("{'record':{},'configured':{'label':'F','maxUses':null,'cooldownTurns':0}}")
            << QByteArray("false");
        QTest::newRow("tracking: none") << tracking << j("{'record':{},'configured':null}") << QByteArray("false");
    }
    void specialChecks()
    {
        QFETCH(QString, expression);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, result);
        // Both sides are parsed, so the comparison is between values and the spacing of the text
        // does not matter.
        QCOMPARE(call(expression, parsed(input)), parsed(result));
    }

    // Create, three edits at different scenes, every boundary projected, trimmed, validated.
    void editHistoryRoundTrip()
    {
        // The baseline goes to scene 0 although two scenes exist already, which lets the loop at
        // the end project each boundary from 0 to 5.
        JSONValue story = createAtStart(played(record(JSONValue()), 2), u"base"_s);
        QCOMPARE(member(member(historyOf(story), u"baseline"_s), u"afterScene"_s), JSONValue(0));
        // The same story with its baseline at the frontier has afterScene 2 instead of 0, so the
        // two must differ.
        QCOMPARE(createAtFrontier(played(record(JSONValue()), 2), u"base"_s) == story, false);
        const QStringList goals{u"Find the lamp"_s, u"Light the lamp"_s, u"Leave the island"_s};
        // The scene counts at which the three edits fall. They have to rise or stay level, because
        // a history with events out of order is refused.
        const int boundaries[] = {2, 3, 5};
        for (int i = 0; i < 3; ++i) {
            // Plays just the scenes missing up to the boundary: 2 - 2 = 0, 3 - 2 = 1 and 5 - 3 =
            // 2.
            story = played(story, boundaries[i] - int(arrayOf(member(story, u"scenes"_s)).size()));
            JSONValue candidate = withFacts(story, u"goal"_s, JSONValue(goals.at(i)));
            // Only the second edit sets a kit. The third candidate is built from the story that
            // already has it, so kitChanges() must report a single change after the baseline.
            if (i == 1)
                candidate = withFacts(candidate, u"kit"_s, parsed(j("{'version':1,'meters':[{'key':'heat'}]}")));
            story = applyStartingSetupEdit(story, candidate, u"edit-%1"_s.arg(i));
            QCOMPARE(decodeStoryDocument(story).facts.goal, goals.at(i));
        }
        const JSONValue history = historyOf(story);
        QCOMPARE(arrayOf(member(history, u"events"_s)).size(), 3);
        // There is no result to compare: a malformed history makes validate throw, and the
        // exception ends the test.
        call(u"NarvexEditHistory.validate(input)"_s, history);

        // Snapshots: the baseline and one per event, each applicable as the story's setup.
        const JSONValue::Array snapshots = arrayOf(setupHistorySnapshots(history));
        QCOMPARE(snapshots.size(), 4);
        // Snapshot 0 is the baseline and shows the sample's goal from before any edit, so the
        // snapshot of edit i stands at i + 1.
        QCOMPARE(applyingSetup(decodeStoryDocument(story), snapshots.at(0)).facts.goal, u"Find the keeper"_s);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(applyingSetup(decodeStoryDocument(story), snapshots.at(i + 1)).facts.goal, goals.at(i));
        QCOMPARE(kitChanges(history), parsed(j("[{'afterScene':0,'kit':null},"
                                               "{'afterScene':3,'kit':{'version':1,'meters':[{'key':'heat'}]}}]")));

        // Projected at every boundary through the host's trim.
        const QString expectedGoals[] = {u"Find the keeper"_s, u"Find the keeper"_s, goals.at(0),
                                         goals.at(1),          goals.at(1),          goals.at(2)};
        // An event at scene n counts from a trim to n onward: 0 and 1 give the baseline's goal, 2
        // the first edit's, 3 and 4 the second's, and 5 the third's.
        for (int count = 0; count <= 5; ++count) {
            // The empty cast is never read, since the expression looks at mediaCast only when
            // preserveMedia is true.
            const JSONValue trimmed = trimExpression(history, count, false, JSONValue(JSONValue::Array()));
            QCOMPARE(member(member(trimmed, u"setup"_s), u"facts"_s).objectValue()->value(u"goal"_s),
                     JSONValue(expectedGoals[count]));
            // The shortened history must itself be a valid one, not merely project to the right
            // setup.
            call(u"NarvexEditHistory.validate(input)"_s, member(trimmed, u"history"_s));
            const StoryDocument trimmedStory = applyingSetup(decodeStoryDocument(story), member(trimmed, u"setup"_s));
            QCOMPARE(trimmedStory.facts.goal, expectedGoals[count]);
        }
    }

    // Where the history begins after the count, trim gives false and the host's legacy path
    // rebuilds the history at scene 0; with preserveMedia an unchanged portrait keeps its files.
    void editHistoryLegacyTrim()
    {
        JSONValue story = record(JSONValue(), u"...."_s);
        // The cast is set before the history is created, so that the baseline's setup contains
        // Mara.
        story = with(story, u"authorCast"_s, parsed(j("[{'name':'Mara','hair':'red'}]")));
        const JSONValue history = historyOf(createAtFrontier(story, u"base"_s));
        // Name and hair match the history's Mara and the two file keys are extra, so equality with
        // this list further down shows that both keys were copied.
        const JSONValue mediaCast = parsed(j("[{'name':'Mara','hair':'red','ref':'Media/m.png','refHash':'h1'}]"));
        const JSONValue trimmed = trimExpression(history, 2, true, mediaCast);
        const JSONValue baseline = member(member(trimmed, u"history"_s), u"baseline"_s);
        QCOMPARE(member(baseline, u"afterScene"_s), JSONValue(0));
        // The baseline stood at scene 4, the length of the story; the rebuilt one starts at 0 and
        // keeps the 4 here.
        QCOMPARE(member(baseline, u"observedSourceScene"_s), JSONValue(4));
        QCOMPARE(member(baseline, u"historicalSetup"_s), JSONValue(u"legacy-observed"_s));
        QCOMPARE(member(member(trimmed, u"setup"_s), u"authorCast"_s), mediaCast);
        // Black hair gives another portrait hash than the red hair in the history, so neither file
        // key is copied and the history's own hair stays.
        const JSONValue recast = trimExpression(
            history, 2, true, parsed(j("[{'name':'Mara','hair':'black','ref':'Media/m.png','refHash':'h1'}]")));
        QCOMPARE(member(member(recast, u"setup"_s), u"authorCast"_s), parsed(j("[{'name':'Mara','hair':'red'}]")));
    }

    // Malformed histories, stale or refused edits fail as the one contracts sentence.
    void editHistoryRefusals_data()
    {
        QTest::addColumn<QByteArray>("history");
        // A well-formed baseline shared by the last three rows, so that what fails there lies in
        // the events.
        const QByteArray base = "'baseline':{'id':'b','afterScene':0,'setup':{'facts':{}}}";
        QTest::newRow("malformed baseline") << j("{'version':1,'baseline':{'id':'b'},'events':[]}");
        QTest::newRow("events out of order")
            << j("{'version':1," + base
                 + ",'events':[{'id':'e1','afterScene':2,'patch':{'version':1,'changes':[]},'effects':{}},"
                   "{'id':'e2','afterScene':1,'patch':{'version':1,'changes':[]},'effects':{}}]}");
        QTest::newRow("repeated event ids")
            << j("{'version':1," + base
                 + ",'events':[{'id':'e1','afterScene':1,'patch':{'version':1,'changes':[]}},"
                   "{'id':'e1','afterScene':1,'patch':{'version':1,'changes':[]}}]}");
        // JavaScript would convert the string '2' in a loose comparison, so this row checks that
        // the type is tested and not just the value.
        QTest::newRow("non-numeric afterScene") << j(
            "{'version':1," + base + ",'events':[{'id':'e1','afterScene':'2','patch':{'version':1,'changes':[]}}]}");
    }
    void editHistoryRefusals()
    {
        QFETCH(QByteArray, history);
        QVERIFY(failsAsUnavailable([&] { call(u"NarvexEditHistory.validate(input)"_s, parsed(history)); }));
    }

    void editHistoryEditsThatCannotBeRecorded()
    {
        const JSONValue story = createAtFrontier(record(JSONValue(), u".."_s), u"base"_s);
        // An unchanged setup returns the candidate as it came.
        QCOMPARE(applyStartingSetupEdit(story, story, u"e1"_s), story);
        // The policy refuses a cast with one name twice.
        const JSONValue twice = with(story, u"authorCast"_s, parsed(j("[{'name':'Mara'},{'name':'mara'}]")));
        // The names differ in case alone, which shows that the policy compares them without regard
        // to case.
        QVERIFY(failsAsUnavailable([&] { applyStartingSetupEdit(story, twice, u"e1"_s); }));
        // An event id used twice is refused.
        const JSONValue once = appendEvent(story, recovery(true, false), u"e1"_s);
        // appendEvent() reads the current revision anew, so the revision is right here and the
        // repeated id is what gets refused.
        QVERIFY(failsAsUnavailable([&] { appendEvent(once, recovery(true, false), u"e1"_s); }));
        // This story has no history attached, so there is nothing to project or append to.
        QVERIFY(failsAsUnavailable([&] { appendEvent(record(JSONValue()), recovery(true, false), u"e1"_s); }));
    }

    // The facts after an event as the replay asks for them, decodable as facts.
    void boundaryFacts()
    {
        JSONValue story = createAtFrontier(record(JSONValue(), u"."_s), u"base"_s);
        story = applyStartingSetupEdit(story, withFacts(story, u"goal"_s, JSONValue(u"Sail"_s)), u"e1"_s);
        const JSONValue event = arrayOf(member(historyOf(story), u"events"_s)).first();
        // These facts come from the unedited sample, so the goal "Sail" can reach the result only
        // through the event.
        const JSONValue facts = member(jsonValue(json::decode<StoryDocument>(storyJSON())), u"facts"_s);
        // The deadline function of NarvexMechanics is passed as an argument, so this expression
        // needs a context that holds both modules.
        const JSONValue result = call(
            u"NarvexEditHistory.applyBoundaryFacts(input.facts,input.event,NarvexMechanics.effectivePlotDeadline)"_s,
            object({{u"facts"_s, facts}, {u"event"_s, event}}));
        QCOMPARE(decodeStoryFacts(result).goal, u"Sail"_s);
    }

    void startingRelationships()
    {
        StoryFacts facts;
        facts.extensions.insert(
            u"startingRelationships"_s,
            parsed(j("{'version':1,'characters':[{'character':'Mara','towardPlayer':{'trust':120,'heat':5,'wings':'3'},"
                     "'fromPlayer':{'bond':-4}},{'character':''},7]}")));
        // Of three entries one is left: the empty name and the bare 7 are dropped. Within Mara's
        // entry a trust of 120 is cut to 100, heat 5 and bond -4 stay, and wings is dropped
        // because '3' is a string.
        QCOMPARE(normalizeStartingRelationships(facts, scripts()),
                 QList<JSONValue>{
                     parsed(j("{'character':'Mara','towardPlayer':{'heat':5,'trust':100},'fromPlayer':{'bond':-4}}"))});
        // A value of the wrong type gives an empty list and no error.
        facts.extensions.insert(u"startingRelationships"_s, JSONValue(u"none"_s));
        QCOMPARE(normalizeStartingRelationships(facts, scripts()), QList<JSONValue>());
    }

    // The policy in its own context of two modules, through the host's three-line wrapper.
    void characterPolicy()
    {
        // The expression does not use its input, so a default value will do.
        QCOMPARE(evaluateContract(u"NarvexCharacterPolicy.version"_s, JSONValue(), policyScripts()), JSONValue(1));
        for (const QString &list : {u"profileFields"_s, u"visualFields"_s, u"liveFields"_s})
            QVERIFY(
                !arrayOf(evaluateContract(u"NarvexCharacterPolicy."_s + list, JSONValue(), policyScripts())).isEmpty());

        // The wrapper takes and returns JSON text, so its answer arrives as a string value with
        // JSON inside and needs a second decoding, which `plan` does below.
        const QString wrapper =
            u"(function(recordJSON, requestJSON) {\n"
            u"  return JSON.stringify(NarvexCharacterPolicy.plan(JSON.parse(recordJSON), JSON.parse(requestJSON)));\n"
            u"})"_s;
        const auto plan = [&](const JSONValue &story, const JSONValue &request) {
            const JSONValue answer =
                evaluateContract(u"("_s + wrapper + u")(JSON.stringify(input.record),JSON.stringify(input.request))"_s,
                                 object({{u"record"_s, story}, {u"request"_s, request}}), policyScripts());
            return decodeContractResult(*answer.stringValue());
        };
        // Two scenes, since the policy needs at least one to record a run edit in; the last check
        // on a refusal uses a story with none.
        JSONValue story = record(JSONValue(), u".."_s);
        // The id m1 has to match the request's target, as the name alone does not identify the
        // member.
        story = with(story, u"authorCast"_s, parsed(j("[{'name':'Mara','hair':'red','tessary.characterID':'m1'}]")));
        const JSONValue request =
            parsed(j("{'scope':'run-profile','target':{'name':'Mara','id':'m1'},"
                     "'set':{'hair':'black'},'clear':[],'current':{'hair':'red','profileClears':[]}}"));
        const JSONValue answer = plan(story, request);
        QCOMPARE(member(answer, u"ok"_s), JSONValue(true));
        // Hair belongs to the look, so a change from red to black is reported as visual too.
        QCOMPARE(member(answer, u"impact"_s), parsed(j("{'changed':true,'visual':true}")));
        QCOMPARE(member(answer, u"patch"_s),
                 parsed(j("{'sourceName':'Mara','characterID':'m1','set':{'hair':'black'},'clear':[]}")));
        const StoryDocument rewritten = decodeStoryDocument(member(answer, u"record"_s));
        QCOMPARE(rewritten.id, decodeStoryDocument(story).id);
        // The edit is stored with the latest scene and not in the authored cast alone.
        QVERIFY(rewritten.scenes.last().extensions.contains(u"narvex.characterEdits.v1"_s));

        // The name still matches but the id does not. The policy answers with a code here and does
        // not throw, so the refusal can be read from the result.
        const JSONValue stale = with(request, u"target"_s, parsed(j("{'name':'Mara','id':'m2'}")));
        QCOMPARE(member(plan(story, stale), u"code"_s), JSONValue(u"identity"_s));
        QCOMPARE(member(plan(record(JSONValue()), request), u"code"_s), JSONValue(u"no_scene"_s));

        // The portrait hash the trim compares, in the six-module context.
        QCOMPARE(call(u"NarvexCharacterPolicy.portraitHash(input.a)===NarvexCharacterPolicy.portraitHash(input.b)"_s,
                      parsed(j("{'a':{'name':'Mara','hair':'red','ref':'x'},'b':{'name':'Mara','hair':'red'}}"))),
                 JSONValue(true));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_ContractModules)
#include "tst_ContractModules.moc"
