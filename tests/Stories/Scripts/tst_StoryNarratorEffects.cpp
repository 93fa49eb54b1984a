// The gate in front of scene application, one row per message, for the narrator's new scene
// and for a recorded one, with the real Special module and character policy.
#include "ContinuationFixtures.h"
#include "StoryMechanicsError.h"
#include "StoryMechanicsRules.h"
#include "StoryNarratorEffects.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A scene of its JSON form (' for "), over a narration and two choices.
StoryScene sceneWith(const QString &members)
{
    JSONValue::Object object = jobject("{'narration':'N','imagePrompt':'','choices':[{'text':'a'},{'text':'b'}],"
                                       "'isEnding':false,'stateChanges':[]}");
    const JSONValue::Object changes = jobject(members.toUtf8().constData());
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        object.insert(it.key(), *it);
    return json::JsonCoding<StoryScene>::read(JSONValue(object), StoryCodingPath());
}

QString failure(const StoryScene &scene, bool newScene)
{
    try {
        parseNarratorEffects(scene, defaultMechanicsAxes(), newScene);
        return QString();
    } catch (const StoryMechanicsError &error) {
        return error.errorCase() == StoryMechanicsError::Case::invalid ? error.message() : u"(not invalid)"_s;
    }
}

} // namespace

class tst_StoryNarratorEffects : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messages_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("asNew");      // the new scene's failure; empty: accepted
        QTest::addColumn<QString>("asRecorded"); // the recorded scene's
        const auto row = [](const char *name, const QString &scene, const char *asNew, const char *asRecorded) {
            QTest::newRow(name) << scene << QString::fromUtf8(asNew) << QString::fromUtf8(asRecorded);
        };
        const auto same = [&row](const char *name, const QString &scene, const char *message) {
            row(name, scene, message, message);
        };
        same("nothing", u"{}"_s, "");
        row("relationship with an extra key", u"{'relationshipChanges':[{'character':'Mara','value':5,'note':'x'}]}"_s,
            "A generated relationshipChanges entry contains unsupported fields.", "");
        same("meter changes as an object", u"{'meterChanges':{'character':'Mara'}}"_s,
             "meterChanges must be an array.");
        same("meter change as a number", u"{'meterChanges':[3]}"_s, "A meterChanges entry is invalid.");
        same("relationship without op counts as set", u"{'relationshipChanges':[{'character':'Mara','value':5}]}"_s,
             "");
        same("relationship clear", u"{'relationshipChanges':[{'character':'Mara','op':'clear'}]}"_s,
             "A social effect uses an unsupported operation.");
        same("meter clear without value", u"{'meterChanges':[{'character':'Mara','axis':'trust','op':'clear'}]}"_s, "");
        same("meter value as text", u"{'meterChanges':[{'character':'Mara','axis':'trust','value':'5'}]}"_s,
             "A social effect needs a finite numeric value.");
        same("meter on an unknown axis", u"{'meterChanges':[{'character':'Mara','axis':'luck','value':5}]}"_s,
             "An effect uses an unknown character meter.");
        same("social without character", u"{'guardChanges':[{'scope':'past','value':5}]}"_s,
             "A social effect has no usable character.");
        same("social character constructor", u"{'relationshipChanges':[{'character':'constructor','value':5}]}"_s,
             "A social effect has no usable character.");
        same("reverse axis Trust", u"{'playerRelationshipChanges':[{'character':'Mara','axis':'Trust','value':5}]}"_s,
             "");
        same("reverse axis mood", u"{'playerRelationshipChanges':[{'character':'Mara','axis':'mood','value':5}]}"_s,
             "A reverse relationship axis is unsupported.");
        same("guard topic of 61",
             u"{'guardChanges':[{'character':'Mara','scope':'%1','value':5}]}"_s.arg(QString(61, u't')),
             "A Guard topic is invalid.");
        same("guard topic of 60",
             u"{'guardChanges':[{'character':'Mara','scope':'%1','value':5}]}"_s.arg(QString(60, u't')), "");
        same("inventory without op", u"{'inventoryChanges':[{'item':'rope'}]}"_s, "");
        same("inventory op use", u"{'inventoryChanges':[{'item':'rope','op':'use'}]}"_s,
             "An inventory effect is invalid.");
        same("special remove", u"{'specialChanges':[{'op':'remove'}]}"_s, "");
        same("special set without label", u"{'specialChanges':[{'op':'set'}]}"_s, "A signature effect is invalid.");
        same("special without op", u"{'specialChanges':[{'label':'Gust'}]}"_s, "A signature effect is invalid.");
        same("special set refused by the module",
             u"{'specialChanges':[{'op':'set','label':'%1'}]}"_s.arg(QString(121, u'g')),
             "Name the Special with at most 120 characters.");
        same("scene character without name", u"{'characters':[{'look':'tall'}]}"_s, "A scene character is invalid.");
        row("scene character with a portrait reference", u"{'characters':[{'name':'Mara','ref':'x'}]}"_s,
            "A generated characters entry contains unsupported fields.", "");
        same("scene character with presence", u"{'characters':[{'name':'Mara','present':true,'inFrame':false}]}"_s, "");
        same("bible change with subjects", u"{'canonChanges':[{'kind':'fact','text':'x','subjects':['Mara']}]}"_s, "");
        row("engine-owned flag", u"{'stateChanges':[{'name':'ach:hero','value':true}]}"_s,
            "The narrator cannot write engine-owned achievement or ending flags.", "");
        same("variable clear", u"{'stateChanges':[{'name':'gold','op':'clear','value':1}]}"_s,
             "A variable effect is invalid.");
        same("variable with a blank name", u"{'stateChanges':[{'name':' ','value':1}]}"_s,
             "A variable effect is invalid.");
        same("character edits version 2", u"{'narvex.characterEdits.v1':{'version':2,'edits':[]}}"_s,
             "The character-edit version or edits are unsupported.");
        same("character edits as a list", u"{'narvex.characterEdits.v1':[]}"_s,
             "The character-edit version or edits are unsupported.");
        same("character edit without characterID",
             u"{'narvex.characterEdits.v1':{'version':1,'edits':[{'sourceName':'Mara','set':{'look':'tall'}}]}}"_s,
             "A recorded character edit is invalid.");
        same("character edit of a profile field",
             u"{'narvex.characterEdits.v1':{'version':1,'edits':[{'sourceName':'Mara','characterID':'c1',"
             "'set':{'look':'tall','age':30,'hair':null},'clear':['role']}]}}"_s,
             "");
        same("character edit of an unknown field",
             u"{'narvex.characterEdits.v1':{'version':1,'edits':[{'sourceName':'Mara','characterID':'c1',"
             "'set':{'name':'x'}}]}}"_s,
             "A recorded character edit is invalid.");
        same("character edit clearing a number",
             u"{'narvex.characterEdits.v1':{'version':1,'edits':[{'sourceName':'Mara','characterID':'c1',"
             "'clear':[1]}]}}"_s,
             "A recorded character edit is invalid.");
        same("location null", u"{'locationName':null}"_s, "");
        same("location number", u"{'locationName':3}"_s, "The locationName field must be text.");
        same("summary object", u"{'storylineSummary':{}}"_s, "The storylineSummary field must be text.");
        same("overlay as text", u"{'you':'tall'}"_s, "The player overlay is invalid.");
        same("overlay wearing null and pose", u"{'you':{'wearing':null,'pose':'sitting'}}"_s, "");
        row("overlay with look", u"{'you':{'look':'tall'}}"_s,
            "A generated player overlay contains unsupported fields.", "");
        row("overlay pose null", u"{'you':{'pose':null}}"_s, "A generated player overlay contains unsupported fields.",
            "");
        same("choice requirement malformed", u"{'choices':[{'text':'a','requires':'gold'},{'text':'b'}]}"_s,
             "A choice requirement is not an object.");
        same("requirement before contract",
             u"{'choices':[{'text':'a','requires':[],'contract':{'id':''}},{'text':'b'}]}"_s,
             "A choice requirement is not an object.");
        same("choice contract malformed", u"{'choices':[{'text':'a','contract':{'id':'c'}},{'text':'b'}]}"_s,
             "A choice contract contains unsupported promises or fulfillment metadata.");
        same("automation changes first", u"{'triggerChanges':'x','relationshipChanges':{},'canonicalChanges':[]}"_s,
             "The triggerChanges grammar or recorded outcome is unsupported.");
        row("thread opened without an id", u"{'threadChanges':[{'op':'open','title':'Heist'}]}"_s, "",
            "The threadChanges grammar or recorded outcome is unsupported.");
    }

    void messages()
    {
        QFETCH(QString, scene);
        QFETCH(QString, asNew);
        QFETCH(QString, asRecorded);
        const StoryScene parsed = sceneWith(scene);
        QCOMPARE(failure(parsed, true), asNew);
        QCOMPARE(failure(parsed, false), asRecorded);
    }

    void infiniteValueInsideAVariable()
    {
        StoryScene scene = sceneWith(u"{}"_s);
        scene.stateChanges.append(
            {u"gold"_s, std::nullopt, u"set"_s, JSONValue(JSONValue::Array{JSONValue(1), JSONValue(qInf())}), {}});
        QCOMPARE(failure(scene, false), u"A variable effect is invalid."_s);
    }
};

QTEST_GUILESS_MAIN(tst_StoryNarratorEffects)
#include "tst_StoryNarratorEffects.moc"
