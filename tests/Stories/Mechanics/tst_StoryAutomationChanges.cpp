// The grammar of the automation's changes a scene carries, one row per rule.
#include "MechanicsFixtures.h"
#include "StoryAutomationChanges.h"
#include "StoryMechanicsError.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

// Runs a table of scene extensions through validateAutomationChanges(). grammar_data() fills the
// table, and grammar() is run once per row and compares the outcome with the message the row
// expects.
class tst_StoryAutomationChanges : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this slot with grammar() by the _data suffix. The column names and types must
    // match the QFETCH lines there, and row() must stream its values in column order.
    void grammar_data()
    {
        QTest::addColumn<JSONValue>("extensions");
        QTest::addColumn<bool>("newScene");
        QTest::addColumn<QString>("message"); // empty: accepted
        const QString triggers = u"The triggerChanges grammar or recorded outcome is unsupported."_s;
        const QString threads = u"The threadChanges grammar or recorded outcome is unsupported."_s;
        const QString fired = u"The fired grammar or recorded outcome is unsupported."_s;
        const auto row = [](const char *name, const QString &json, bool newScene, const QString &message) {
            QTest::newRow(name) << jv(json.toUtf8().constData()) << newScene << message;
        };
        const QString longID = QString(161, u'x');
        const QString longestID = QString(160, u'x');
        // 160 flags are 320 UTF-16 units but 160 characters.
        QString flags;
        // Each pass adds one flag made of two code points, four UTF-16 units. The finished ID has
        // 640 units and 320 code points, so its row passes only if the length counts characters as
        // a reader sees them.
        for (int i = 0; i < 160; ++i)
            flags += u"\U0001F1EB\U0001F1F7"_s;

        row("nothing", u"{}"_s, false, {});
        row("all null", u"{'triggerChanges':null,'threadChanges':null,'fired':null}"_s, false, {});
        row("all empty", u"{'triggerChanges':[],'threadChanges':[],'fired':[]}"_s, true, {});
        row("single object instead of an array", u"{'triggerChanges':{'id':'a'}}"_s, false, triggers);
        row("array holding a string", u"{'triggerChanges':['a']}"_s, false, triggers);
        row("trigger with just an id", u"{'triggerChanges':[{'id':'storm'}]}"_s, false, {});
        row("trigger without id", u"{'triggerChanges':[{'op':'arm'}]}"_s, false, triggers);
        row("empty entry", u"{'fired':[{}]}"_s, false, fired);
        // Disarming leaves prob unexamined, so text passes here although it fails for an armed
        // trigger further down. Unknown keys are still refused, as the next row shows.
        row("disarm with prob as text", u"{'triggerChanges':[{'id':'a','op':'disarm','prob':'high'}]}"_s, false, {});
        row("disarm with an unknown key", u"{'triggerChanges':[{'id':'a','op':'disarm','x':1}]}"_s, false, triggers);
        row("unknown op", u"{'triggerChanges':[{'id':'a','op':'toggle'}]}"_s, false, triggers);
        row("non-string op counts as arm", u"{'triggerChanges':[{'id':'a','op':3,'prob':0.5}]}"_s, false, {});
        row("unknown type", u"{'triggerChanges':[{'id':'a','type':'timer'}]}"_s, false, triggers);
        row("id of 160 characters", u"{'fired':[{'id':'"_s + longestID + u"'}]}"_s, false, {});
        row("id of 161 characters", u"{'fired':[{'id':'"_s + longID + u"'}]}"_s, false, fired);
        row("id of 160 flags", u"{'fired':[{'id':'"_s + flags + u"'}]}"_s, false, {});
        row("id Constructor", u"{'triggerChanges':[{'id':'Constructor'}]}"_s, false, triggers);
        row("id __PROTO__", u"{'fired':[{'id':'__PROTO__'}]}"_s, false, fired);
        // The doubled backslash leaves a JSON escape in the text, so the parser delivers a real
        // control character inside the ID.
        row("id with a tab", u"{'triggerChanges':[{'id':'a\\tb'}]}"_s, false, triggers);
        row("id with DEL", u"{'triggerChanges':[{'id':'a\\u007fb'}]}"_s, false, triggers);
        row("id of spaces", u"{'triggerChanges':[{'id':'   '}]}"_s, false, triggers);
        row("id as a number", u"{'fired':[{'id':7}]}"_s, false, fired);
        row("prob as text", u"{'triggerChanges':[{'id':'a','prob':'0.5'}]}"_s, false, triggers);
        row("prob as number", u"{'triggerChanges':[{'id':'a','prob':0.5,'scalePer':2,'scalePerScene':1}]}"_s, false,
            {});
        // Null is not the same as a missing key here: a trigger without oneShot or label passes,
        // but null for either is refused. A null meter or a null list does pass.
        row("oneShot null", u"{'triggerChanges':[{'id':'a','oneShot':null}]}"_s, false, triggers);
        row("label null", u"{'triggerChanges':[{'id':'a','label':null}]}"_s, false, triggers);
        row("threshold without meter", u"{'triggerChanges':[{'id':'a','type':'threshold','var':'gold'}]}"_s, false, {});
        row("threshold with meter null", u"{'triggerChanges':[{'id':'a','type':'threshold','meter':null}]}"_s, false,
            {});
        row("threshold meter on a kit axis",
            u"{'triggerChanges':[{'id':'a','type':'threshold','meter':{'character':'Mara','axis':'trust'}}]}"_s, false,
            {});
        // bond is refused although grammar() includes it in the axes it hands over, so membership
        // in that set is not enough for a meter.
        row("threshold meter bond",
            u"{'triggerChanges':[{'id':'a','type':'threshold','meter':{'character':'Mara','axis':'bond'}}]}"_s, false,
            triggers);
        row("threshold meter unknown axis",
            u"{'triggerChanges':[{'id':'a','type':'threshold','meter':{'character':'Mara','axis':'luck'}}]}"_s, false,
            triggers);
        row("threshold meter extra key",
            u"{'triggerChanges':[{'id':'a','type':'threshold','meter':{'character':'Mara','axis':'trust','x':1}}]}"_s,
            false, triggers);
        row("threshold meter as text", u"{'triggerChanges':[{'id':'a','type':'threshold','meter':'Mara'}]}"_s, false,
            triggers);
        row("threshold op2 unknown", u"{'triggerChanges':[{'id':'a','type':'threshold','op2':'!='}]}"_s, false,
            triggers);
        row("threshold op2 is", u"{'triggerChanges':[{'id':'a','type':'threshold','op2':'is','value':null}]}"_s, false,
            {});
        row("threshold value array", u"{'triggerChanges':[{'id':'a','type':'threshold','value':[1]}]}"_s, false,
            triggers);
        // Without a type of threshold the value is not looked at; the same array fails in the row
        // above.
        row("chance value array is not examined", u"{'triggerChanges':[{'id':'a','value':[1]}]}"_s, false, {});
        // Three things must hold for an entry to go without an ID: the op is open, the scene is
        // new and the id key is missing. The rows below break one of them at a time.
        row("new thread opened without id, new scene", u"{'threadChanges':[{'op':'open','title':'The heist'}]}"_s, true,
            {});
        row("new thread opened without id, recorded scene", u"{'threadChanges':[{'op':'open','title':'The heist'}]}"_s,
            false, threads);
        row("thread opened with a bad id, new scene", u"{'threadChanges':[{'op':'open','id':''}]}"_s, true, threads);
        row("thread advanced without id, new scene", u"{'threadChanges':[{'op':'advance'}]}"_s, true, threads);
        row("thread without op", u"{'threadChanges':[{'id':'t'}]}"_s, false, threads);
        row("thread unknown key", u"{'threadChanges':[{'id':'t','op':'stall','owner':'x'}]}"_s, false, threads);
        row("thread note as number", u"{'threadChanges':[{'id':'t','op':'resolve','note':1}]}"_s, false, threads);
        row("fired kind event", u"{'fired':[{'id':'f','kind':'event'}]}"_s, false, fired);
        row("fired kind plot", u"{'fired':[{'id':'f','kind':'plot','plot':true,'oneShot':false}]}"_s, false, {});
        row("fired plot as text", u"{'fired':[{'id':'f','plot':'yes'}]}"_s, false, fired);
        // All three lists are faulty, and the message names triggerChanges although it is written
        // last: the lists are checked in a fixed order, triggers, threads, then fired.
        row("first faulty list wins", u"{'fired':[{'id':''}],'threadChanges':[{}],'triggerChanges':[{'id':''}]}"_s,
            false, triggers);
        row("threads before fired", u"{'fired':[{'id':''}],'threadChanges':[{}]}"_s, false, threads);
    }

    void grammar()
    {
        QFETCH(JSONValue, extensions);
        QFETCH(bool, newScene);
        QFETCH(QString, message);
        StoryScene scene;
        // objectValue() is dereferenced unchecked, so each row's JSON has to be an object at the
        // top.
        scene.extensions = *extensions.objectValue();
        const QSet<QString> axes = {u"trust"_s, u"anger"_s, u"bond"_s};
        try {
            validateAutomationChanges(scene, axes, newScene);
            // Reached when nothing was thrown. A row that expects a refusal fails here, because
            // its message is not empty.
            QCOMPARE(QString(), message);
        } catch (const StoryMechanicsError &error) {
            QCOMPARE(error.errorCase(), StoryMechanicsError::Case::invalid);
            QCOMPARE(error.message(), message);
        }
    }
};

// A core application is enough, as no GUI is used. The moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_StoryAutomationChanges)
#include "tst_StoryAutomationChanges.moc"
