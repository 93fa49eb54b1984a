/*
 * Tests applyScene, which changes a mechanics state in place from one scene's extensions and
 * variable changes. Most tests begin with worldState, build a scene from single-quoted JSON text
 * through sceneOf, and judge the result through applied, which works on its own copy. The scenes
 * table gives each row an optional step that alters the starting state and a function that checks
 * the outcome. Two tests call applyScene directly instead: one starts from a seeded setup to watch
 * pruning, the other drives two states through the same 400 generated scenes and requires them to
 * stay equal.
 */
#include "MechanicsFixtures.h"
#include "StoryMechanicsRules.h"
#include "StorySceneApplication.h"
#include "StorySetupSeeding.h"

#include <QRandomGenerator>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The field lists the tests here hand to applyScene. The word hair stands in both, and the
// canonicalChanges row changes Nell's hair and expects her ref emptied and her portrait marked
// invalid, so look at that row when altering either list.
const StoryCharacterFields sceneFields{{u"role"_s, u"look"_s, u"hair"_s, u"wearing"_s, u"pose"_s, u"ref"_s},
                                       {u"look"_s, u"hair"_s}};

// A scene from {"extensions": …, "stateChanges": […]}.
StoryScene sceneOf(const JSONValue &value)
{
    StoryScene scene;
    // The result is dereferenced without a check, so the text of a row must be a JSON object. Both
    // keys inside it are optional, and a missing or wrongly typed one leaves that part of the
    // scene empty.
    const JSONValue::Object &object = *value.objectValue();
    if (const JSONValue::Object *extensions = object.value(u"extensions"_s).objectValue())
        scene.extensions = *extensions;
    if (const JSONValue::Array *changes = object.value(u"stateChanges"_s).arrayValue()) {
        // Changes go through the JSON reader instead of being filled in by hand, so a row can
        // leave out op or type and gets what the reader makes of that.
        for (const JSONValue &change : *changes)
            scene.stateChanges.append(json::JsonCoding<StoryStateChange>::read(change, StoryCodingPath()));
    }
    return scene;
}

// The common starting point, which many rows count on in detail. Changing a value here shifts
// expected results further down: gold starts at 10, there are two described places, and three
// items are carried.
StoryMechanicsState worldState()
{
    StoryMechanicsState state;
    state.axes = defaultMechanicsAxes();
    state.protagonistName = u"Ada"_s;
    // Mara starts on stage with a pose and inFrame set, so a test can tell which of these a scene
    // without a cast list resets.
    state.characters.insert(u"Mara"_s, jobject("{'name':'Mara','present':true,'pose':'sitting','inFrame':true}"));
    state.you = jobject("{'wearing':'cloak','pose':'crouching','expression':'wary'}");
    state.period = u"afternoon"_s;
    state.timeOfDay = u"late afternoon"_s;
    state.locationName = u"the mill"_s;
    state.setting = u"A cold mill."_s;
    state.places = {{u"the mill"_s, u"A cold mill."_s}, {u"the kitchen"_s, u"A warm kitchen."_s}};
    state.placeOrder = {u"the mill"_s, u"the kitchen"_s};
    // An ambient text is already waiting, so a row that expects an empty one shows that applying
    // the scene cleared it.
    state.pendingAmbient = u"wind"_s;
    state.vars.insert(u"gold"_s, StoryAuthorVariable{StoryAuthorVariable::Kind::stat, JSONValue(10), u"Gold"_s, {}});
    state.vars.insert(u"lit"_s, StoryAuthorVariable{StoryAuthorVariable::Kind::flag, JSONValue(false), u"Lit"_s, {}});
    // Two spellings of the same lamp and a longer name that begins with it. Removing a lamp should
    // take both spellings and leave the oil, which tells a whole-name match that ignores case from
    // a prefix match or an exact one.
    state.inventory = {{u"Lamp"_s, u"brass"_s}, {u"lamp oil"_s, QString()}, {u"LAMP"_s, QString()}};
    state.special = jv("{'label':'Blink','maxUses':3}");
    return state;
}

// Takes the state by value, so the caller's state stays as it was. The default scene number 4
// shows up in expected results, as sceneCount 4 and in the id canon-4-1; changing it breaks those
// rows.
StoryMechanicsState applied(StoryMechanicsState state, const StoryScene &scene, std::int64_t number = 4)
{
    applyScene(scene, number, state, sceneFields);
    return state;
}

// A scene made of pieces the narrator writes, whole or broken, drawn from `random`.
StoryScene generatedScene(QRandomGenerator &random)
{
    // bounded(n) gives 0 to n - 1, so the index fits as long as the list has at least one entry.
    // Each call uses up one draw from the shared generator.
    const auto pick = [&random](const QList<const char *> &options) {
        return jv(options.at(random.bounded(int(options.size()))));
    };
    // Well-formed values stand beside wrong types, blanks and missing fields, such as a period of
    // 5 or a cast list that is an object. The thirteen names p1 to p13 outnumber the twelve places
    // that are kept, so a long run can push old places out.
    const QList<std::pair<QString, QList<const char *>>> pieces = {
        {u"period"_s, {"'night'", "'Night'", "5"}},
        {u"timeOfDay"_s, {"'dawn'", "'after-dark'", "'nightfall'", "' '", "null"}},
        {u"setting"_s, {"'A barn'", "'  '", "[]"}},
        {u"locationName"_s,
         {"'the barn'", "'Barn'", "'the mill'", "'p1'", "'p2'", "'p3'", "'p4'", "'p5'", "'p6'", "'p7'", "'p8'", "'p9'",
          "'p10'", "'p11'", "'p12'", "'p13'"}},
        {u"characters"_s,
         {"[{'name':'Mara','hair':'red','ref':'r'}]", "[{'name':'Nell','present':false}]", "[]",
          "[{'name':'Ona','pose':'x'},{'name':'mara','wearing':'coat'}]", "{}"}},
        {u"canonicalChanges"_s, {"[{'name':'Mara','hair':'black'}]", "[{'name':'Nell','age':40}]", "7"}},
        {u"you"_s, {"{'wearing':null}", "{'wearing':'mail','pose':'kneeling'}", "[]"}},
        {u"inventoryChanges"_s,
         {"[{'item':'rope'},{'item':' Lamp ','op':'remove'}]",
          "[{'item':'k1'},{'item':'k2'},{'item':'k3'},"
          "{'item':'k4'},{'item':'k5'},{'item':'k6'},{'item':'k7'},{'item':'k8'}]",
          "[{'op':'add'}]"}},
        {u"specialChanges"_s, {"[{'op':'set','label':' Leap ','uses':2}]", "[{'op':'remove'}]", "[{'op':'set'}]"}},
        {u"mechanicsVersion"_s, {"2", "'2'", "1"}},
        {u"relationshipChanges"_s,
         {"[{'character':'Mara','op':'add','value':15}]", "[{'character':'Nell','value':80,'major':true}]",
          "[{'character':'Ona','value':'x'}]",
          "[{'character':'R1','value':1},{'character':'R2','value':1},"
          "{'character':'R3','value':1},{'character':'R4','value':1},{'character':'R5','value':1},"
          "{'character':'R6','value':1},{'character':'R7','value':1},{'character':'R8','value':1},"
          "{'character':'R9','value':1},{'character':'R10','value':1}]"}},
        {u"meterChanges"_s,
         {"[{'character':'Mara','axis':'will','value':10}]",
          "[{'character':'you','axisRaw':'stamina','op':'add',"
          "'value':30}]",
          "[{'character':'Nell','axis':'trust','op':'clear'}]"}},
        {u"guardChanges"_s,
         {"[{'character':'Mara','scope':'the mill','op':'set','value':70}]",
          "[{'character':'Mara','scope':'g1',"
          "'op':'set','value':1},{'character':'Mara','scope':'g2','op':'set','value':1},{'character':'Mara',"
          "'scope':'g3','op':'set','value':1},{'character':'Mara','scope':'g4','op':'set','value':1},"
          "{'character':'Mara','scope':'g5','op':'set','value':1},{'character':'Mara','scope':'g6','op':'set',"
          "'value':1}]"}},
        {u"playerRelationshipChanges"_s, {"[{'character':'Mara','axis':'bond','op':'add','value':5}]"}},
        {u"narvex.characterEdits.v1"_s,
         {"{'version':1,'edits':[{'sourceName':'Mara','set':{'hair':'grey'}}]}",
          "{'version':1,'edits':[{'sourceName':'Ada','clear':['look']}]}"}},
        {u"canonChanges"_s, {"[{'kind':'fact','text':'A fact'}]", "[{'id':'canon-1-1','status':'resolved'}]"}},
        {u"continuitySummary"_s, {"'Things happened.'"}},
        {u"encounter"_s, {"{'id':'wolves','guidance':'Howling.'}", "{'id':''}"}},
    };
    StoryScene scene;
    // A list of pairs keeps its order, so a given seed draws the same scenes on every run. Adding,
    // removing or moving a piece changes the scenes that follow, and a failing scene number then
    // means a different scene.
    for (const auto &[key, options] : pieces) {
        // Each key is included with a chance of one in three, so scenes mix a few pieces and some
        // keys are absent. The value is drawn only for a key that is included.
        if (random.bounded(3) == 0)
            scene.extensions.insert(key, pick(options));
    }
    // About half the scenes also change a variable. The name gold is a known stat at the start,
    // while score does not exist until a change creates it, so both paths are taken.
    if (random.bounded(2) == 0) {
        StoryStateChange change;
        change.name = random.bounded(2) ? u"gold"_s : u"score"_s;
        change.op = random.bounded(2) ? u"add"_s : u"set"_s;
        change.value = pick({"5", "'5'", "true", "null"});
        scene.stateChanges.append(change);
    }
    return scene;
}

// Checks the size limits that must hold after any scene. A failing QVERIFY returns from this
// helper only, not from the test that called it, so the caller has to ask whether the test has
// failed before going on.
void checkLimits(const StoryMechanicsState &state)
{
    QVERIFY(state.relationships.size() <= 16 || state.relationshipOrder.size() == state.relationships.size());
    QVERIFY(state.inventory.size() <= inventoryLimit);
    QVERIFY(state.places.size() <= describedPlaceLimit);
    // The topic limit holds for each character separately, not for all the topics together.
    for (const auto &topics : state.guardScopes)
        QVERIFY(topics.size() <= guardTopicCount);
}

} // namespace

// The class is declared in a .cpp file, so its moc output has to be included at the end of that
// file. Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for
// the slot of the same name.
class tst_StorySceneApplication : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The start state says afternoon, so that is also the expected value where neither field holds
    // a word that counts: the old period is kept.
    void periods_data()
    {
        QTest::addColumn<JSONValue>("period");
        QTest::addColumn<JSONValue>("timeOfDay");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, const char *period, const char *timeOfDay, const char *expected) {
            QTest::newRow(name) << jv(period) << jv(timeOfDay) << QString::fromUtf8(expected);
        };
        // A valid period word wins over timeOfDay: evening is kept although dawn alone would give
        // morning.
        row("a period word", "'evening'", "'dawn'", "evening");
        // The period must match in lower case, so 'Night' is passed over and timeOfDay decides.
        // There case is ignored and the hyphen ends a word, so 'Late-night' contains night.
        row("'Night' is no period word", "'Night'", "'Late-night snack'", "night");
        row("Dawn", "null", "'Dawn'", "morning");
        // Words are matched whole: nightfall starts with night but is a different word.
        row("nightfall matches nothing", "null", "'nightfall'", "afternoon");
        row("after dark", "null", "'well after dark'", "evening");
        row("after-dark", "null", "'AFTER-DARK'", "evening");
        row("noon", "null", "'around noon.'", "afternoon");
        // Morning comes first in the text, yet night wins. The order in which the words are tried
        // decides, not their position.
        row("night before morning", "null", "'the morning after the night'", "night");
        // The doubled backslashes leave the escapes for the JSON parser, which turns the text into
        // 'déjàdawn'. If only ASCII letters counted as part of a word, the accented letter would
        // end one and dawn would match.
        row("a letter with an accent is part of the word", "null", "'d\\u00e9j\\u00e0dawn'", "afternoon");
        row("a digit is part of the word", "null", "'2dawn'", "afternoon");
        row("not a text", "5", "7", "afternoon");
    }
    void periods()
    {
        QFETCH(JSONValue, period);
        QFETCH(JSONValue, timeOfDay);
        QFETCH(QString, expected);
        StoryScene scene;
        scene.extensions.insert(u"period"_s, period);
        scene.extensions.insert(u"timeOfDay"_s, timeOfDay);
        const StoryMechanicsState state = applied(worldState(), scene);
        QCOMPARE(state.period, expected);
        // Any text replaces timeOfDay, trimmed, even when the period came from the other field or
        // no word matched. Anything that is not text leaves the start value.
        QCOMPARE(state.timeOfDay, timeOfDay.stringValue() ? timeOfDay.stringValue()->trimmed() : u"late afternoon"_s);
    }

    // Everything but the steps each row names is checked by the row itself.
    void scenes_data()
    {
        QTest::addColumn<JSONValue>("scene");
        QTest::addColumn<StateChange>("before");
        QTest::addColumn<StateCheck>("check");
        // The step that alters the start state comes last and does nothing by default, so only
        // rows that need a different start have to pass one.
        const auto row = [](
                             const char *name, const char *scene, StateCheck check,
                             StateChange before = [](StoryMechanicsState &) {}) {
            QTest::newRow(name) << jv(scene) << before << check;
        };
        // Compares the whole state, so it pins down what a scene does by merely happening. Mara
        // leaves the stage but keeps her pose and inFrame, the protagonist loses pose and
        // expression but keeps the cloak, and the waiting ambient text goes. The unknown score
        // becomes a stat because its value is a number, with its own name as description.
        row("empty extensions", "{'stateChanges':[{'name':'score','value':5}]}", [](const StoryMechanicsState &state) {
            StoryMechanicsState expected = worldState();
            expected.characters[u"Mara"_s].insert(u"present"_s, JSONValue(false));
            expected.you = jobject("{'wearing':'cloak','pose':'','expression':''}");
            expected.vars.insert(u"score"_s,
                                 StoryAuthorVariable{StoryAuthorVariable::Kind::stat, JSONValue(5), u"score"_s, {}});
            expected.pendingAmbient.clear();
            expected.sceneCount = 4;
            QVERIFY(state == expected);
        });
        row("a new place with a setting", "{'extensions':{'locationName':' The Barn ','setting':' Hay. '}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.locationName, u"The Barn"_s);
                QCOMPARE(state.setting, u"Hay."_s);
                QCOMPARE(state.placeOrder, (QStringList{u"the mill"_s, u"the kitchen"_s, u"The Barn"_s}));
                QCOMPARE(state.places.value(u"The Barn"_s), u"Hay."_s);
            });
        // 'Kitchen' finds 'the kitchen', so neither case nor the leading article matters. The name
        // already stored is used, not the spelling in the scene; otherwise one place would collect
        // several entries.
        row("a known place restores its description", "{'extensions':{'locationName':'Kitchen'}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.locationName, u"the kitchen"_s);
                QCOMPARE(state.setting, u"A warm kitchen."_s);
            });
        // The old setting must go, or the barn would be described as a cold mill. With nothing to
        // store, the barn gets no entry among the described places either.
        row("an unknown place without a setting empties it", "{'extensions':{'locationName':'the barn'}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.locationName, u"the barn"_s);
                QCOMPARE(state.setting, QString());
                QVERIFY(!state.places.contains(u"the barn"_s));
            });
        // 'the old mill' counts as the place the story is already in, so the stored name stays and
        // the blank setting does not wipe the description.
        row("the same place keeps the setting", "{'extensions':{'locationName':'the old mill','setting':''}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.locationName, u"the mill"_s);
                QCOMPARE(state.setting, u"A cold mill."_s);
            });
        // Brings the two places of the start state up to the limit of 12, so one more has to push
        // something out.
        const auto tenMorePlaces = [](StoryMechanicsState &state) {
            for (int i = 1; i <= 10; ++i) {
                state.places.insert(u"place %1"_s.arg(i), u"d"_s);
                state.placeOrder.append(u"place %1"_s.arg(i));
            }
        };
        row(
            "the 13th place forgets the oldest", "{'extensions':{'locationName':'the barn','setting':'Hay.'}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.places.size(), 12);
                QVERIFY(!state.places.contains(u"the mill"_s));
                QCOMPARE(state.placeOrder.first(), u"the kitchen"_s);
            },
            tenMorePlaces);
        // The start holds 13 places, with the lake as the current one. The scene moves to the
        // mill, which is first in line to be forgotten. It leaves the order list but keeps its
        // description because the story is there now, and the kitchen is dropped instead, which
        // brings the count to 12.
        row(
            "the oldest place is the current one", "{'extensions':{'locationName':'the mill','setting':'Frost.'}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.places.size(), 12);
                QCOMPARE(state.places.value(u"the mill"_s), u"Frost."_s);
                QVERIFY(!state.places.contains(u"the kitchen"_s));
                QVERIFY(!state.placeOrder.contains(u"the mill"_s));
            },
            [tenMorePlaces](StoryMechanicsState &state) {
                tenMorePlaces(state);
                state.places.insert(u"the lake"_s, u"d"_s);
                state.placeOrder.append(u"the lake"_s);
                state.locationName = u"the lake"_s;
            });
        // A null inside the object is a deliberate value: it empties the clothing, and the
        // separate protagonistWearing must not fill it again.
        row("wearing null empties the clothing", "{'extensions':{'you':{'wearing':null},'protagonistWearing':'mail'}}",
            [](const StoryMechanicsState &state) { QCOMPARE(state.you.value(u"wearing"_s), JSONValue(QString())); });
        // Blank text, unlike null, counts as saying nothing, so the cloak stays.
        row("a blank wearing keeps the clothing", "{'extensions':{'you':{'wearing':'  '}}}",
            [](const StoryMechanicsState &state) { QCOMPARE(state.you.value(u"wearing"_s), JSONValue(u"cloak"_s)); });
        // A field inside the object wins over its separate key, so pose is not 'x'. The pose from
        // the object keeps its spaces, while the values taken from the separate keys are trimmed.
        row("protagonist fields outside the object",
            "{'extensions':{'you':{'pose':' kneeling '},'protagonistWearing':' mail ','protagonistPose':'x',"
            "'protagonistExpression':' grim '}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(JSONValue(state.you), jv("{'wearing':'mail','pose':' kneeling ','expression':' grim '}"));
            });
        row("' Lamp ' removes every lamp", "{'extensions':{'inventoryChanges':[{'item':' Lamp ','op':'remove'}]}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.inventory, (QList<StoryInventoryItem>{{u"lamp oil"_s, QString()}}));
            });
        // The carried lamp keeps its description 'brass', and entries without a usable name are
        // skipped. The op is compared exactly, so 'Remove' with a capital is not a removal and the
        // rope is added; its description of 5 is not text and becomes empty.
        row("adding 'lamp' while carrying 'Lamp' changes nothing",
            "{'extensions':{'inventoryChanges':[{'item':'lamp','desc':'new'},{'item':''},{'item':'  '},"
            "{'item':'rope','op':'Remove','desc':5},{}]}}",
            [](const StoryMechanicsState &state) {
                QList<StoryInventoryItem> expected = worldState().inventory;
                expected.append({u"rope"_s, QString()});
                QCOMPARE(state.inventory, expected);
            });
        // Three carried items and 18 new ones make 21. The oldest, 'Lamp', is dropped from the
        // front, so the list begins with lamp oil.
        row("21 items are cut to the last 20",
            "{'extensions':{'inventoryChanges':[{'item':'i1'},{'item':'i2'},{'item':'i3'},{'item':'i4'},"
            "{'item':'i5'},{'item':'i6'},{'item':'i7'},{'item':'i8'},{'item':'i9'},{'item':'i10'},{'item':'i11'},"
            "{'item':'i12'},{'item':'i13'},{'item':'i14'},{'item':'i15'},{'item':'i16'},{'item':'i17'},"
            "{'item':'i18'}]}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.inventory.size(), 20);
                QCOMPARE(state.inventory.first().item, u"lamp oil"_s);
                QCOMPARE(state.inventory.last().item, u"i18"_s);
            });
        // Text is converted to the variable's kind: gold goes from 10 to 15 with '5', while the
        // flag lit becomes true, since adding to a flag just sets it. A new stat counts up from 0.
        // A new variable given 'no' becomes a false flag, and its name keeps its spaces. The name
        // prototype is refused.
        row("variables",
            "{'stateChanges':[{'name':'gold','op':'add','value':'5'},{'name':'lit','op':'add','value':'5'},"
            "{'name':'fresh','op':'add','value':5},{'name':' flag ','value':'no'},{'name':'typed','type':'stat',"
            "'value':'3'},{'name':'prototype','value':1}]}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.vars.value(u"gold"_s).value, JSONValue(15));
                QCOMPARE(state.vars.value(u"gold"_s).desc, u"Gold"_s);
                QCOMPARE(state.vars.value(u"lit"_s).value, JSONValue(true));
                const StoryAuthorVariable fresh = state.vars.value(u"fresh"_s);
                QCOMPARE(fresh.type, StoryAuthorVariable::Kind::stat);
                QCOMPARE(fresh.value, JSONValue(5));
                QCOMPARE(fresh.desc, u"fresh"_s);
                QCOMPARE(state.vars.value(u" flag "_s).type, StoryAuthorVariable::Kind::flag);
                QCOMPARE(state.vars.value(u" flag "_s).value, JSONValue(false));
                QCOMPARE(state.vars.value(u"typed"_s).value, JSONValue(3));
                QVERIFY(!state.vars.contains(u"prototype"_s));
            });
        // Twice 1e308 is beyond the largest double and would become infinity, so the second change
        // is dropped and the first result stays.
        row("a stat that would overflow keeps its value",
            "{'stateChanges':[{'name':'gold','value':1e308},{'name':'gold','op':'add','value':1e308}]}",
            [](const StoryMechanicsState &state) { QCOMPARE(state.vars.value(u"gold"_s).value, JSONValue(1e308)); });
        // None of the three entries counts: the first has no label, the second writes its op in
        // capitals, and the third has no op.
        row("Special set without a label is ignored",
            "{'extensions':{'specialChanges':[{'op':'set','desc':'x'},{'op':'SET','label':'Y'},{'label':'Z'}]}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.special, std::optional(jv("{'label':'Blink','maxUses':3}")));
            });
        // Fields the change leaves out stay, such as maxUses, except desc: when it is missing it
        // is emptied, so the old text does not end up describing the new ability.
        row("Special set merges, trims the label, empties desc",
            "{'extensions':{'specialChanges':[{'op':'set','label':'  Leap ','cooldownTurns':2}]}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.special, std::optional(jv("{'label':'Leap','maxUses':3,'cooldownTurns':2,'desc':''}")));
            });
        // After the removal there is nothing to merge with, so maxUses is gone. A desc that is
        // given as null stays null; only a missing one becomes empty text.
        row("Special removed, then set anew",
            "{'extensions':{'specialChanges':[{'op':'remove'},{'op':'set','label':'Leap','desc':null}]}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.special, std::optional(jv("{'label':'Leap','desc':null}")));
            });
        row("Special removed", "{'extensions':{'specialChanges':[{'op':'remove'}]}}",
            [](const StoryMechanicsState &state) { QVERIFY(!state.special); });
        // The same two changes give 34 here and 38 in the mechanicsVersion 2 row. The version must
        // be the number 2, and the text '2' does not switch the newer rules on.
        row("mechanicsVersion as text is version 1",
            "{'extensions':{'mechanicsVersion':'2','relationshipChanges':[{'character':'Mara','op':'add','value':5},"
            "{'character':'Mara','op':'add','value':5}]}}",
            [](const StoryMechanicsState &state) { QCOMPARE(state.relationships.value(u"Mara"_s), 34.0); });
        row("mechanicsVersion 2",
            "{'extensions':{'mechanicsVersion':2,'relationshipChanges':[{'character':'Mara','op':'add','value':5},"
            "{'character':'Mara','op':'add','value':5}]}}",
            [](const StoryMechanicsState &state) { QCOMPARE(state.relationships.value(u"Mara"_s), 38.0); });
        // The count for wolves goes from 1 to 2. Without guidance the ambient text left from
        // before is still cleared, so 'wind' does not return.
        row(
            "an encounter without guidance", "{'extensions':{'encounter':{'id':'wolves'}}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.encounterLog, (QMap<QString, std::int64_t>{{u"wolves"_s, 2}}));
                QCOMPARE(state.pendingAmbient, QString());
            },
            [](StoryMechanicsState &state) { state.encounterLog.insert(u"wolves"_s, 1); });
        // A single space is not an empty id: it is counted under that key, untrimmed, and its
        // guidance is used.
        row("an encounter with guidance", "{'extensions':{'encounter':{'id':' ','guidance':'Howling.'}}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.encounterLog, (QMap<QString, std::int64_t>{{u" "_s, 1}}));
                QCOMPARE(state.pendingAmbient, u"Howling."_s);
            });
        // An empty id discards the whole encounter, so its guidance is not used either.
        row("an encounter without an id", "{'extensions':{'encounter':{'id':'','guidance':'Howling.'}}}",
            [](const StoryMechanicsState &state) {
                QVERIFY(state.encounterLog.isEmpty());
                QCOMPARE(state.pendingAmbient, QString());
            });
        // Black wins over red, so canonical changes are applied after the cast list has added
        // Nell. The changed hair also empties her ref and marks her portrait invalid. Mara is not
        // in the list and leaves the stage.
        row("canonical changes follow the scene's cast",
            "{'extensions':{'characters':[{'name':'Nell','hair':'red','ref':'r1'}],"
            "'canonicalChanges':[{'name':'Nell','hair':'black'}]}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.characters.value(u"Nell"_s).value(u"hair"_s), JSONValue(u"black"_s));
                QCOMPARE(state.characters.value(u"Nell"_s).value(u"ref"_s), JSONValue(QString()));
                QVERIFY(state.invalidatedPortraits.contains(u"Nell"_s));
                QCOMPARE(state.characters.value(u"Mara"_s).value(u"present"_s), JSONValue(false));
            });
        // Several kinds of change reach Mara through one scene without getting in each other's
        // way. The canon id is built from scene number 4 and the change's position 1. The summary
        // adds no second entry while canonChanges is present.
        row("standing, Guard, edits and canon in one scene",
            "{'extensions':{'playerRelationshipChanges':[{'character':'Mara','axis':'bond','op':'set','value':20}],"
            "'guardChanges':[{'character':'Mara','scope':'the mill','op':'set','value':70}],"
            "'narvex.characterEdits.v1':{'version':1,'edits':[{'sourceName':'Mara','set':{'role':'miller'}}]},"
            "'canonChanges':[{'kind':'fact','text':'Mara owns the mill','subjects':['Mara']}],"
            "'continuitySummary':'ignored'}}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.playerRelationships.value(u"Mara"_s).value(u"bond"_s), 20.0);
                QCOMPARE(state.guardScopes.value(u"Mara"_s).value(u"the mill"_s), 70.0);
                QCOMPARE(state.characters.value(u"Mara"_s).value(u"role"_s), JSONValue(u"miller"_s));
                QCOMPARE(state.bible.size(), 1);
                QCOMPARE(state.bible.first().id, u"canon-4-1"_s);
            });
    }
    void scenes()
    {
        QFETCH(JSONValue, scene);
        QFETCH(StateChange, before);
        QFETCH(StateCheck, check);
        StoryMechanicsState state = worldState();
        // The step alters this row's own fresh state, so rows cannot affect one another.
        before(state);
        check(applied(state, sceneOf(scene)));
    }

    // A setup with 20 described characters holds 20 relationships; the next scene keeps 16,
    // dropping the oldest who are not on stage.
    void pruningAtEveryScene()
    {
        StoryDocument story = setupStory();
        // Numbers are padded to two digits, giving C01 to C20. The byte array behind constData is
        // a temporary that lives until the end of the whole statement, so the pointer stays valid
        // during the call.
        for (int i = 1; i <= 20; ++i)
            story.authorCast.append(
                castMember(QByteArray("{'name':'C" + QByteArray::number(i).rightJustified(2, '0') + "','look':'tall'}")
                               .constData()));
        StoryMechanicsState state = seedFromSetup(story, {}, {});
        // Seeding does not prune. The limit of 16 takes effect only when a scene is applied.
        QCOMPARE(state.relationships.size(), 20);
        StoryScene scene;
        scene.extensions.insert(u"characters"_s, jv("[{'name':'C02'}]"));
        applyScene(scene, 1, state, sceneFields);
        QCOMPARE(state.relationships.size(), 16);
        // Four must go to get from 20 to 16. C02 is on stage and is passed over, so the next in
        // age, C05, goes in its stead.
        for (const QString &gone : {u"C01"_s, u"C03"_s, u"C04"_s, u"C05"_s})
            QVERIFY2(!state.relationships.contains(gone), qPrintable(gone));
        QCOMPARE(state.relationshipOrder.first(), u"C02"_s);
    }

    // The same state and scene always give the same state; nothing outside them is read.
    void deterministic()
    {
        // A fixed seed makes a failure repeatable: the reported scene number leads to the same
        // scene on the next run.
        QRandomGenerator random(78);
        StoryMechanicsState first = worldState();
        StoryMechanicsState second = worldState();
        // Both states carry on from scene to scene, so later scenes meet full lists and earlier
        // changes, not just the start state.
        for (int number = 1; number <= 400; ++number) {
            const StoryScene scene = generatedScene(random);
            applyScene(scene, number, first, sceneFields);
            applyScene(scene, number, second, sceneFields);
            QVERIFY2(first == second, qPrintable(u"scene %1"_s.arg(number)));
            checkLimits(first);
            // A failed check inside checkLimits only left that helper. Without this the loop would
            // go on and report the same broken state again and again.
            if (QTest::currentTestFailed())
                return;
        }
        // A different history gives a different state, so the comparison above can fail.
        StoryMechanicsState third = worldState();
        applyScene(generatedScene(random), 1, third, sceneFields);
        QVERIFY(!(third == first));
    }
};

// Runs the tests with a core application and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(tst_StorySceneApplication)
#include "tst_StorySceneApplication.moc"
