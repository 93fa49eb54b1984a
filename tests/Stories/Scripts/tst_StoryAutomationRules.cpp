// The story automation's rules, run through the host with the modules the program ships: short
// stories played scene by scene, each run's state handed to the next, with the random numbers
// each row gives.
#include "StoryAutomationSession.h"
#include "../StoryFixtures.h"
#include "StoryContracts.h"
#include "StubContractModules.h"
#include "TestPaths.h"

#include <QFile>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

JSONValue memberOf(const JSONValue &value, const QString &key)
{
    return value.objectValue() ? value.objectValue()->value(key) : JSONValue();
}

JSONValue::Object asObject(const JSONValue &value)
{
    return value.objectValue() ? *value.objectValue() : JSONValue::Object();
}

QByteArray sortedText(const JSONValue &value)
{
    return json::encode(value, json::compactSortedForm);
}

// The input of a scene's run at the JSON level, and what the last run handed on.
class AutomationPlay {
public:
    AutomationPlay(const JSONValue &facts, StoryAutomationSession &session)
        : m_session(session)
    {
        m_input = asObject(parsed(j("{'defaults':{'trust':20},'protagonist':'You','random':[],'replay':false,"
                                    "'triggerOrder':[],'triggerRolls':[],'state':{'vars':{},'relationships':{},"
                                    "'meters':{},'characterAliases':{},'sceneCount':0,'encounterLog':{},"
                                    "'triggers':{},'threads':[],'world':{'locationName':'','timeOfDay':'',"
                                    "'period':'','inventory':[],'characters':{}}}}")));
        m_input.insert(u"facts"_s, facts);
    }

    // One scene: `step` gives the scene, what the narrator's scene changed in the state (as
    // scene application left it) and the numbers; the output's state goes to the next run.
    JSONValue play(const JSONValue::Object &step)
    {
        JSONValue::Object state = asObject(m_input.value(u"state"_s));
        state.insert(u"sceneCount"_s,
                     JSONValue(step.contains(u"sceneCount"_s)
                                   ? step.value(u"sceneCount"_s)
                                   : JSONValue(*memberOf(JSONValue(state), u"sceneCount"_s).numberValue() + 1)));
        JSONValue::Object vars = asObject(state.value(u"vars"_s));
        const JSONValue::Object setVars = asObject(step.value(u"vars"_s));
        for (auto it = setVars.cbegin(); it != setVars.cend(); ++it) {
            const bool number = it.value().numberValue().has_value();
            vars.insert(it.key(), parsed(QByteArray(R"({"type":")") + (number ? "stat" : "flag")
                                         + R"(","desc":"","value":)" + sortedText(it.value()) + "}"));
        }
        state.insert(u"vars"_s, JSONValue(vars));
        for (const QString &key : {u"relationships"_s, u"meters"_s, u"characterAliases"_s}) {
            if (step.contains(key))
                state.insert(key, step.value(key));
        }
        if (step.contains(u"world"_s)) {
            JSONValue::Object world = asObject(state.value(u"world"_s));
            const JSONValue::Object changes = asObject(step.value(u"world"_s));
            for (auto it = changes.cbegin(); it != changes.cend(); ++it)
                world.insert(it.key(), it.value());
            state.insert(u"world"_s, JSONValue(world));
        }
        m_input.insert(u"state"_s, JSONValue(state));
        m_input.insert(u"scene"_s, step.value(u"scene"_s, parsed(j("{'narration':'The tide turns.'}"))));
        m_input.insert(u"triggerRolls"_s, step.value(u"triggerRolls"_s, JSONValue(JSONValue::Array())));
        m_input.insert(u"random"_s, step.value(u"random"_s, JSONValue(JSONValue::Array())));
        m_input.insert(u"replay"_s, step.value(u"replay"_s, JSONValue(false)));
        for (const QString &key : {u"choice"_s, u"choiceRoll"_s, u"action"_s})
            m_input.remove(key);
        if (step.contains(u"choice"_s)) {
            m_input.insert(u"choice"_s, step.value(u"choice"_s));
            m_input.insert(u"action"_s, memberOf(step.value(u"choice"_s), u"text"_s));
            m_input.insert(u"choiceRoll"_s, step.value(u"choiceRoll"_s));
        }

        const JSONValue output = parsed(m_session.run(sortedText(JSONValue(m_input))));
        state.insert(u"triggers"_s, memberOf(output, u"triggers"_s));
        state.insert(u"threads"_s, memberOf(output, u"threads"_s));
        state.insert(u"vars"_s, memberOf(output, u"vars"_s));
        state.insert(u"encounterLog"_s, memberOf(output, u"encounterLog"_s));
        m_input.insert(u"state"_s, JSONValue(state));
        m_input.insert(u"triggerOrder"_s, memberOf(output, u"triggerOrder"_s));
        m_input.insert(u"plots"_s, memberOf(output, u"plots"_s));
        return output;
    }

    QByteArray inputText() const { return sortedText(JSONValue(m_input)); }

private:
    StoryAutomationSession &m_session;
    JSONValue::Object m_input;
};

// What a step expects: an output key's whole value; "var:<name>" a variable's value (null when
// there is none); "plot:<id>" the given fields of that point's lifecycle ("absent" for a field
// that must be missing); "firedIDs" the ids in "fired".
QString mismatch(const JSONValue &output, const JSONValue::Object &expected)
{
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QString &key = it.key();
        JSONValue actual;
        JSONValue wanted = it.value();
        if (key.startsWith(u"var:"_s)) {
            actual = memberOf(memberOf(memberOf(output, u"vars"_s), key.mid(4)), u"value"_s);
        } else if (key.startsWith(u"plot:"_s)) {
            JSONValue::Object point;
            for (const JSONValue &candidate : *memberOf(output, u"plots"_s).arrayValue()) {
                if (memberOf(candidate, u"id"_s) == JSONValue(key.mid(5)))
                    point = asObject(candidate);
            }
            JSONValue::Object fields;
            const JSONValue::Object wantedFields = asObject(wanted);
            for (auto field = wantedFields.cbegin(); field != wantedFields.cend(); ++field)
                fields.insert(field.key(), point.value(field.key(), JSONValue(u"absent"_s)));
            actual = JSONValue(fields);
        } else if (key == u"firedIDs"_s) {
            JSONValue::Array ids;
            for (const JSONValue &entry : *memberOf(output, u"fired"_s).arrayValue())
                ids.append(memberOf(entry, u"id"_s));
            actual = JSONValue(ids);
        } else {
            if (!output.objectValue()->contains(key))
                return key + u" is missing"_s;
            actual = memberOf(output, key);
        }
        if (actual != wanted)
            return key + u": "_s + QString::fromUtf8(sortedText(actual)) + u" instead of "_s
                   + QString::fromUtf8(sortedText(wanted));
    }
    return {};
}

const QByteArray rolls8 = "[0.9,0.9,0.9,0.9,0.9,0.9,0.9,0.9]";

QByteArray jb(const QByteArray &text)
{
    return j(text.constData());
}

} // namespace

class tst_StoryAutomationRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row: {"facts": …, "steps": [{…, "expect": {…}}]}; a step is one scene.
    void rules_data()
    {
        QTest::addColumn<QByteArray>("story");

        // Plot points.
        QTest::newRow("a point opens at its scene and keeps a thread while open")
            << j("{'facts':{'plotPoints':[{'id':'storm','beat':'A storm breaks','at':3}]},'steps':["
                 "{'expect':{'plot:storm':{'opened':false,'openedAt':'absent'},'threadChanges':[]}},{},"
                 "{'expect':{'plot:storm':{'opened':true,'openedAt':3,'fired':false,'resolved':false},'threadChanges':"
                 "[{'op':'open','id':'thr_plot_storm','title':'A storm breaks','plotPointId':'storm'}],"
                 "'pendingDirection':''}}]}");
        QTest::newRow("a hit fires a point without a condition; other hits are dropped") << j(
            "{'facts':{'plotPoints':[{'id':'door','beat':'The door opens','at':1}]},'steps':["
            "{'scene':{'narration':'.','plotPointsHit':['door','nowhere']},'expect':{'hits':['door'],"
            "'resolved':['door'],'fired':[{'id':'door','label':'The door opens','plot':true,'kind':'plot'}],"
            "'plot:door':{'fired':true,'resolved':true,'resolvedAt':1},'threadChanges':[]}},"
            "{'scene':{'narration':'.','plotPointsHit':['door']},'expect':{'hits':[],'resolved':[],'fired':[]}}]}");
        QTest::newRow("a hit before the minimum opens the point early but does not fire it")
            << j("{'facts':{'plotPoints':[{'id':'map','beat':'A map','at':5,'minScenesOpen':1}]},'steps':["
                 "{'scene':{'narration':'.','plotPointsHit':['map']},'expect':{'hits':['map'],'resolved':[],"
                 "'plot:map':{'opened':true,'openedAt':1,'fired':false}}},"
                 "{'scene':{'narration':'.','plotPointsHit':['map']},'expect':{'hits':['map'],'resolved':['map']}}]}");
        QTest::newRow("a condition fires the point once it holds and the minimum has passed")
            << j("{'facts':{'plotPoints':[{'id':'vault','beat':'The vault','at':1,'minScenesOpen':2,"
                 "'resolvesWhen':{'kind':'var','name':'gold','op':'>=','value':3}}]},'steps':["
                 "{'vars':{'gold':5},'expect':{'resolved':[],'plot:vault':{'opened':true,'fired':false}}},"
                 "{'expect':{'resolved':[]}},"
                 "{'expect':{'resolved':['vault'],'hits':[],'plot:vault':{'fired':true,'resolvedAt':3}}}]}");
        QTest::newRow("a condition that does not hold keeps the point open")
            << j("{'facts':{'plotPoints':[{'id':'vault','beat':'The vault','resolvesWhen':{'kind':'meter','name':"
                 "'Mara','axis':'trust','op':'>','value':50}}]},'steps':["
                 "{'scene':{'narration':'.','plotPointsHit':['vault']},'meters':{'mara':{'trust':50}},"
                 "'expect':{'resolved':[],'plot:vault':{'opened':true,'fired':false}}},"
                 "{'meters':{'mara':{'trust':51}},'expect':{'resolved':['vault']}}]}");
        QTest::newRow("a point expires after its scenes and then ignores hits")
            << j("{'facts':{'plotPoints':[{'id':'ship','beat':'The ship sails','at':2,'expiresAfter':2}]},'steps':["
                 "{},{'expect':{'plot:ship':{'opened':true,'deadlineAtOpen':4}}},{'expect':{'resolved':[]}},"
                 "{'expect':{'resolved':['ship'],'fired':[],'plot:ship':{'fired':false,'resolved':true,'resolvedAt':4},"
                 "'threadChanges':[{'op':'resolve','id':'thr_plot_ship','note':'expired'}]}},"
                 "{'scene':{'narration':'.','plotPointsHit':['ship']},'expect':{'hits':[],'resolved':[]}}]}");
        QTest::newRow("a forced point fires on its own, directs the narrator and grants")
            << j("{'facts':{'endingMode':'sandbox','plotPoints':[{'id':'siege','beat':'The siege "
                 "begins','at':2,'strength':'forced',"
                 "'grants':[{'name':'gold','op':'add','value':5},{'name':'ach:cheat','value':true}]}]},'steps':["
                 "{'vars':{'gold':1},'expect':{'fired':[],'addedChanges':[]}},"
                 "{'expect':{'firedIDs':['siege'],'pendingDirection':'The siege begins','addedChanges':"
                 "[{'name':'gold','op':'add','value':5}],'var:gold':6,'var:ach:cheat':null}}]}");
        QTest::newRow("progress and after timing open where they say; an unsupported one never")
            << j("{'facts':{'targetScenes':10,'plotPoints':[{'id':'mid','beat':'Midway','at':0.5,'timing':'progress'},"
                 "{'id':'late','beat':'Late','timing':{'after':6}},{'id':'moved','beat':'Moved','at':4,'timing':"
                 "{'after':2}},{'id':'odd','beat':'Odd','at':1,'timing':'weekly'}]},'steps':["
                 "{'sceneCount':3,'expect':{'plot:mid':{'opened':false},'plot:moved':{'opened':false}}},"
                 "{'expect':{'plot:mid':{'opened':false},'plot:moved':{'opened':true,'openedAt':4}}},"
                 "{'expect':{'plot:mid':{'opened':true,'openedAt':5},'plot:late':{'opened':false},"
                 "'plot:odd':{'opened':false}}},"
                 "{'expect':{'plot:late':{'opened':true,'openedAt':6},'plot:odd':{'opened':false}}}]}");

        // Triggers.
        QTest::newRow("a chance trigger fires exactly when its roll is below prob")
            << j("{'facts':{},'steps':["
                 "{'scene':{'narration':'.','triggerChanges':[{'id':'knock','prob':0.5,'consequence':'A knock'}]},"
                 "'triggerRolls':[0.5,0,0,0,0,0,0,0],'expect':{'fired':[],'triggerOrder':['knock']}},"
                 "{'triggerRolls':[0.4999,0.9,0.9,0.9,0.9,0.9,0.9,0.9],'expect':{'fired':[{'id':'knock','consequence':"
                 "'A knock','oneShot':true}],'pendingDirection':'A knock','triggers':{},'triggerOrder':[]}}]}");
        QTest::newRow("each chance trigger takes its own roll; only eight are rolled") << j(
            "{'facts':{},'steps':[{'scene':{'narration':'.','triggerChanges':[{'id':'a','prob':1},{'id':'b','prob':"
            "0.3,'oneShot':false},{'id':'c','prob':1},{'id':'d','prob':1},{'id':'e','prob':1},{'id':'f','prob':1},"
            "{'id':'g','prob':1},{'id':'h','prob':1},{'id':'i','prob':1}]},"
            "'triggerRolls':[0.99,0.2,0.99,0.99,0.99,0.99,0.99,0.99],"
            "'expect':{'firedIDs':['a','b','c','d','e','f','g','h'],'triggerOrder':['b','i']}}]}");
        QTest::newRow("a chance grows with the scenes since it was armed")
            << j("{'facts':{},'steps':[{'scene':{'narration':'.','triggerChanges':[{'id':'wolf','prob':0.1,"
                 "'scalePerScene':0.2}]},'triggerRolls':[0.15],'expect':{'fired':[]}},"
                 "{'triggerRolls':[0.25],'expect':{'firedIDs':['wolf']}}]}");
        QTest::newRow("a threshold trigger fires when its meter crosses, again after it falls") << j(
            "{'facts':{},'steps':["
            "{'scene':{'narration':'.','triggerChanges':[{'id':'warm','type':'threshold','meter':{'character':"
            "'Mara','axis':'trust'},'op2':'>=','value':50,'oneShot':false,'label':'Mara warms'}]},"
            "'meters':{'mara':{'trust':40}},'expect':{'fired':[]}},"
            "{'meters':{'mara':{'trust':60}},'triggerRolls':[0],'expect':{'fired':[{'id':'warm','label':'Mara warms',"
            "'oneShot':false}],'pendingDirection':'Mara warms'}},"
            "{'meters':{'mara':{'trust':70}},'expect':{'fired':[]}},{'meters':{'mara':{'trust':30}},"
            "'expect':{'fired':[]}},{'meters':{'mara':{'trust':55}},'expect':{'firedIDs':['warm']}}]}");
        QTest::newRow("a threshold on a variable; disarming removes a trigger")
            << j("{'facts':{},'steps':[{'scene':{'narration':'.','triggerChanges':[{'id':'rich','type':'threshold',"
                 "'var':'gold','value':10},{'id':'owl','prob':0}]},'vars':{'gold':9},'expect':{'fired':[]}},"
                 "{'vars':{'gold':10},'scene':{'narration':'.','triggerChanges':[{'id':'owl','op':'disarm'}]},"
                 "'expect':{'firedIDs':['rich'],'triggers':{}}}]}");

        // Threads.
        QTest::newRow("threads open, advance and resolve; unknown and repeated changes drop") << j(
            "{'facts':{},'steps':["
            "{'scene':{'narration':'.','threadChanges':[{'op':'open','id':'thr_1','title':'The debt'},"
            "{'op':'advance','id':'thr_9'}]},'expect':{'threadChanges':[{'op':'open','id':'thr_1','title':"
            "'The debt'}],'threads':[{'id':'thr_1','status':'open','openedAt':1,'updatedAt':1,'title':'The debt'}]}},"
            "{'scene':{'narration':'.','threadChanges':[{'op':'open','id':'thr_1','title':'Again'},{'op':'resolve',"
            "'id':'thr_1','note':'Paid'}]},'expect':{'threadChanges':[{'op':'resolve','id':'thr_1','note':'Paid'}],"
            "'threads':[{'id':'thr_1','status':'resolved','openedAt':1,'updatedAt':2,'title':'The debt',"
            "'note':'Paid'}]}},"
            "{'scene':{'narration':'.','threadChanges':[{'op':'stall','id':'thr_1'}]},'expect':{'threadChanges':[]}}]"
            "}");

        // Encounters.
        QTest::newRow("an encounter needs its place and takes place from its roll") << j(
            "{'facts':{'encounters':[{'id':'gulls','guidance':'Gulls wheel overhead','consequence':'A gull steals',"
            "'when':{'location':'Harbor','period':['morning','evening']},'chance':0.5}]},'steps':["
            "{'world':{'locationName':'Tower','period':'morning'},'random':[0,0],'expect':{'encounter':null,"
            "'pendingAmbient':''}},"
            "{'world':{'locationName':' harbor'},'random':[0.5,0],'expect':{'encounter':null}},"
            "{'random':[0.49,0],'expect':{'encounter':{'id':'gulls','guidance':'Gulls wheel overhead','consequence':"
            "'A gull steals'},'pendingAmbient':'Gulls wheel overhead','pendingDirection':'A gull steals'}}]}");
        QTest::newRow("an encounter waits out its cooldown and stops at maxFires") << j(
            "{'facts':{'encounters':[{'id':'fog','guidance':'Fog','chance':1,'cooldown':1,'maxFires':2}]},'steps':["
            "{'random':[0,0],'expect':{'encounter':{'id':'fog','guidance':'Fog'}}},"
            "{'random':[0,0],'expect':{'encounter':null}},{'random':[0,0],'expect':{'encounter':{'id':'fog',"
            "'guidance':'Fog'}}},{'sceneCount':9,'random':[0,0],'expect':{'encounter':null}}]}");
        QTest::newRow("the last number picks among eligible encounters by weight") << j(
            "{'facts':{'encounters':[{'id':'a','guidance':'A','chance':1},{'id':'b','guidance':'B','chance':1,"
            "'weight':3},{'id':'c','guidance':'C','chance':1,'when':{'charPresent':'Mara'}}]},'steps':["
            "{'random':[0,0,0,0.2],'expect':{'encounter':{'id':'a','guidance':'A'}}},"
            "{'sceneCount':10,'random':[0,0,0,0.25],'expect':{'encounter':{'id':'b','guidance':'B'}}},"
            "{'sceneCount':20,'world':{'characters':{'mara':{'name':'Mara','present':true}}},'random':[0,0,0,0.99],"
            "'expect':{'encounter':{'id':'c','guidance':'C'}}}]}");
        QTest::newRow("encounter conditions on flags, variables and relationships")
            << j("{'facts':{'encounters':[{'id':'x','guidance':'X','chance':1,'when':{'flag':['met','!fled'],"
                 "'var':{'name':'gold','op':'<','value':3},'rel':{'name':'mara','op':'>=','value':10}}}]},'steps':["
                 "{'vars':{'met':true,'fled':false,'gold':2},'relationships':{'mara':9},'random':[0,0],"
                 "'expect':{'encounter':null}},"
                 "{'relationships':{'mara':10},'random':[0,0],'expect':{'encounter':{'id':'x','guidance':'X'}}}]}");

        // Luck.
        QTest::newRow("luck: favor or cost from the roll and the band") << j(
            "{'facts':{},'steps':["
            "{'choice':{'text':'Go'},'choiceRoll':0.64,'expect':{'luck':{'band':'medium','outcome':'favor','face':8,"
            "'pFavor':0.65}}},"
            "{'choice':{'text':'Go'},'choiceRoll':0.65,'expect':{'luck':{'band':'medium','outcome':'cost','face':7,"
            "'pFavor':0.65}}},"
            "{'choice':{'text':'Leap','contract':{'id':'c','intent':'Leap','stakes':'A fall'}},'choiceRoll':0.39,"
            "'expect':{'luck':{'band':'high','outcome':'favor','face':13,'pFavor':0.4}}},"
            "{'choice':{'text':'Leap','contract':{'id':'c','intent':'Leap','stakes':'A fall'}},'choiceRoll':0.4,"
            "'expect':{'luck':{'band':'high','outcome':'cost','face':12,'pFavor':0.4}}},"
            "{'expect':{'luck':null,'pendingLuck':''}}]}");

        // Achievements.
        QTest::newRow("an achievement is granted once with its reward") << j(
            "{'facts':{'achievements':[{'id':'rich','title':'Rich','requirement':{'kind':'var','name':'gold','op':"
            "'>=','value':10},'reward':[{'name':'fame','op':'add','value':1}]},{'id':'veteran','requirement':{'kind':"
            "'count','name':'achievements','value':1}}]},'steps':["
            "{'vars':{'gold':9,'fame':0},'expect':{'addedChanges':[]}},"
            "{'vars':{'gold':10},'expect':{'addedChanges':[{'name':'ach:rich','op':'set','type':'flag','value':true},"
            "{'name':'fame','op':'add','value':1}],'var:fame':1,'var:ach:rich':true}},"
            "{'expect':{'addedChanges':[{'name':'ach:veteran','op':'set','type':'flag','value':true}]}},"
            "{'expect':{'addedChanges':[]}}]}");

        // Engine-owned flags.
        QTest::newRow("engine-owned flags are never taken from the narrator scene")
            << j("{'facts':{'endingMode':'authored','achievements':[{'id':'brave','requirement':{'kind':'flag','name':"
                 "'ach:bold'}}]},'steps':["
                 "{'vars':{'ending_ready':true,'ach:bold':true},'scene':{'narration':'.','stateChanges':[{'name':"
                 "'ending_ready','op':'set','value':true},{'name':'ach:bold','op':'set','value':true}]},"
                 "'expect':{'var:ending_ready':null,'var:ach:bold':null,'addedChanges':[],'isEnding':false}},"
                 "{'expect':{'isEnding':false,'var:ending_ready':null}}]}");
    }
    void rules()
    {
        QFETCH(QByteArray, story);
        const JSONValue parsedStory = parsed(story);
        StoryAutomationSession session;
        AutomationPlay play(memberOf(parsedStory, u"facts"_s), session);
        int number = 0;
        for (const JSONValue &step : *memberOf(parsedStory, u"steps"_s).arrayValue()) {
            ++number;
            JSONValue::Object stepValues = asObject(step);
            if (!stepValues.contains(u"triggerRolls"_s))
                stepValues.insert(u"triggerRolls"_s, parsed(rolls8));
            const JSONValue output = play.play(stepValues);
            const QString problem = mismatch(output, asObject(stepValues.value(u"expect"_s)));
            QVERIFY2(problem.isEmpty(), qPrintable(u"step "_s + QString::number(number) + u": "_s + problem));
        }
    }

    // Each ending mode as the story's ending mode reads: a story that meets the mode's rule
    // and one that does not; the flags show on the scene that meets it, the ending one scene on.
    void endingModes_data()
    {
        QTest::addColumn<QByteArray>("facts");
        QTest::addColumn<QByteArray>("vars"); // the state's variables from scene 2 on
        QTest::addColumn<int>("endingScene"); // 0: never within four scenes
        QTest::addColumn<bool>("staged");     // "ending_ready" set the scene before
        const QByteArray forcedAt2 = "'plotPoints':[{'id':'fall','beat':'The fall','at':2,'strength':'forced'}]";
        const QByteArray forcedAt9 = "'plotPoints':[{'id':'fall','beat':'The fall','at':9,'strength':'forced'}]";
        const QByteArray soft = "'plotPoints':[{'id':'fall','beat':'The fall','at':2}]";
        const QByteArray endings =
            "'endings':[{'id':'home','title':'Home','requirement':{'kind':'flag','name':'home'}}]";
        const auto facts = [](const QByteArray &mode, const QByteArray &rest) {
            return jb("{'endingMode':'" + mode + "'," + rest + "}");
        };
        QTest::newRow("empty, no plot points: sandbox") << facts("", endings) << j("{'home':true}") << 0 << false;
        QTest::newRow("empty, a forced point: arc") << facts("", forcedAt2) << QByteArray("{}") << 3 << true;
        QTest::newRow("sandbox never ends, even with an ending met")
            << facts("sandbox", forcedAt2 + "," + endings) << j("{'home':true}") << 0 << false;
        QTest::newRow("arc, the forced point fired") << facts(" ARC ", forcedAt2) << QByteArray("{}") << 3 << true;
        QTest::newRow("arc, the forced point not yet due") << facts("arc", forcedAt9) << QByteArray("{}") << 0 << false;
        QTest::newRow("arc, an ending reached first")
            << facts("arc", forcedAt9 + "," + endings) << j("{'home':true}") << 3 << true;
        QTest::newRow("arc without forced points, the target reached")
            << facts("arc", "'targetScenes':2") << QByteArray("{}") << 3 << true;
        QTest::newRow("authored, an ending reached") << facts("authored", endings) << j("{'home':true}") << 3 << true;
        QTest::newRow("authored, no ending reached") << facts("authored", endings) << j("{'home':false}") << 0 << false;
        QTest::newRow("authored, a forced point does not end it")
            << facts("authored", forcedAt2) << QByteArray("{}") << 0 << false;
        QTest::newRow("authored, an ending that ends at once")
            << facts("authored", "'endings':[{'id':'home','requirement':{'kind':'flag','name':'home'},"
                                 "'setsEndingReady':false}]")
            << j("{'home':true}") << 2 << false;
        QTest::newRow("open, a forced point: arc") << facts("open", forcedAt2) << QByteArray("{}") << 3 << true;
        QTest::newRow("open, a soft point: sandbox")
            << facts("open", soft + "," + endings) << j("{'home':true}") << 0 << false;
        QTest::newRow("open-ended, a forced climax: arc")
            << facts("open-ended", "'plotPoints':[{'id':'fall','beat':'The fall','role':'climax','strength':'forced',"
                                   "'at':2}]")
            << QByteArray("{}") << 3 << true;
        QTest::newRow("open-ended, a forced point at 0.5 with another role: sandbox")
            << facts("open-ended", "'plotPoints':[{'id':'fall','beat':'The fall','role':'Climax','strength':'forced',"
                                   "'at':0.5}],"
                                       + endings)
            << j("{'home':true}") << 0 << false;
        QTest::newRow("none, no plot points: sandbox") << facts("none", endings) << j("{'home':true}") << 0 << false;
        QTest::newRow("none, a forced point: arc") << facts("none", forcedAt2) << QByteArray("{}") << 3 << true;
    }
    void endingModes()
    {
        QFETCH(QByteArray, facts);
        QFETCH(QByteArray, vars);
        QFETCH(int, endingScene);
        QFETCH(bool, staged);
        StoryAutomationSession session;
        AutomationPlay play(parsed(facts), session);
        for (int scene = 1; scene <= 4; ++scene) {
            JSONValue::Object step;
            step.insert(u"triggerRolls"_s, parsed(rolls8));
            if (scene >= 2)
                step.insert(u"vars"_s, parsed(vars));
            const JSONValue output = play.play(step);
            QCOMPARE(memberOf(output, u"isEnding"_s), JSONValue(scene >= endingScene && endingScene > 0));
            const bool readySet = staged && scene == endingScene - 1;
            bool wroteReady = false;
            for (const JSONValue &change : *memberOf(output, u"addedChanges"_s).arrayValue())
                wroteReady = wroteReady || memberOf(change, u"name"_s) == JSONValue(u"ending_ready"_s);
            QCOMPARE(wroteReady, readySet);
        }
    }

    // An arc waits for its target as the narrator is told: "all forced points resolve and the
    // target scene budget is near". The ending flag comes on the scene that meets both, the
    // ending one scene on.
    void arcWaitsForItsTarget_data()
    {
        QTest::addColumn<QByteArray>("facts");
        QTest::addColumn<int>("readyScene"); // 0: never within the scenes played
        QTest::addColumn<int>("played");
        const QByteArray forcedAt3 = "'plotPoints':[{'id':'fall','beat':'The fall','at':3,'strength':'forced'}]";
        QTest::newRow("a forced point at 3, a target of 20")
            << jb("{'endingMode':'arc','targetScenes':20," + forcedAt3 + "}") << 20 << 21;
        QTest::newRow("a forced point at 3, a target of 2: the point decides")
            << jb("{'endingMode':'arc','targetScenes':2," + forcedAt3 + "}") << 3 << 4;
        QTest::newRow("a forced point at 3, no target") << jb("{'endingMode':'arc'," + forcedAt3 + "}") << 3 << 4;
        QTest::newRow("a forced point at 9, a target of 4")
            << jb("{'endingMode':'arc','targetScenes':4,"
                  "'plotPoints':[{'id':'fall','beat':'The fall','at':9,'strength':'forced'}]}")
            << 9 << 10;
    }
    void arcWaitsForItsTarget()
    {
        QFETCH(QByteArray, facts);
        QFETCH(int, readyScene);
        QFETCH(int, played);
        StoryAutomationSession session;
        AutomationPlay play(parsed(facts), session);
        for (int scene = 1; scene <= played; ++scene) {
            JSONValue::Object step;
            step.insert(u"triggerRolls"_s, parsed(rolls8));
            const JSONValue output = play.play(step);
            bool wroteReady = false;
            for (const JSONValue &change : *memberOf(output, u"addedChanges"_s).arrayValue())
                wroteReady = wroteReady || memberOf(change, u"name"_s) == JSONValue(u"ending_ready"_s);
            QVERIFY2(wroteReady == (scene == readyScene), qPrintable(u"scene %1"_s.arg(scene)));
            QCOMPARE(memberOf(output, u"isEnding"_s), JSONValue(scene == readyScene + 1));
        }
    }

    // The same input and numbers give the same output, byte for byte, in one session and in a
    // fresh one.
    void deterministic()
    {
        StoryAutomationSession session;
        AutomationPlay play(parsed(goldenFacts()), session);
        JSONValue::Object step = asObject(parsed(
            j("{'triggerRolls':[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8],'random':[0.1,0.2,0.3,0.4],'choice':{'text':'Go'},"
              "'choiceRoll':0.5,'scene':{'narration':'.','plotPointsHit':['letter'],'triggerChanges':[{'id':'t',"
              "'prob':0.5}],'threadChanges':[{'op':'open','id':'thr_a','title':'A'}]}}")));
        play.play(step);
        const QByteArray input = play.inputText();
        const QByteArray first = session.run(input);
        QCOMPARE(session.run(input), first);
        StoryAutomationSession fresh;
        QCOMPARE(fresh.run(input), first);
    }

    // A replay run of a scene recorded by a live run leaves the scene as recorded and rebuilds
    // the state the live run left.
    void replayRebuildsTheLiveState()
    {
        StoryDocument document = json::decode<StoryDocument>(storyJSON());
        document.facts = json::decode<StoryFacts>(goldenFacts());
        document.scenes.first().chosen = u"Climb"_s;
        StoryMechanicsState before;
        before.sceneCount = 2;
        before.vars.insert(u"courage"_s, StoryAuthorVariable{StoryAuthorVariable::Kind::stat, JSONValue(4), {}, {}});
        before.locationName = u"Harbor"_s;
        StoryScene scene = json::decode<StoryScene>(
            j("{'narration':'The keeper waves.','choices':[{'text':'Wave'},{'text':'Run'}],'plotPointsHit':['letter'],"
              "'triggerChanges':[{'id':'bell','prob':0.9,'oneShot':false},{'id':'fear','type':'threshold','var':"
              "'courage','value':6}],'threadChanges':[{'op':'open','id':'thr_keeper','title':'The keeper'}]}"));
        StoryMechanicsState live = before;
        StoryAutomationSession session;
        double next = 0;
        runAutomation(scene, document, live, false, session, [&] { return next += 0.01; });
        QVERIFY(!scene.stateChanges.isEmpty()); // the letter's grant
        QVERIFY(!memberOf(JSONValue(scene.extensions), u"fired"_s).arrayValue()->isEmpty());
        QVERIFY(scene.extensions.value(u"encounter"_s).objectValue());

        // Scene application folds the recorded changes in before the replay runs.
        StoryMechanicsState replayed = before;
        for (const StoryStateChange &change : scene.stateChanges) {
            StoryAuthorVariable &variable = replayed.vars[change.name];
            if (change.op == u"add"_s)
                variable.value =
                    JSONValue(variable.value.numberValue().value_or(0) + change.value.numberValue().value_or(0));
            else
                variable = StoryAuthorVariable{*change.type, change.value, change.name, {}};
        }
        const StoryScene recorded = scene;
        runReplayAutomation(scene, document, replayed, true, session);
        QCOMPARE(scene, recorded);
        QCOMPARE(replayed.triggers, live.triggers);
        QCOMPARE(replayed.triggerOrder, live.triggerOrder);
        QCOMPARE(replayed.threads, live.threads);
        QCOMPARE(replayed.plotLifecycle, live.plotLifecycle);
        QCOMPARE(replayed.vars, live.vars);
        QCOMPARE(replayed.encounterHistory, live.encounterHistory);
        QCOMPARE(replayed.pendingEventDirection, live.pendingEventDirection);
        QCOMPARE(replayed.pendingAmbient, live.pendingAmbient);
        QCOMPARE(replayed.pendingLuck, live.pendingLuck);
    }

    // The shared rules the host and the edit history call by name.
    void mechanicsContracts_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        const QString timing = u"NarvexMechanics.normalizePlotTiming(input)"_s;
        QTest::newRow("timing: absolute") << timing << j("'absolute'") << j("{'mode':'scene'}");
        QTest::newRow("timing: Progress") << timing << j("' Progress '") << j("{'mode':'progress'}");
        QTest::newRow("timing: a mode object") << timing << j("{'mode':'progress'}") << j("{'mode':'progress'}");
        QTest::newRow("timing: after scenes") << timing << j("{'after':2}") << j("{'mode':'after','after':2}");
        QTest::newRow("timing: after part of a scene") << timing << j("{'after':1.5}") << QByteArray("null");
        QTest::newRow("timing: after a negative count") << timing << j("{'after':-1}") << QByteArray("null");
        QTest::newRow("timing: an unknown mode") << timing << j("'weekly'") << QByteArray("null");
        QTest::newRow("timing: an extra key") << timing << j("{'mode':'scene','every':2}") << QByteArray("null");
        QTest::newRow("timing: a number") << timing << QByteArray("3") << QByteArray("null");
        const QString deadline = u"NarvexMechanics.effectivePlotDeadline(input.point,input.afterScene)"_s;
        QTest::newRow("deadline: after an edit")
            << deadline << j("{'point':{'id':'p','at':1,'timing':{'after':2}},'afterScene':3}") << QByteArray("5");
        QTest::newRow("deadline: from the start")
            << deadline << j("{'point':{'id':'p','timing':{'after':2}}}") << QByteArray("2");
        QTest::newRow("deadline: a scene timing keeps its at")
            << deadline << j("{'point':{'id':'p','at':7,'timing':'scene'},'afterScene':3}") << QByteArray("null");
        QTest::newRow("deadline: unsupported timing")
            << deadline << j("{'point':{'id':'p','timing':{'after':'soon'}},'afterScene':3}") << QByteArray("null");
        const QString mode = u"NarvexMechanics.effectiveEndingMode(input)"_s;
        QTest::newRow("mode: open with a forced midpoint at 0.5")
            << mode << j("{'endingMode':'open','plotPoints':[{'strength':'forced','at':0.5,'role':'midpoint'}]}")
            << j("'arc'");
        QTest::newRow("mode: Midpoint without at")
            << mode << j("{'endingMode':'open','plotPoints':[{'strength':'forced','role':'Midpoint'}]}")
            << j("'sandbox'");
        QTest::newRow("mode: AUTHORED") << mode << j("{'endingMode':' AUTHORED\\n'}") << j("'authored'");
        const QString owned = u"NarvexMechanics.isEngineOwnedFlag(input)"_s;
        QTest::newRow("owned: ach:") << owned << j("' ACH:x'") << QByteArray("true");
        QTest::newRow("owned: Ending_Ready") << owned << j("'Ending_Ready'") << QByteArray("true");
        QTest::newRow("owned: ending_ready2") << owned << j("'ending_ready2'") << QByteArray("false");
        QTest::newRow("owned: ach") << owned << j("'ach'") << QByteArray("false");
    }
    void mechanicsContracts()
    {
        QFETCH(QString, expression);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(evaluateContract(expression, parsed(input)), parsed(expected));
    }

    // The audit of a contract of each effect kind, against a scene that shows it and one that
    // does not: a stable object, the same every time.
    void choiceContractAudit_data()
    {
        QTest::addColumn<QByteArray>("effect");
        QTest::addColumn<QByteArray>("scene"); // scene members that fulfil the effect
        QTest::addColumn<QByteArray>("unmet"); // scene members that do not
        QTest::newRow("state") << j("{'kind':'state','name':'gold','direction':'increase'}")
                               << j("{'stateChanges':[{'name':'Gold','op':'add','value':2}]}")
                               << j("{'stateChanges':[{'name':'gold','op':'add','value':-2}]}");
        QTest::newRow("relationship") << j("{'kind':'relationship','character':'Mara','direction':'decrease'}")
                                      << j("{'relationshipChanges':[{'character':'mara','op':'add','value':-5}]}")
                                      << j("{'relationshipChanges':[{'character':'Ilse','op':'add','value':-5}]}");
        QTest::newRow("meter") << j("{'kind':'meter','character':'Mara','axis':'trust','direction':'set'}")
                               << j("{'meterChanges':[{'character':'Mara','axis':'trust','value':50}]}")
                               << j("{'meterChanges':[{'character':'Mara','axis':'trust','op':'add','value':5}]}");
        QTest::newRow("inventory") << j("{'kind':'inventory','item':'brass key','direction':'add'}")
                                   << j("{'inventoryChanges':[{'item':'Brass Key'}]}")
                                   << j("{'inventoryChanges':[{'item':'brass key','op':'remove'}]}");
        QTest::newRow("trigger") << j("{'kind':'trigger','id':'bell','direction':'arm'}")
                                 << j("{'triggerChanges':[{'id':'bell','prob':0.2}]}")
                                 << j("{'triggerChanges':[{'id':'bell','op':'disarm'}]}");
        QTest::newRow("trigger hit") << j("{'kind':'trigger','id':'bell','direction':'hit'}")
                                     << j("{'fired':[{'id':'bell','oneShot':true}]}") << j("{'fired':[]}");
        QTest::newRow("plot") << j("{'kind':'plot','id':'storm','direction':'hit'}") << j("{'plotPointsHit':['storm']}")
                              << j("{'plotPointsHit':['calm']}");
        QTest::newRow("location") << j("{'kind':'location'}") << j("{'locationName':'Cellar'}")
                                  << j("{'locationName':'harbor'}");
        QTest::newRow("named location") << j("{'kind':'location','name':'Cellar'}") << j("{'locationName':'cellar '}")
                                        << j("{'locationName':'Attic'}");
        QTest::newRow("time") << j("{'kind':'time','direction':'change'}") << j("{'timeOfDay':'Night'}")
                              << j("{'timeOfDay':'dusk'}");
    }
    void choiceContractAudit()
    {
        QFETCH(QByteArray, effect);
        QFETCH(QByteArray, scene);
        QFETCH(QByteArray, unmet);
        const QString audit = u"auditChoiceContract(input.choice,input.scene,{world:input.world})"_s;
        const auto input = [&](const QByteArray &sceneMembers) {
            JSONValue::Object object = asObject(parsed(
                j("{'choice':{'text':'Go','contract':{'id':'c1','intent':'Go','effects':[]}},'world':{'locationName':"
                  "'Harbor','timeOfDay':'dusk'}}")));
            JSONValue::Object choice = asObject(object.value(u"choice"_s));
            JSONValue::Object contract = asObject(choice.value(u"contract"_s));
            contract.insert(u"effects"_s, JSONValue(JSONValue::Array{parsed(effect)}));
            choice.insert(u"contract"_s, JSONValue(contract));
            object.insert(u"choice"_s, JSONValue(choice));
            JSONValue::Object sceneObject = asObject(parsed(sceneMembers));
            sceneObject.insert(u"narration"_s, JSONValue(u"."_s));
            sceneObject.insert(u"choiceContractFulfillment"_s, parsed(j("{'contractId':'c1','evidence':'Done'}")));
            object.insert(u"scene"_s, JSONValue(sceneObject));
            return JSONValue(object);
        };
        const QByteArray kind = sortedText(memberOf(parsed(effect), u"kind"_s));
        const JSONValue met = evaluateContract(audit, input(scene));
        QCOMPARE(sortedText(met), jb("{'claimed':true,'contractId':'c1','effects':[{'kind':" + kind
                                     + ",'met':true}],'evidence':'Done','status':'fulfilled'}"));
        QCOMPARE(evaluateContract(audit, input(scene)), met);
        QCOMPARE(sortedText(evaluateContract(audit, input(unmet))),
                 jb("{'claimed':true,'contractId':'c1','effects':[{'kind':" + kind
                    + ",'met':false}],'evidence':'Done','status':'unfulfilled'}"));
    }

    void choiceContractAuditWithoutEffects()
    {
        const QString audit = u"auditChoiceContract(input.choice,input.scene,{world:input.world})"_s;
        QCOMPARE(evaluateContract(audit, parsed(j("{'choice':{'text':'Go'},'scene':{},'world':{}}"))), JSONValue());
        QCOMPARE(evaluateContract(audit, parsed(j("{'choice':{'text':'Go','contract':null},'scene':{},'world':{}}"))),
                 JSONValue());
        QCOMPARE(sortedText(evaluateContract(
                     audit, parsed(j("{'choice':{'text':'Go','contract':{'id':'c1','intent':'Go'}},'scene':"
                                     "{'choiceContractFulfillment':{'contractId':'c2'}},'world':{}}")))),
                 j("{'claimed':false,'contractId':'c1','effects':[],'evidence':null,'status':'unclaimed'}"));
    }

    // A fixture story played for 30 scenes through the automation alone, with a fixed sequence of
    // random numbers: its decisions match the golden file, it reaches an ending, and replaying its
    // recorded scenes rebuilds the state its live turns left.
    void playedStoryMatchesGolden()
    {
        StoryDocument document = json::decode<StoryDocument>(storyJSON());
        document.scenes.clear();
        document.facts = json::decode<StoryFacts>(goldenFacts());
        StoryMechanicsState state;
        state.vars.insert(u"courage"_s, StoryAuthorVariable{StoryAuthorVariable::Kind::stat, JSONValue(0), {}, {}});
        state.axes.insert(u"trust"_s, StoryMechanicsAxis{false, 20, false, u"Trust"_s, QString()});
        QRandomGenerator generator(76);
        const std::function<double()> random = [&] { return uniformRandomUnit(generator); };
        StoryAutomationSession session;

        QByteArray lines;
        bool ended = false;
        QList<StoryScene> recorded;
        for (int number = 1; number <= 30 && !ended; ++number) {
            StoryScene scene = narratorScene(number);
            // What scene application does with the narrator's own changes.
            state.sceneCount = number;
            state.locationName = number % 3 == 0 ? u"Harbor"_s : u"Lighthouse"_s;
            state.period = number % 2 ? u"evening"_s : u"morning"_s;
            for (const StoryStateChange &change : scene.stateChanges)
                state.vars[change.name].value = JSONValue(state.vars[change.name].value.numberValue().value_or(0)
                                                          + change.value.numberValue().value_or(0));
            const qsizetype narratorChanges = scene.stateChanges.size();
            runAutomation(scene, document, state, false, session, random);
            JSONValue::Object line;
            line.insert(u"scene"_s, JSONValue(number));
            for (const QString &key : {u"fired"_s, u"threadChanges"_s, u"plotPointsHit"_s, u"plotPointsResolved"_s,
                                       u"encounter"_s, u"luck"_s})
                line.insert(key, scene.extensions.value(key));
            line.insert(u"added"_s, parsed(json::encode(scene.stateChanges.mid(narratorChanges))));
            line.insert(u"isEnding"_s, JSONValue(scene.isEnding));
            line.insert(u"nextEvent"_s, JSONValue(state.pendingEventDirection));
            lines += sortedText(JSONValue(line)) + '\n';
            ended = scene.isEnding;
            recorded.append(scene);
            scene.chosen = scene.choices.first().text;
            document.scenes.append(scene);
        }
        QVERIFY(ended);

        // Replaying the recorded scenes rebuilds the state the live turns left.
        StoryMechanicsState replayed;
        replayed.vars.insert(u"courage"_s, StoryAuthorVariable{StoryAuthorVariable::Kind::stat, JSONValue(0), {}, {}});
        replayed.axes = state.axes;
        StoryDocument replayDocument = document;
        replayDocument.scenes.clear();
        for (qsizetype i = 0; i < recorded.size(); ++i) {
            StoryScene scene = recorded.at(i);
            const int number = int(i + 1);
            replayed.sceneCount = number;
            replayed.locationName = number % 3 == 0 ? u"Harbor"_s : u"Lighthouse"_s;
            replayed.period = number % 2 ? u"evening"_s : u"morning"_s;
            for (const StoryStateChange &change : scene.stateChanges) {
                StoryAuthorVariable &variable = replayed.vars[change.name];
                if (change.op == u"add"_s)
                    variable.value =
                        JSONValue(variable.value.numberValue().value_or(0) + change.value.numberValue().value_or(0));
                else
                    variable = StoryAuthorVariable{
                        change.type.value_or(StoryAuthorVariable::Kind::flag), change.value, change.name, {}};
            }
            runReplayAutomation(scene, replayDocument, replayed, true, session);
            QCOMPARE(scene, recorded.at(i));
            replayDocument.scenes.append(document.scenes.at(i));
        }
        QCOMPARE(replayed.triggers, state.triggers);
        QCOMPARE(replayed.triggerOrder, state.triggerOrder);
        QCOMPARE(replayed.threads, state.threads);
        QCOMPARE(replayed.plotLifecycle, state.plotLifecycle);
        QCOMPARE(replayed.vars, state.vars);
        QCOMPARE(replayed.encounterHistory, state.encounterHistory);
        QCOMPARE(replayed.pendingEventDirection, state.pendingEventDirection);
        QCOMPARE(replayed.pendingAmbient, state.pendingAmbient);
        QCOMPARE(replayed.pendingLuck, state.pendingLuck);

        const QString path = tessary::test::sourcePath(TESSARY_TEST_SOURCE_DIR "/fixtures/automation-play.jsonl");
        if (qEnvironmentVariableIsSet("TESSARY_WRITE_GOLDEN")) {
            QFile out(tessary::test::sourcePath(TESSARY_TEST_SOURCE_DIR "/fixtures/automation-play.jsonl"));
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(lines);
        }
        QFile golden(path);
        QVERIFY2(golden.open(QIODevice::ReadOnly), "the golden file is missing");
        QCOMPARE(lines, golden.readAll());
    }

private:
    // Two plot points, a thread, an encounter, a trigger, luck and two endings.
    static QByteArray goldenFacts()
    {
        return j(
            "{'title':'The Lighthouse','protagonist':'You','goal':'Find the keeper','tone':'Eerie','endingMode':'arc',"
            "'targetScenes':24,'plotPoints':[{'id':'letter','beat':'A letter from the keeper','at':2,"
            "'grants':[{'name':'courage','op':'add','value':2}]},{'id':'storm','beat':'The great storm',"
            "'at':0.5,'timing':'progress','strength':'forced','role':'climax','minScenesOpen':2,"
            "'resolvesWhen':{'kind':'var','name':'courage','op':'>=','value':8}}],"
            "'achievements':[{'id':'steady','title':'Steady','requirement':{'kind':'var','name':'courage','op':"
            "'>=','value':5}}],"
            "'encounters':[{'id':'gulls','guidance':'Gulls cry over the rocks','when':{'location':'Harbor'},"
            "'chance':0.6,'cooldown':1},{'id':'lamp','guidance':'The lamp flickers','consequence':"
            "'The lamp goes dark','chance':0.3,'maxFires':2,'weight':2}],"
            "'endings':[{'id':'rescued','title':'Rescued','requirement':{'kind':'plotPoint','name':'storm'}},"
            "{'id':'lost','title':'Lost at sea','requirement':{'kind':'var','name':'courage','op':'<','value':0},"
            "'setsEndingReady':false}]}");
    }

    // The narrator's scene `number`: two choices, a trigger armed at 2, a thread opened at 3 and
    // resolved at 9, the letter reported at 4, courage gained every third scene.
    static StoryScene narratorScene(int number)
    {
        StoryScene scene;
        scene.narration = u"Scene "_s + QString::number(number);
        StoryChoice press{u"Press on"_s, std::nullopt, {}};
        if (number % 4 == 0)
            press.extensions.insert(u"contract"_s,
                                    parsed(j("{'id':'press','intent':'Press on','stakes':'The cliff'}")));
        scene.choices = {press, StoryChoice{u"Rest"_s, std::nullopt, {}}};
        if (number % 3 == 0)
            scene.stateChanges.append(StoryStateChange{u"courage"_s, std::nullopt, u"add"_s, JSONValue(1), {}});
        if (number == 2)
            scene.extensions.insert(u"triggerChanges"_s,
                                    parsed(j("[{'id':'bell','label':'The bell tolls','prob':0.25,'oneShot':false}]")));
        if (number == 3)
            scene.extensions.insert(u"threadChanges"_s,
                                    parsed(j("[{'op':'open','id':'thr_keeper','title':'Where is the keeper?'}]")));
        if (number == 9)
            scene.extensions.insert(u"threadChanges"_s,
                                    parsed(j("[{'op':'resolve','id':'thr_keeper','note':'Found his boat'}]")));
        if (number == 4)
            scene.extensions.insert(u"plotPointsHit"_s, parsed(j("['letter']")));
        return scene;
    }
};

QTEST_GUILESS_MAIN(tst_StoryAutomationRules)
#include "tst_StoryAutomationRules.moc"
