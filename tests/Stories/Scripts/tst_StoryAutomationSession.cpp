/*
 * Checks the round trip between the host's story records and the scripted automation: story, scene
 * and state are encoded as one JSON input, a stub script answers, and the answer is written back
 * into the state and, on live runs, into the scene. Stub modules replace the automation's script,
 * so a test decides exactly what is answered and can have the input echoed back. Most tests are
 * table-driven and begin with the same fixture document, state and scene, then compare what came
 * out with a fresh copy of those fixtures. Others compare two roads to the same result: through
 * the JSON text, or through values read straight from the engine. The closing tests cover thread
 * ids and random numbers, which need no session.
 */
#include "StoryAutomationSession.h"
#include "../StoryFixtures.h"
#include "StoryJSONBridge.h"
#include "StubContractModules.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The automation's stand-in: hands its whole input back as the encounter log, which the host
// stores as it is.
const QByteArray echoAutomation = "NativeStoryAutomation.run = function(input){ return {encounterLog: input}; };";

// Gives the first scene two choices, so a test can make `chosen` match the second one and tell it
// from a match on the first. The `requires` member shows that the whole choice is sent, not just
// its text.
StoryDocument automationDocument()
{
    return json::decode<StoryDocument>(withMember(storyJSON(), u"scenes/0/choices"_s,
                                                  j("[{'text':'Climb'},{'text':'Hide','requires':{'flag':'x'}}]")));
}

// A state whose automation fields all differ from what any default would give.
StoryMechanicsState automationState()
{
    // `plotLifecycle` is left unset on purpose: absent plots and an empty list are different
    // inputs, and the first run from this state must send no `plots` member at all.
    StoryMechanicsState state;
    state.triggers = *parsed(j("{'old':{'when':1}}")).objectValue();
    state.triggerOrder = {u"old"_s};
    state.threads = *parsed(j("[{'id':'thr_old'}]")).arrayValue();
    state.pendingEventDirection = u"old direction"_s;
    state.vars.insert(u"gold"_s, StoryAuthorVariable{StoryAuthorVariable::Kind::stat, JSONValue(3), QString(), {}});
    state.encounterHistory = parsed(j("{'old':1}"));
    state.pendingAmbient = u"old ambient"_s;
    state.pendingLuck = u"old luck"_s;
    state.relationships.insert(u"mara"_s, -20);
    state.meters[u"mara"_s].insert(u"trust"_s, 40);
    state.characterAliases.insert(u"the keeper"_s, u"mara"_s);
    state.characters.insert(u"mara"_s, *parsed(j("{'name':'Mara','present':true}")).objectValue());
    state.inventory = {StoryInventoryItem{u"Lamp"_s, u"Brass/old"_s}};
    state.locationName = u"Tower"_s;
    state.timeOfDay = u"dusk"_s;
    state.period = u"evening"_s;
    state.sceneCount = 4;
    // The 25 here is what the input's `defaults` member must carry for `trust`. It differs from
    // the meter value 40 above, so mixing up the two would show.
    state.axes.insert(u"trust"_s, StoryMechanicsAxis{false, 25, true, u"Trust"_s, QString()});
    return state;
}

StoryScene automationScene()
{
    // One state change is already present, so a test can see that added changes go after it and do
    // not replace it. The slash in the narration exercises the escaping of "/" in the encoded
    // input.
    return json::decode<StoryScene>(j("{'narration':'The door/gate opens.','stateChanges':[{'name':'gold','op':'add',"
                                      "'value':1}],'mood':'calm'}"));
}

// Numbers 0.001, 0.002, ... in the order they are drawn.
std::function<double()> countingRandom()
{
    // The counter lives in the returned function, so a new call of countingRandom() starts again
    // at 0.001. A number in the input therefore tells its place in the drawing order: 0.009 can
    // only be the ninth draw.
    return [n = 0]() mutable { return ++n / 1000.0; };
}

// Gives a default JSONValue both when the value is not an object and when the key is missing, so
// it cannot prove absence. Tests that care whether a key is there ask `contains` as well.
JSONValue member(const JSONValue &object, const QString &key)
{
    return object.objectValue() ? object.objectValue()->value(key) : JSONValue();
}

// The state's automation fields in the output's words, to compare at once.
JSONValue automationFields(const StoryMechanicsState &state)
{
    JSONValue::Object fields;
    fields.insert(u"triggers"_s, state.triggers);
    fields.insert(u"triggerOrder"_s,
                  JSONValue(JSONValue::Array(state.triggerOrder.cbegin(), state.triggerOrder.cend())));
    fields.insert(u"threads"_s, state.threads);
    fields.insert(u"pendingDirection"_s, state.pendingEventDirection);
    // The text "absent" keeps an unset list apart from an empty one, which would otherwise be easy
    // to confuse in the comparison.
    fields.insert(u"plots"_s, state.plotLifecycle ? JSONValue(*state.plotLifecycle) : JSONValue(u"absent"_s));
    // Variables are encoded and parsed again so that they compare in their JSON form, where an
    // empty `desc` is written out. Expected tables must therefore include `'desc':''`.
    JSONValue::Object vars;
    for (auto it = state.vars.cbegin(); it != state.vars.cend(); ++it)
        vars.insert(it.key(), parsed(json::encode(it.value())));
    fields.insert(u"vars"_s, JSONValue(vars));
    fields.insert(u"encounterLog"_s, state.encounterHistory);
    fields.insert(u"pendingAmbient"_s, state.pendingAmbient);
    fields.insert(u"pendingLuck"_s, state.pendingLuck);
    return JSONValue(fields);
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in `_data` first to fill the
// table for the slot of the same name. Tests build their own state and scene, so none depends on
// what another left behind.
class tst_StoryAutomationSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the automation is sent, by road and by the story's last scene.
    void input_data()
    {
        QTest::addColumn<bool>("replay");
        QTest::addColumn<QByteArray>("change"); // "path=json" on the story, or empty
        QTest::addColumn<QByteArray>("rolls");  // triggerRolls, random, choiceRoll as drawn
        QTest::addColumn<QByteArray>("choice"); // the choice sent, or empty for none
        // A replay draws nothing: both roll lists are empty, and no choice is sent although 'Hide'
        // is one of the scene's choices.
        QTest::newRow("replay") << true << QByteArray("scenes/0/chosen='Hide'") << j("[[],[],null]") << QByteArray();
        // The drawing order in a live run is eight trigger rolls, then the `random` list, then the
        // choice roll. Without encounters, `random` holds a single number, the ninth draw.
        QTest::newRow("live, no chosen text")
            << false << QByteArray() << j("[[0.001,0.002,0.003,0.004,0.005,0.006,0.007,0.008],[0.009],null]")
            << QByteArray();
        // `random` holds one number more than there are encounters: three encounters take draws 9
        // to 12, that is 0.009 to 0.012.
        QTest::newRow("live, three encounters")
            << false << QByteArray("facts/encounters=[{},{},{}]")
            << j("[[0.001,0.002,0.003,0.004,0.005,0.006,0.007,0.008],[0.009,0.01,0.011,0.012],null]") << QByteArray();
        // An object in place of the list counts as no encounters, so again just one number is
        // drawn for `random`.
        QTest::newRow("live, encounters not a list")
            << false << QByteArray("facts/encounters={'a':{}}")
            << j("[[0.001,0.002,0.003,0.004,0.005,0.006,0.007,0.008],[0.009],null]") << QByteArray();
        // The chosen text is looked up among the choices of the last scene, and the whole choice
        // is sent. Its roll comes after the ninth draw, so it is 0.01.
        QTest::newRow("live, chosen is the second choice")
            << false << QByteArray("scenes/0/chosen='Hide'")
            << j("[[0.001,0.002,0.003,0.004,0.005,0.006,0.007,0.008],[0.009],0.01]")
            << j("{'text':'Hide','requires':{'flag':'x'}}");
        // A text that matches no choice sends neither `choice` nor `action`, and draws no roll for
        // it.
        QTest::newRow("live, a typed action")
            << false << QByteArray("scenes/0/chosen='Jump'")
            << j("[[0.001,0.002,0.003,0.004,0.005,0.006,0.007,0.008],[0.009],null]") << QByteArray();
        // The match is exact: 'hide' does not find 'Hide', so this row expects the same as a typed
        // action.
        QTest::newRow("live, chosen differs in case")
            << false << QByteArray("scenes/0/chosen='hide'")
            << j("[[0.001,0.002,0.003,0.004,0.005,0.006,0.007,0.008],[0.009],null]") << QByteArray();
        // With an empty scene list there is no last scene to look in, and the input must still be
        // built with the usual nine draws.
        QTest::newRow("live, no scenes yet")
            << false << QByteArray("scenes=[]") << j("[[0.001,0.002,0.003,0.004,0.005,0.006,0.007,0.008],[0.009],null]")
            << QByteArray();
    }
    void input()
    {
        QFETCH(bool, replay);
        QFETCH(QByteArray, change);
        QFETCH(QByteArray, rolls);
        QFETCH(QByteArray, choice);
        QByteArray documentJSON = json::encode(automationDocument());
        if (!change.isEmpty()) {
            // Splits at the first "=", so the path must not contain one while the JSON after it
            // may. For example, "scenes=[]" gives the path `scenes` and the value `[]`.
            const qsizetype equals = change.indexOf('=');
            documentJSON = withMember(documentJSON, QString::fromUtf8(change.left(equals)), j(change.mid(equals + 1)));
        }
        // The change is made in the JSON and then decoded, so the document reaches the run through
        // the same decoder as a stored story would.
        const StoryDocument document = json::decode<StoryDocument>(documentJSON);
        StoryMechanicsState state = automationState();
        StoryScene scene = automationScene();

        StubContractModules modules;
        modules.append(u"story-automation"_s, echoAutomation);
        StoryAutomationSession session(*modules.scripts());
        runAutomation(scene, document, state, replay, session, countingRandom());
        // The echoing script returned its input as the encounter log, so this field no longer
        // holds the old history but everything the automation was sent.
        const JSONValue sent = state.encounterHistory;

        const JSONValue expectedRolls = parsed(rolls);
        QCOMPARE(member(sent, u"triggerRolls"_s), expectedRolls.arrayValue()->at(0));
        QCOMPARE(member(sent, u"random"_s), expectedRolls.arrayValue()->at(1));
        const bool chosen = !choice.isEmpty();
        // The three members come and go together. They are checked with `contains` because a
        // member sent as null would also be wrong when nothing was chosen.
        QCOMPARE(sent.objectValue()->contains(u"choice"_s), chosen);
        QCOMPARE(sent.objectValue()->contains(u"action"_s), chosen);
        QCOMPARE(sent.objectValue()->contains(u"choiceRoll"_s), chosen);
        if (chosen) {
            QCOMPARE(member(sent, u"choice"_s), parsed(choice));
            QCOMPARE(member(sent, u"action"_s), member(parsed(choice), u"text"_s));
            QCOMPARE(member(sent, u"choiceRoll"_s), expectedRolls.arrayValue()->at(2));
        }
        QCOMPARE(member(sent, u"replay"_s), JSONValue(replay));
    }

    // The rest of the input: the records in their own JSON forms, the state view.
    void inputRecordsAndStateView()
    {
        const StoryDocument document = automationDocument();
        StoryMechanicsState state = automationState();
        StoryFacts authored = document.facts;
        authored.goal = u"The authored goal"_s;
        // The state's authored facts win over the document's. Only the goal differs between the
        // two, which is enough to tell which one was sent.
        state.authoredFacts = authored;
        const StoryScene scene = automationScene();
        // A replay draws no numbers, so the constant random function has no influence on the text
        // compared below.
        const QByteArray input = automationInput(scene, document, state, true, [] { return 0.0; });

        // Compact, sorted at every depth, "/" escaped: the canonical text of its own value.
        QCOMPARE(input, json::encode(parsed(input), json::compactSortedForm));
        QVERIFY(input.contains(R"("narration":"The door\/gate opens.")"));

        const JSONValue sent = parsed(input);
        QCOMPARE(member(sent, u"facts"_s), parsed(json::encode(authored)));
        QCOMPARE(member(sent, u"scene"_s), jsonValue(scene));
        QCOMPARE(member(sent, u"protagonist"_s), JSONValue(u"You"_s));
        QCOMPARE(member(sent, u"defaults"_s), parsed(j("{'trust':25}")));
        QCOMPARE(member(sent, u"triggerOrder"_s), parsed(j("['old']")));
        // An unset `plotLifecycle` leaves the key out instead of sending null or an empty list,
        // and a script can tell these apart.
        QVERIFY(!sent.objectValue()->contains(u"plots"_s));
        // The view regroups the state: place, time, inventory and characters go under `world`,
        // while `triggerOrder` and `defaults` stay outside it at the top level. Comparing the
        // whole object also catches a member too many.
        QCOMPARE(member(sent, u"state"_s),
                 parsed(j("{'vars':{'gold':{'type':'stat','value':3,'desc':''}},'relationships':{'mara':-20},"
                          "'meters':{'mara':{'trust':40}},'characterAliases':{'the keeper':'mara'},"
                          "'world':{'locationName':'Tower','timeOfDay':'dusk','period':'evening',"
                          "'inventory':[{'item':'Lamp','desc':'Brass/old'}],"
                          "'characters':{'mara':{'name':'Mara','present':true}}},"
                          "'sceneCount':4,'encounterLog':{'old':1},'triggers':{'old':{'when':1}},"
                          "'threads':[{'id':'thr_old'}]}")));

        // Without authored facts the document's facts are sent.
        state.authoredFacts.reset();
        QCOMPARE(member(parsed(automationInput(scene, document, state, true, [] { return 0.0; })), u"facts"_s),
                 parsed(json::encode(document.facts)));
        // A number JSON cannot hold fails the encoding, unchanged.
        state.relationships.insert(u"bo"_s, std::numeric_limits<double>::quiet_NaN());
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError,
                                 automationInput(scene, document, state, true, [] { return 0.0; }));
    }

    // Every key of the answer and the default for each one missing or of another type.
    void output_data()
    {
        QTest::addColumn<bool>("replay");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("state"); // the automation fields afterwards
        QTest::addColumn<QByteArray>("scene"); // the scene afterwards, as changes to its JSON form
        // These values are written even when the answer has no such key, so an empty answer clears
        // the old state. `plots` becomes an empty list here, not absent, and will be sent as such
        // by the next run.
        const QByteArray defaults = j("{'triggers':{},'triggerOrder':[],'threads':[],'pendingDirection':'','plots':[],"
                                      "'vars':{},'encounterLog':{},'pendingAmbient':'','pendingLuck':''}");
        // Some names change on the way into the scene: `hits` becomes `plotPointsHit` and
        // `resolved` becomes `plotPointsResolved`.
        const QByteArray sceneDefaults = j("{'fired':[],'threadChanges':[],'plotPointsHit':[],'plotPointsResolved':[],"
                                           "'encounter':null,'luck':null,'isEnding':false}");
        QTest::newRow("nothing, live") << false << j("{}") << defaults << sceneDefaults;
        // A replay updates the state just as a live run does, but leaves the scene as it is, so
        // the expected changes to the scene are empty.
        QTest::newRow("nothing, replay") << true << j("{}") << defaults << QByteArray("{}");
        // Added changes are appended after the scene's own one, a variable without `desc` gets an
        // empty one, and the member `unknown` is ignored without an error.
        QTest::newRow("every key, live")
            << false
            << j("{'triggers':{'t1':{'a':1}},'triggerOrder':['t1'],'threads':[{'id':'thr_1'}],'pendingDirection':'Go',"
                 "'plots':[{'id':'p'}],'vars':{'gold':{'type':'stat','value':4}},'encounterLog':[1],"
                 "'pendingAmbient':'Rain','pendingLuck':'good','addedChanges':[{'name':'ach:first','value':true}],"
                 "'fired':['t1'],'threadChanges':[{'op':'open'}],'hits':['p'],'resolved':{'p':1},"
                 "'encounter':{'id':'wolf'},'luck':'good','isEnding':true,'unknown':1}")
            << j("{'triggers':{'t1':{'a':1}},'triggerOrder':['t1'],'threads':[{'id':'thr_1'}],'pendingDirection':'Go',"
                 "'plots':[{'id':'p'}],'vars':{'gold':{'type':'stat','value':4,'desc':''}},'encounterLog':[1],"
                 "'pendingAmbient':'Rain','pendingLuck':'good'}")
            << j("{'fired':['t1'],'threadChanges':[{'op':'open'}],'plotPointsHit':['p'],'plotPointsResolved':{'p':1},"
                 "'encounter':{'id':'wolf'},'luck':'good','isEnding':true,"
                 "'stateChanges':[{'name':'gold','op':'add','value':1},{'name':'ach:first','value':true}]}");
        // `pendingDirection` still reaches the state in a replay, while `addedChanges`, `fired`,
        // `isEnding` and `encounter` have no effect on the scene.
        QTest::newRow("every key, replay")
            << true
            << j("{'pendingDirection':'Go','addedChanges':[{'name':'x','value':1}],'fired':['t1'],'isEnding':true,"
                 "'encounter':{'id':'wolf'}}")
            << withMember(defaults, u"pendingDirection"_s, "\"Go\"") << QByteArray("{}");
        // Three ways of treating an odd type meet here. State fields with a fixed type fall back
        // to their default, and `triggerOrder` keeps just its strings, so ['a',1,'b',null] becomes
        // ['a','b']. `encounterLog` and most scene fields take any value as it stands, null
        // included; `isEnding` accepts nothing but a boolean, so 'yes' counts as false.
        QTest::newRow("other types")
            << false
            << j("{'triggers':['t1'],'triggerOrder':['a',1,'b',null],'threads':{'x':1},'pendingDirection':5,"
                 "'plots':{'id':'p'},'encounterLog':null,'pendingAmbient':[],'pendingLuck':false,"
                 "'fired':'t1','threadChanges':7,'hits':null,'resolved':'r','encounter':[],'luck':3,'isEnding':'yes'}")
            << withMember(withMember(defaults, u"triggerOrder"_s, j("['a','b']")), u"encounterLog"_s, "null")
            << j("{'fired':'t1','threadChanges':7,'plotPointsHit':null,'plotPointsResolved':'r','encounter':[],"
                 "'luck':3,'isEnding':false}");
    }
    void output()
    {
        QFETCH(bool, replay);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, state);
        QFETCH(QByteArray, scene);
        StoryMechanicsState mechanics = automationState();
        StoryScene applied = automationScene();
        applyAutomationOutput(output, applied, mechanics, replay);
        QCOMPARE(automationFields(mechanics), parsed(state));

        // The row lists only the scene members that differ, and they are laid over the fixture's
        // JSON. A change to a member not listed therefore fails the comparison.
        QByteArray expectedScene = json::encode(automationScene());
        const JSONValue::Object changes = *parsed(scene).objectValue();
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            expectedScene = withMember(expectedScene, it.key(), json::encode(it.value()));
        QCOMPARE(applied, json::decode<StoryScene>(expectedScene));
        // Fields the automation may not change stay as they were.
        StoryMechanicsState untouched = automationState();
        untouched.triggers = mechanics.triggers;
        untouched.triggerOrder = mechanics.triggerOrder;
        untouched.threads = mechanics.threads;
        untouched.pendingEventDirection = mechanics.pendingEventDirection;
        untouched.plotLifecycle = mechanics.plotLifecycle;
        untouched.vars = mechanics.vars;
        untouched.encounterHistory = mechanics.encounterHistory;
        untouched.pendingAmbient = mechanics.pendingAmbient;
        untouched.pendingLuck = mechanics.pendingLuck;
        QVERIFY(mechanics == untouched);
    }

    // An answer the host cannot read fails with the decoder's error and changes nothing.
    void outputRefused_data()
    {
        QTest::addColumn<bool>("replay");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("not JSON") << false << QByteArray("{\"triggers\":");
        QTest::newRow("an array") << false << j("[{}]");
        // `triggers` is valid here and would clear the old triggers if it were stored before
        // `vars` was decoded. The unchanged state afterwards shows that decoding comes first.
        QTest::newRow("vars of no kind") << false << j("{'triggers':{},'vars':{'gold':{'value':1}}}");
        // Null is refused although a missing `vars` is taken as empty, and this holds for a replay
        // too.
        QTest::newRow("vars null") << true << j("{'vars':null}");
        // These last two rows are live runs because a replay does not look at `addedChanges`.
        QTest::newRow("added changes not a list") << false << j("{'addedChanges':{'name':'x'}}");
        QTest::newRow("added change without a name") << false << j("{'addedChanges':[{'value':1}]}");
    }
    void outputRefused()
    {
        QFETCH(bool, replay);
        QFETCH(QByteArray, output);
        StoryMechanicsState state = automationState();
        StoryScene scene = automationScene();
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, applyAutomationOutput(output, scene, state, replay));
        // Equality with a fresh fixture shows that no part of a refused answer was stored.
        QVERIFY(state == automationState());
        QCOMPARE(scene, automationScene());
    }

    // Whether a scene ends is the live run's answer; an ending loses its choices, any other scene
    // needs 2 to 4.
    void sceneEnding_data()
    {
        QTest::addColumn<bool>("narratorEnding");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("choices");
        QTest::addColumn<int>("kept"); // -1: refused
        // An ending drops whatever choices the scene had: three go in, none are kept.
        QTest::newRow("the run ends a scene with three choices") << false << j("{'isEnding':true}") << 3 << 0;
        // The narrator's flag is overwritten by the run: without `isEnding` in the answer the
        // scene is no ending, and with no choices it is refused.
        QTest::newRow("the narrator's ending without the run's") << true << j("{}") << 0 << -1;
        QTest::newRow("the run says it is no ending") << true << j("{'isEnding':false}") << 3 << 3;
        // The text 'true' is not a boolean, so the scene goes on and its two choices are enough to
        // keep it.
        QTest::newRow("an ending as text is none") << false << j("{'isEnding':'true'}") << 2 << 2;
        QTest::newRow("one choice") << false << j("{}") << 1 << -1;
        QTest::newRow("two choices") << false << j("{}") << 2 << 2;
        QTest::newRow("four choices") << false << j("{}") << 4 << 4;
        QTest::newRow("five choices") << false << j("{}") << 5 << -1;
    }
    void sceneEnding()
    {
        QFETCH(bool, narratorEnding);
        QFETCH(QByteArray, output);
        QFETCH(int, choices);
        QFETCH(int, kept);
        StoryMechanicsState state = automationState();
        StoryScene scene = automationScene();
        // Must be set before the answer is applied, since the point is that applying the answer
        // overwrites it.
        scene.isEnding = narratorEnding;
        scene.choices.clear();
        for (int i = 0; i < choices; ++i)
            scene.choices.append(StoryChoice{u"Choice %1"_s.arg(i), std::nullopt, {}});
        applyAutomationOutput(output, scene, state, false);
        // Taken after the answer is applied but before the ending is settled, so a refusal can be
        // shown to leave the scene exactly as the run made it.
        const StoryScene ran = scene;
        if (kept < 0) {
            // The exception is caught by hand because its message matters as well as its type.
            // Should nothing be thrown, QFAIL ends the test right there.
            try {
                settleSceneEnding(scene);
                QFAIL("the scene was accepted");
            } catch (const StoryMechanicsError &error) {
                QCOMPARE(error.message(),
                         u"The story has not met its ending conditions. Retry for a scene with choices."_s);
            }
            QCOMPARE(scene, ran);
            return;
        }
        settleSceneEnding(scene);
        QCOMPARE(scene.choices.size(), kept);
        // Exactly the rows that keep no choices are endings, so `kept` decides both checks.
        QCOMPARE(scene.isEnding, kept == 0);
    }

    void replayIgnoresAddedChanges()
    {
        StoryMechanicsState state = automationState();
        StoryScene scene = automationScene();
        // The same kind of value, an object where a list is expected, is refused with an error in
        // a live run (see outputRefused_data). Here it must be passed over without being decoded.
        applyAutomationOutput(j("{'addedChanges':{'not':'a list'}}"), scene, state, true);
        QCOMPARE(scene, automationScene());
    }

    // One session serves many runs with the modules evaluated once; the plots it gives back are
    // sent with the next run.
    void sessionRuns()
    {
        StubContractModules modules;
        // `runs` belongs to the module and not to the function, so it reaches 2 only if the second
        // run uses the engine of the first. Evaluating the module again would set it back to 0.
        modules.append(
            u"story-automation"_s,
            "var runs = 0; NativeStoryAutomation.run = function(input){ runs += 1;"
            " return {encounterLog: {runs: runs, sentPlots: input.plots === undefined ? 'none' : input.plots}};"
            " };");
        StoryAutomationSession session(*modules.scripts());
        const StoryDocument document = automationDocument();
        StoryMechanicsState state = automationState();
        StoryScene scene = automationScene();
        runReplayAutomation(scene, document, state, true, session);
        QCOMPARE(state.encounterHistory, parsed(j("{'runs':1,'sentPlots':'none'}")));
        // The answer had no `plots`, so the unset list became an empty one. That is why the second
        // run reports `[]` where the first reported 'none'.
        QCOMPARE(state.plotLifecycle, std::optional<JSONValue::Array>(JSONValue::Array()));
        runReplayAutomation(scene, document, state, true, session);
        QCOMPARE(state.encounterHistory, parsed(j("{'runs':2,'sentPlots':[]}")));
        QCOMPARE(scene, automationScene());
    }

    // Whatever goes wrong in the script, the run fails with the automation's one sentence and
    // the caller's scene and state are as they were.
    void runFailures_data()
    {
        QTest::addColumn<QByteArray>("automation");
        QTest::newRow("throws") << QByteArray("NativeStoryAutomation.run = function(){ throw new Error('secret'); };");
        // The thrown value is the text of a perfectly good answer. It must still count as a
        // failure and not be read as the script's result.
        QTest::newRow("throws a JSON text")
            << QByteArray("NativeStoryAutomation.run = function(){ throw JSON.stringify({isEnding: true}); };");
        QTest::newRow("returns undefined") << QByteArray("NativeStoryAutomation.run = function(){};");
        // The module loads but defines no `run`, so the failure comes when the run is asked for
        // and not when the session is made.
        QTest::newRow("no entry") << QByteArray();
        // A script gets its random numbers from the input, so a run that calls Math.random() has
        // to fail.
        QTest::newRow("asks for a random number")
            << QByteArray("NativeStoryAutomation.run = function(){ return {luck: Math.random()}; };");
        QTest::newRow("recurses without end")
            << QByteArray("NativeStoryAutomation.run = function f(input){ return f(input); };");
        QTest::newRow("loops for ever") << QByteArray("NativeStoryAutomation.run = function(){ for(;;){} };");
    }
    void runFailures()
    {
        QFETCH(QByteArray, automation);
        StubContractModules modules;
        modules.append(u"story-automation"_s, automation);
        // Only the endless loop meets the deadline; making the session stays far within it.
        const bool loops = QByteArray(QTest::currentDataTag()) == "loops for ever";
        // One second keeps the endless loop short. The other rows use the default deadline, so a
        // slow machine does not turn them into timeouts and hide the failure they are meant to
        // show.
        const auto scripts = modules.scripts(loops ? 1s : StoryContractScripts::defaultDeadline);
        StoryAutomationSession session(*scripts);
        const StoryDocument document = automationDocument();
        StoryMechanicsState state = automationState();
        StoryScene scene = automationScene();
        const QString message = u"The story automation engine is unavailable. Reopen the app before continuing."_s;
        QVERIFY(failsAsUnavailable([&] { runAutomation(scene, document, state, false, session); }, message));
        QVERIFY(state == automationState());
        QCOMPARE(scene, automationScene());
        // Ties the sentence written out above to the function that produces it, so that the two
        // cannot drift apart.
        QCOMPARE(automationUnavailable().message(), message);
    }

    // The answer read from the engine's objects is exactly what the answer's text reads back as,
    // for values whose text is special too; where the text fails, so does the value.
    void answerMatchesText_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // In an object literal, `'__proto__': 1` creates no member, because a value that is
        // neither an object nor null is ignored there. Neither road may show one.
        QTest::newRow("plain") << QByteArray("{encounterLog: {a: 1, b: 'x', c: [1.5, null, true, {}], d: {}},"
                                             " pendingLuck: 'y', plots: [], '__proto__': 1}");
        // JSON.stringify writes NaN and the infinities as null, in objects and in lists, so the
        // direct reading has to give null as well.
        QTest::newRow("not finite") << QByteArray("{encounterLog: {nan: NaN, inf: 1/0, list: [-1/0, NaN]}}");
        // JSON.stringify writes -0 as 0, so the sign must be lost on the direct road too.
        QTest::newRow("negative zero") << QByteArray("{encounterLog: {z: -0, list: [-0]}}");
        // JavaScript writes the shortest digits that identify a number: 2^60 is
        // 1152921504606846976 but its text is 1152921504606847000. The text is read with exact
        // integers, so the direct road must arrive at the rounded number. 2^63 is one more than a
        // signed 64-bit integer can hold, and from 1e21 on the text uses an exponent.
        QTest::newRow("beyond 2^53") << QByteArray(
            "{encounterLog: {at: Math.pow(2, 53), big: Math.pow(2, 60), neg: -Math.pow(2, 60) - 4096,"
            " edge: Math.pow(2, 63), huge: 1e21, fraction: 4503599627370495.5}}");
        // In an object such members are left out, but in a list they become null, since the later
        // elements must keep their places.
        QTest::newRow("undefined and functions")
            << QByteArray("{encounterLog: {u: undefined, f: function(){}, list: [undefined, 1]}}");
        QTest::newRow("surrogate pairs") << QByteArray("{encounterLog: {pair: '\\ud83d\\ude00', '\\ud83d\\ude00': 1}}");
        // Half of a surrogate pair is not valid Unicode on its own. Whether it is accepted matters
        // less here than that both roads decide alike.
        QTest::newRow("lone surrogate") << QByteArray("{encounterLog: {lone: 'a\\ud800'}}");
        QTest::newRow("lone surrogate key") << QByteArray("{encounterLog: {'\\udc00': 1}}");
        QTest::newRow("an array") << QByteArray("[1, 2]");
        // The characters look like an empty object, but the answer is a string and its JSON text
        // has quotes around it.
        QTest::newRow("a text") << QByteArray("'{}'");
        QTest::newRow("a date") << QByteArray("new Date(0)");
        // JSON.stringify calls `toJSON` and writes what it returns, so the answer is
        // `{pendingLuck: 'z'}` and `isEnding` is never seen.
        QTest::newRow("its own toJSON") << QByteArray(
            "{isEnding: true, toJSON: function(){ return {pendingLuck: 'z'}; }}");
        QTest::newRow("integers and fractions")
            << QByteArray("{encounterLog: {i: 3, d: 3.5, n: -7, big: 2147483648, list: [0, 1e-7, 12345678.25]}}");
        // Only own, enumerable members with text keys belong in the JSON, so of these four just
        // `own` remains.
        QTest::newRow("members not enumerable or inherited")
            << QByteArray("(function(){ var o = Object.create({inherited: 1}); o.own = 2;"
                          " Object.defineProperty(o, 'hidden', {value: 3, enumerable: false}); o[Symbol('s')] = 4;"
                          " return {encounterLog: o}; })()");
        QTest::newRow("a getter") << QByteArray("{encounterLog: {get x() { return 5; }}}");
        QTest::newRow("no prototype") << QByteArray("{encounterLog: Object.assign(Object.create(null), {a: 1})}");
        // The hole becomes null and the named element disappears, giving [1,null,3].
        QTest::newRow("holes and named elements")
            << QByteArray("(function(){ var list = [1, , 3]; list.extra = 4; return {plots: list}; })()");
        // In the list the function turns into null. A date becomes its text through its own
        // `toJSON`, and a regular expression becomes an empty object.
        QTest::newRow("functions and dates inside")
            << QByteArray("{plots: [function(){}, new Date(0), /x/], encounterLog: {when: new Date(0), re: /x/}}");
        QTest::newRow("a nested toJSON") << QByteArray("{encounterLog: {a: {toJSON: function(){ return 1; }}}}");
        // JSON.stringify throws on a cycle, so the direct reading must notice it and fail instead
        // of following it without end.
        QTest::newRow("a cycle") << QByteArray("(function(){ var o = {}; o.self = o; return {encounterLog: o}; })()");
        QTest::newRow("a cycle through an array")
            << QByteArray("(function(){ var list = [1]; list.push([list]); return {plots: list}; })()");
        // Wrapped strings, numbers and booleans are written as the plain values they hold: 'ab',
        // an empty text, 5 and false.
        QTest::newRow("wrapped values") << QByteArray(
            "{encounterLog: {s: new String('ab'), e: new String(''), n: new Number(5), b: new Boolean(false)}}");
        // Keys that look like indexes must not make the object a list.
        QTest::newRow("a member named 0") << QByteArray("{encounterLog: {'0': 'a', '1': 'b'}}");
        // A map's entries and an error's message are not enumerable members, and an object that
        // merely inherits from Array.prototype is not a list. All three become `{}`.
        QTest::newRow("empty objects of other kinds")
            << QByteArray("{encounterLog: {m: new Map(), e: new Error('x'), c: Object.create(Array.prototype)}}");
        // The same object in several places is not a cycle. It has to be written out at every
        // place and not refused as already visited.
        QTest::newRow("one object twice")
            << QByteArray("(function(){ var o = {a: []}; return {encounterLog: {x: o, y: o}, plots: [o.a, o.a]}; })()");
    }
    void answerMatchesText()
    {
        QFETCH(QByteArray, answer);
        StubContractModules modules;
        modules.append(u"story-automation"_s, "NativeStoryAutomation.run = function(){ return " + answer + "; };");
        StoryAutomationSession session(*modules.scripts());
        const QByteArray input =
            automationInput(automationScene(), automationDocument(), automationState(), true, countingRandom());
        // An empty optional stands for failure. The final comparison thus accepts two equal
        // answers or two failures, but not one of each.
        std::optional<QByteArray> viaText;
        try {
            // Read as the host reads an answer's text: a whole object or array, integers exact.
            const QByteArray text = session.run(input);
            viaText = json::encode(
                json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text)), json::IntegerLiterals::exact),
                json::compactSortedForm);
        } catch (const TessaryError &) {
        }
        std::optional<QByteArray> viaValue;
        try {
            // Both sides are encoded with sorted members, so the order in which the engine lists
            // them cannot cause a difference.
            viaValue = json::encode(session.answer(input), json::compactSortedForm);
        } catch (const TessaryError &) {
        }
        QCOMPARE(viaValue, viaText);
    }

    // A session reads a story's facts once and keeps them while they stay the same: each run
    // answers as a fresh session would, facts that change are read again, and no run can change
    // the facts the next one sees.
    void factsAreReadOnceAndKept()
    {
        StubContractModules modules;
        modules.append(u"story-automation"_s,
                       "NativeStoryAutomation.run = function(input){"
                       " if (input.scene.narration === 'change') input.facts.goal = 'Changed';"
                       " return {pendingLuck: input.facts.goal + '/' + input.scene.narration}; };");
        const StoryMechanicsState state = automationState();
        // Builds the input in two texts, with the facts apart from the rest, which is what lets a
        // session recognise facts it has already read. Goal and narration are set separately to
        // vary one half while the other stays the same.
        const auto parts = [&](const QString &goal, const QString &narration) {
            StoryDocument document = automationDocument();
            document.facts.goal = goal;
            StoryScene scene = automationScene();
            scene.narration = narration;
            return automationInputParts(scene, document, state, true, [] { return 0.0; });
        };
        const auto luck = [](const JSONValue &answer) {
            return *answer.objectValue()->value(u"pendingLuck"_s).stringValue();
        };
        StoryAutomationSession session(*modules.scripts());
        QCOMPARE(luck(session.answer(parts(u"North"_s, u"a"_s))), u"North/a"_s);
        QCOMPARE(luck(session.answer(parts(u"North"_s, u"b"_s))), u"North/b"_s);
        // The goal changes between runs of one session. An answer with 'North' would mean that the
        // kept facts were used without comparing them.
        QCOMPARE(luck(session.answer(parts(u"South"_s, u"c"_s))), u"South/c"_s);
        // A write to the facts fails (it throws in strict code) and the next run sees them as given.
        QCOMPARE(luck(session.answer(parts(u"South"_s, u"change"_s))), u"South/change"_s);
        QCOMPARE(luck(session.answer(parts(u"South"_s, u"d"_s))), u"South/d"_s);
        // Goes back to facts used earlier, with others in between, so it is not enough for a
        // session to notice only facts it has never met.
        QCOMPARE(luck(session.answer(parts(u"North"_s, u"e"_s))), u"North/e"_s);

        // The two texts make the one input.
        StoryDocument document = automationDocument();
        const StoryAutomationInput split =
            automationInputParts(automationScene(), document, state, true, [] { return 0.0; });
        JSONValue::Object whole =
            *parsed(automationInput(automationScene(), document, state, true, [] { return 0.0; })).objectValue();
        // `take` removes the facts from the whole input while comparing them, and the next check
        // needs this: what remains must equal the part without facts.
        QCOMPARE(JSONValue(whole.take(u"facts"_s)), parsed(split.facts));
        QCOMPARE(JSONValue(whole), parsed(split.withoutFacts));
    }

    // A session's runs (which keep the variables and plot records in the engine and read back
    // only what differs) end exactly as the run through the whole input's and answer's texts,
    // whatever the state before each run and whatever the automation answers. What the engine
    // keeps is frozen, as the facts are: a write into it fails, and no later run sees it.
    void sceneRunsMatchTheTextRoad()
    {
        StubContractModules modules;
        // The narration picks the branch. 'same' hands back the very objects it was given,
        // 'copies' gives equal but new ones, and other branches change, drop, add or disguise
        // members. Whatever was sent is also echoed under `given` in the encounter log, so a stale
        // variable or plot record in the input shows up in the state even if the answer itself is
        // right.
        modules.append(u"story-automation"_s, R"(NativeStoryAutomation.run = function (input) {
            var step = input.scene.narration, vars = input.state.vars, plots = input.plots;
            var out = {pendingLuck: step,
                       encounterLog: {given: [vars, plots === undefined ? null : plots, input.facts.plotPoints]}};
            function clone(value) { return JSON.parse(JSON.stringify(value)); }
            switch (step) {
            case 'same': out.vars = vars; out.plots = plots; break;
            case 'copies': out.vars = Object.assign({}, vars); out.plots = clone(plots); break;
            case 'changes':
              out.vars = Object.assign({}, vars, {gold: {type: 'stat', value: 9, desc: 'more'}});
              out.plots = clone(plots); out.plots[0].fired = true; break;
            case 'drops': out.vars = Object.assign({}, vars); delete out.vars.gold; out.plots = plots.slice(1); break;
            case 'adds':
              out.vars = Object.assign({fresh: {type: 'flag', value: true}}, vars);
              out.plots = plots.concat([{id: 'new'}]); break;
            case 'odd':
              out.vars = Object.assign({}, vars, {toJSON: function () { return {}; }});
              out.plots = plots.slice(); out.plots.toJSON = function () { return []; }; break;
            case 'hole': out.vars = vars; out.plots = plots.slice(); delete out.plots[0]; break;
            case 'negative zero':
              out.vars = Object.assign({}, vars, {gold: {type: 'stat', value: -0, desc: ''}});
              out.plots = clone(plots); out.plots[0].at = -0; break;
            case 'hidden':
              out.vars = Object.assign({}, vars);
              Object.defineProperty(out.vars, 'gold', {value: vars.gold, enumerable: false}); out.plots = plots; break;
            case 'writes':
              try { vars.gold.value = 100; } catch (e) {}
              try { vars.list.value[0] = 'written'; } catch (e) {}
              try { plots[1].id = 'written'; plots[0] = {id: 'written'}; plots.push({}); } catch (e) {}
              try { input.facts.plotPoints.push('written'); } catch (e) {}
              out.vars = vars; out.plots = plots; break;
            case 'throws': throw new Error('secret');
            }
            return out;
        };)");
        StoryAutomationSession session(*modules.scripts());
        // The text road has a session of its own, so its engine objects and any writes into them
        // stay apart from those of the session under test.
        StoryAutomationSession textSession(*modules.scripts());
        StoryDocument document = automationDocument();
        StoryMechanicsState state = automationState();
        const JSONValue::Array records =
            *parsed(j("[{'id':'a','at':2},{'id':'b','beat':'B'},{'id':'c'}]")).arrayValue();
        state.plotLifecycle = records;
        state.vars.insert(u"met"_s, StoryAuthorVariable{StoryAuthorVariable::Kind::flag, JSONValue(true), {}, {}});
        const auto variable = [](const JSONValue &value, const QString &desc = QString()) {
            return StoryAuthorVariable{StoryAuthorVariable::Kind::stat, value, desc, {}};
        };
        // Both states are reduced to sorted text, which makes the comparison independent of member
        // order.
        const auto fields = [](const StoryMechanicsState &mechanics) {
            return json::encode(automationFields(mechanics), json::compactSortedForm);
        };
        // `before` edits the shared state or document just before the run, and `narration` selects
        // the script's branch. A step starts from what the earlier steps left behind.
        struct Step {
            QString narration;
            std::function<void()> before;
            bool replay = false;
        };
        const QString writes = u"writes"_s;
        // The order matters, because `state` is carried from step to step. The first two steps
        // send the same variables and plots twice, so the second can be served from what the
        // session kept. Inserting, removing or moving a step changes the input of those after it.
        const QList<Step> steps{
            {u"same"_s, [] {}},
            {u"same"_s, [] {}},
            {u"copies"_s, [&] { state.vars[u"gold"_s] = variable(JSONValue(4)); }},
            {u"same"_s, [&] { state.vars.insert(QString(u"lone"_s) + QChar(0xd800), variable(JSONValue(1))); }},
            {u"changes"_s,
             [&] {
                 // Removes the variable whose name ended in half a surrogate pair, put in by the
                 // step before. The next line tries the same kind of broken text in a description
                 // instead of a name.
                 state.vars.remove(QString(u"lone"_s) + QChar(0xd800));
                 state.vars[u"gold"_s] = variable(JSONValue(5), QString(u"a"_s) + QChar(0xdc00));
             }},
            {u"same"_s, [&] { state.vars.insert(u"zero"_s, variable(JSONValue(-0.0))); }},
            {u"same"_s,
             [&] {
                 state.vars.remove(u"zero"_s);
                 // The script returns this variable untouched, yet its text is rounded to
                 // 1152921504606847000. Unchanged objects must still end up as the text road
                 // leaves them, and not simply as the host sent them.
                 state.vars.insert(u"big"_s, variable(JSONValue(std::int64_t(1) << 60)));
             }},
            {u"drops"_s,
             [&] {
                 // Takes out the large number again. The line below then changes one plot record
                 // in the middle of the list, so a kept list cannot be reused whole.
                 state.vars.remove(u"big"_s);
                 (*state.plotLifecycle)[1] = parsed(j("{'id':'b','beat':'Changed'}"));
             }},
            {u"adds"_s, [&] { document.facts.goal = u"Another goal"_s; }},
            {u"odd"_s, [] {}},
            {u"hole"_s, [] {}},
            {u"negative zero"_s, [] {}},
            {u"hidden"_s, [&] { state.vars[u"gold"_s] = variable(JSONValue(6)); }},
            {writes,
             [&] {
                 // Sets fresh values for everything the 'writes' branch tries to overwrite, so the
                 // attempt has real targets: a member, a list element and the plot records.
                 state.vars[u"gold"_s] = variable(JSONValue(7));
                 state.vars[u"list"_s] = variable(parsed(j("['a','b']")));
                 state.plotLifecycle = records;
             }},
            // Sent as before the writes: what the engine kept must not show them.
            {u"same"_s,
             [&] {
                 // The list and the records are given again because the answer of the step before
                 // may carry written elements. `gold` needs no such repair, as the loop checks
                 // that it is still 7.
                 state.vars[u"list"_s] = variable(parsed(j("['a','b']")));
                 state.plotLifecycle = records;
             }},
            {u"throws"_s, [] {}},
            {u"same"_s, [&] { state.vars.remove(u"met"_s); }},
            {u"changes"_s, [&] { state.plotLifecycle.reset(); }},
            {u"changes"_s, [] {}, true},
            {u"same"_s, [] {}, true},
        };
        for (const Step &step : steps) {
            step.before();
            StoryScene scene = automationScene();
            scene.narration = step.narration;
            // Both copies are made before either run, so the two roads begin alike. The text road
            // works on the copies and the session on `state` itself, which then goes on to the
            // next step.
            StoryMechanicsState viaText = state;
            StoryScene sceneViaText = scene;
            std::optional<QString> textFailure;
            try {
                // Both roads get a new countingRandom(), so they draw the same numbers. Sharing
                // one would give the second road later numbers and make the inputs differ.
                const QByteArray output =
                    textSession.run(automationInput(sceneViaText, document, viaText, step.replay, countingRandom()));
                applyAutomationOutput(output, sceneViaText, viaText, step.replay);
            } catch (const TessaryError &error) {
                textFailure = error.message();
            }
            std::optional<QString> failure;
            try {
                runAutomation(scene, document, state, step.replay, session, countingRandom());
            } catch (const TessaryError &error) {
                failure = error.message();
            }
            if (step.narration == writes) {
                // The text road's run wrote into its own input; this one could not write a
                // member by name (the engine lets the elements of frozen lists be written).
                QVERIFY(!failure);
                // The script tried to set 100; a 7 here means that its write to the kept variable
                // had no effect.
                QCOMPARE(state.vars.value(u"gold"_s).value, JSONValue(7));
                continue;
            }
            // Compares the messages, and two empty optionals mean that both roads succeeded. After
            // a shared failure there is no answer to compare, so the loop goes on with the next
            // step.
            QCOMPARE(failure, textFailure);
            if (failure)
                continue;
            QCOMPARE(fields(state), fields(viaText));
            QCOMPARE(json::encode(scene), json::encode(sceneViaText));
        }
    }

    // A run stopped at its deadline leaves the session unusable; a new session works.
    void interruptedSessionStaysUnavailable()
    {
        StubContractModules modules;
        modules.append(u"story-automation"_s,
                       "NativeStoryAutomation.run = function(input){ if (input.scene.narration === 'loop') for(;;){}"
                       " return {}; };");
        const auto scripts = modules.scripts(1s);
        const StoryDocument document = automationDocument();
        StoryMechanicsState state = automationState();
        StoryScene looping = automationScene();
        looping.narration = u"loop"_s;
        StoryScene scene = automationScene();
        StoryAutomationSession session(*scripts);
        QVERIFY(failsAsUnavailable([&] { runReplayAutomation(looping, document, state, true, session); },
                                   automationUnavailable().message()));
        // This scene would not loop, but the session has already been stopped and must refuse it
        // with the same sentence instead of running in an interrupted engine.
        QVERIFY(failsAsUnavailable([&] { runReplayAutomation(scene, document, state, true, session); },
                                   automationUnavailable().message()));
        StoryAutomationSession fresh(*modules.scripts());
        runReplayAutomation(scene, document, state, true, fresh);
        // The empty answer resets `pendingLuck`, which held "old luck" before. This shows that the
        // new session's run really took place and was applied.
        QCOMPARE(state.pendingLuck, QString());
    }

    void sessionCreationFailures()
    {
        StubContractModules modules;
        // The module throws while it is being evaluated, so the failure has to come from making
        // the session, before any run is asked for.
        modules.append(u"cyoa-mechanics"_s, "throw new Error('secret');");
        QVERIFY(failsAsUnavailable([&] { StoryAutomationSession session(*modules.scripts()); }));
        StubContractModules missing;
        // A missing module is reported in the same way as one that throws, and again already at
        // creation.
        missing.remove(u"story-automation"_s);
        QVERIFY(failsAsUnavailable([&] { StoryAutomationSession session(*missing.scripts()); }));
    }

    void threadIDs_data()
    {
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<bool>("assigned");
        QTest::newRow("open without an id") << j("{'op':'open','title':'The debt'}") << true;
        QTest::newRow("open with an empty id") << j("{'op':'open','id':''}") << true;
        // An id that is not text counts as no id and is replaced.
        QTest::newRow("open with a number id") << j("{'op':'open','id':7}") << true;
        QTest::newRow("open with an id") << j("{'op':'open','id':'thr_x'}") << false;
        // The operation is compared exactly, so 'Open' is not an opening and keeps its empty id.
        QTest::newRow("Open in capitals") << j("{'op':'Open','id':''}") << false;
        QTest::newRow("advance") << j("{'op':'advance'}") << false;
        QTest::newRow("not an object") << j("['open']") << false;
    }
    void threadIDs()
    {
        QFETCH(QByteArray, change);
        QFETCH(bool, assigned);
        const JSONValue element = parsed(change);
        const JSONValue result = assignThreadIDs(element);
        if (!assigned) {
            QCOMPARE(result, element);
            return;
        }
        const QString id = *member(result, u"id"_s).stringValue();
        // The pattern is `thr_` followed by a random UUID in lower case: the third group starts
        // with the version 4, and the fourth with 8, 9, a or b for the standard variant.
        static const QRegularExpression form(
            u"^thr_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
        // Leaves the id out on both sides, since one may have been replaced, and shows that all
        // other members are passed on unchanged.
        JSONValue::Object rest = *result.objectValue();
        rest.remove(u"id"_s);
        JSONValue::Object original = *element.objectValue();
        original.remove(u"id"_s);
        QCOMPARE(JSONValue(rest), JSONValue(original));
        // A second call with the same element must give another id, so the id cannot be derived
        // from the element's content.
        QVERIFY(*member(assignThreadIDs(element), u"id"_s).stringValue() != id);
    }

    // Each number is the top 53 bits of one 64-bit draw times 2^-53.
    void randomUnits()
    {
        QRandomGenerator generator(2026);
        // The same seed gives the twin the same sequence. It advances once per round, so a
        // function that drew more or less than one 64-bit number would fall out of step in the
        // next round.
        QRandomGenerator twin(2026);
        for (int i = 0; i < 1000; ++i) {
            const double value = uniformRandomUnit(generator);
            // Shifting by 11 leaves 53 bits, which a double holds exactly, and 9007199254740992 is
            // 2^53. The largest result is (2^53 - 1) / 2^53, so 1 is never reached.
            QCOMPARE(value, double(twin.generate64() >> 11) / 9007199254740992.0);
            QVERIFY(value >= 0 && value < 1);
        }
        const double system = systemRandomUnit();
        QVERIFY(system >= 0 && system < 1);
        // The system source cannot be seeded, so only the form is checked: multiplied by 2^53, the
        // value must be a whole number.
        QCOMPARE(std::fmod(system * 9007199254740992.0, 1.0), 0.0);
    }
};

// Runs the tests with a core application, so no display is needed. The generated file included
// below is required because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_StoryAutomationSession)
#include "tst_StoryAutomationSession.moc"
