/*
 * Tests how scenes change the recorded characters. Three table tests cover the portrait changes of
 * a scene's cast list, the validation of lasting changes to identity and the application of those
 * changes. For the two that alter state, a row holds a function that prepares an otherwise empty
 * state and another that checks it afterwards, with the call under test between them. The
 * validation test needs no state and tells refusal from acceptance by the exception thrown.
 */
#include "MechanicsFixtures.h"
#include "StoryCastChanges.h"
#include "StoryMechanicsError.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The returned function runs when the test calls it, after the data slot has ended, and it
// captures just the pointer. The text must therefore outlive the table, as a string literal does.
StateChange cast(const char *characters)
{
    return [characters](StoryMechanicsState &state) {
        const JSONValue::Object records = jobject(characters);
        for (auto it = records.cbegin(); it != records.cend(); ++it)
            state.characters.insert(it.key(), *it.value().objectValue());
    };
}

StateChange withCast(const char *characters, StateChange more)
{
    return [=](StoryMechanicsState &state) {
        cast(characters)(state);
        more(state);
    };
}

// Compares the complete record, so a field too many fails like a missing one. The macros return
// from the lambda alone; Qt Test still notes the failure for the running test.
StateCheck record(const QString &key, const char *expected)
{
    return [=](const StoryMechanicsState &state) {
        QVERIFY2(state.characters.contains(key), qPrintable(key));
        QCOMPARE(JSONValue(state.characters.value(key)), jv(expected));
    };
}

} // namespace

class tst_StoryCastChanges : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void portraits_data()
    {
        QTest::addColumn<StateChange>("before");
        QTest::addColumn<JSONValue>("characters");
        QTest::addColumn<StateCheck>("check");
        const auto row = [](const char *name, StateChange before, const char *list, StateCheck check) {
            QTest::newRow(name) << before << jv(list) << check;
        };
        const char *mara = "{'Mara':{'name':'Mara','hair':'red','ref':'r0','uploadRef':'u0','wearing':'coat',"
                           "'pose':'sitting','expression':'calm','present':true,'inFrame':false}}";
        // A character the list does not mention keeps its pose and expression while present turns
        // false. A mention, by contrast, resets both, as later rows show.
        row("an empty list marks everyone absent", cast(mara), "[]",
            record(u"Mara"_s, "{'name':'Mara','hair':'red','ref':'r0','uploadRef':'u0','wearing':'coat',"
                              "'pose':'sitting','expression':'calm','present':false,'inFrame':false}"));
        QTest::newRow("a name of 121 characters is skipped")
            << cast(mara)
            << JSONValue(JSONValue::Array{JSONValue(JSONValue::Object{{u"name"_s, JSONValue(QString(121, u'M'))}})})
            << StateCheck([](const StoryMechanicsState &state) {
                   QCOMPARE(state.characters.keys(), QStringList{u"Mara"_s});
                   QCOMPARE(state.characters.value(u"Mara"_s).value(u"present"_s), JSONValue(false));
               });
        // The name, ref and wearing are trimmed, but uploadRef keeps its blanks. The null gender,
        // empty look and unknown mood leave no key behind, age stays a number, and missing present
        // and inFrame count as true.
        row("first mention", cast("{}"),
            "[{'name':' Mara ','hair':'red','age':30,'gender':null,'look':'','mood':'x','ref':' r1 ',"
            "'uploadRef':' u1 ','wearing':' coat '}]",
            record(u"Mara"_s, "{'name':'Mara','hair':'red','age':30,'ref':'r1','uploadRef':' u1 ','wearing':'coat',"
                              "'pose':'','expression':'','present':true,'inFrame':true}"));
        // Identity fields are filled, not replaced: red stays and the empty look takes tall. The
        // lower-case name finds the record under Mara.
        row("stored hair stays; an empty one is filled", cast("{'Mara':{'name':'Mara','hair':'red','look':''}}"),
            "[{'name':'mara','hair':'black','look':'tall'}]",
            record(u"Mara"_s, "{'name':'Mara','hair':'red','look':'tall','ref':'','uploadRef':'','wearing':'',"
                              "'pose':'','expression':'','present':true,'inFrame':true}"));
        // A field listed as cleared stays out even though the record has no value for it. No empty
        // uploadRef is added either, while ref is.
        row("a cleared field is not filled",
            withCast("{'Mara':{'name':'Mara'}}",
                     [](StoryMechanicsState &state) {
                         state.clearedIdentityFields.insert(u"Mara"_s, {u"hair"_s, u"uploadRef"_s});
                     }),
            "[{'name':'Mara','hair':'black','uploadRef':'u1'}]",
            record(u"Mara"_s, "{'name':'Mara','ref':'','wearing':'','pose':'','expression':'','present':true,"
                              "'inFrame':true}"));
        // With a portrait hash on file neither reference is taken from the scene: r0 stays, and
        // the missing uploadRef becomes an empty text instead of u1.
        row("a portrait hash fixes the references", cast("{'Mara':{'name':'Mara','refHash':'h','ref':'r0'}}"),
            "[{'name':'Mara','ref':'r1','uploadRef':'u1'}]",
            record(u"Mara"_s, "{'name':'Mara','refHash':'h','ref':'r0','uploadRef':'','wearing':'','pose':'',"
                              "'expression':'','present':true,'inFrame':true}"));
        row("a stale portrait fixes the references",
            withCast("{'Mara':{'name':'Mara','ref':'r0','uploadRef':'u0'}}",
                     [](StoryMechanicsState &state) { state.invalidatedPortraits.insert(u"Mara"_s); }),
            "[{'name':'Mara','ref':'r1','uploadRef':'u1'}]",
            record(u"Mara"_s, "{'name':'Mara','ref':'r0','uploadRef':'u0','wearing':'','pose':'','expression':'',"
                              "'present':true,'inFrame':true}"));
        // Without a hash or a stale mark the two references go different ways: ref is replaced
        // with r1, but an uploadRef on file is kept.
        row("an upload on file wins; the scene's ref replaces the old",
            cast("{'Mara':{'name':'Mara','ref':'r0','uploadRef':'u0'}}"),
            "[{'name':'Mara','ref':'r1','uploadRef':'u1'}]",
            record(u"Mara"_s, "{'name':'Mara','ref':'r1','uploadRef':'u0','wearing':'','pose':'','expression':'',"
                              "'present':true,'inFrame':true}"));
        row("clothing carries over, pose and expression do not", cast(mara), "[{'name':'Mara','wearing':'  '}]",
            record(u"Mara"_s, "{'name':'Mara','hair':'red','ref':'r0','uploadRef':'u0','wearing':'coat',"
                              "'pose':'','expression':'','present':true,'inFrame':true}"));
        // The text no is not a Boolean, so inFrame falls back to true.
        row("present false keeps the character, absent", cast(mara), "[{'name':'Mara','present':false,'inFrame':'no'}]",
            record(u"Mara"_s, "{'name':'Mara','hair':'red','ref':'r0','uploadRef':'u0','wearing':'coat',"
                              "'pose':'','expression':'','present':false,'inFrame':true}"));
        // MARA finds the record the first entry made. Its missing pose wipes standing, while hair
        // keeps the value that came first.
        row("two entries apply in order", cast("{}"),
            "[{'name':'Mara','hair':'red','pose':'standing'},{'name':'MARA','hair':'black','present':false}]",
            record(u"Mara"_s, "{'name':'Mara','hair':'red','ref':'','uploadRef':'','wearing':'','pose':'',"
                              "'expression':'','present':false,'inFrame':true}"));
        // The alias is matched regardless of case, so the miller leads to The Miller and on to
        // Mara.
        row("an alias names the character",
            withCast("{'Mara':{'name':'Mara'}}",
                     [](StoryMechanicsState &state) { state.characterAliases.insert(u"The Miller"_s, u"Mara"_s); }),
            "[{'name':'the miller','pose':'kneeling'}]",
            record(u"Mara"_s, "{'name':'Mara','ref':'','uploadRef':'','wearing':'','pose':'kneeling',"
                              "'expression':'','present':true,'inFrame':true}"));
        row("reserved names and other elements are skipped", cast("{}"),
            "[{'name':'Constructor'},{'name':'  '},{'name':5},'Mara',[],{'name':'x\\u007f'}]",
            [](const StoryMechanicsState &state) { QVERIFY(state.characters.isEmpty()); });
    }
    void portraits()
    {
        QFETCH(StateChange, before);
        QFETCH(JSONValue, characters);
        QFETCH(StateCheck, check);
        StoryMechanicsState state;
        before(state);
        applyPortraitChanges(*characters.arrayValue(), state);
        check(state);
    }

    void validation_data()
    {
        QTest::addColumn<JSONValue>("changes");
        QTest::addColumn<bool>("valid");
        const auto row = [](const char *name, const char *changes, bool valid) {
            QTest::newRow(name) << jv(changes) << valid;
        };
        row("an empty list", "[]", true);
        row("age as the number 30", "[{'name':'Mara','age':30}]", true);
        row("every field as text, and a reason",
            "[{'name':'Mara','gender':'f','age':'31','look':'l','height':'h','hair':'x','breasts':'b','bodyType':'t',"
            "'portraitBg':'g','portraitAngle':'a','reason':'magic'}]",
            true);
        // Null is accepted but is no change by itself; here look supplies the one the entry needs.
        row("null fields do not count but pass", "[{'name':'Mara','hair':null,'look':'tall'}]", true);
        row("not a list", "{'name':'Mara','age':30}", false);
        // One bad element refuses the list, although the first would pass alone.
        row("an element that is no object", "[{'name':'Mara','age':30},'Mara']", false);
        row("an empty object", "[{}]", false);
        row("only a reason", "[{'name':'Mara','reason':'magic'}]", false);
        row("hair as blanks only", "[{'name':'Mara','hair':'  '}]", false);
        row("age as a Boolean", "[{'name':'Mara','age':true}]", false);
        row("age as an object", "[{'name':'Mara','age':{}}]", false);
        row("height as a number", "[{'name':'Mara','height':170}]", false);
        row("a reason that is no text", "[{'name':'Mara','age':30,'reason':1}]", false);
        row("a name of blanks", "[{'name':' \\n ','age':30}]", false);
        for (const qsizetype length : {120, 121}) {
            JSONValue::Object change{{u"name"_s, JSONValue(QString(length, u'M'))}, {u"age"_s, JSONValue(30)}};
            QTest::addRow("a name of %d characters", int(length))
                << JSONValue(JSONValue::Array{JSONValue(change)}) << (length == 120);
        }
        row("constructor in capitals", "[{'name':'CONSTRUCTOR','age':30}]", false);
        row("a name that is no text", "[{'name':7,'age':30}]", false);
        // Unknown keys are refused here, whereas the portrait changes drop them quietly.
        row("an extra key", "[{'name':'Mara','age':30,'mood':'sad'}]", false);
    }
    void validation()
    {
        QFETCH(JSONValue, changes);
        QFETCH(bool, valid);
        try {
            validateCanonicalChanges(changes);
            // Reached when nothing was thrown, so a row that expects a refusal fails here. The
            // handler does the reverse and also pins the text, which is the same for all refusals.
            QVERIFY(valid);
        } catch (const StoryMechanicsError &error) {
            QVERIFY(!valid);
            QCOMPARE(error.message(),
                     u"A canonicalChanges transformation needs a named character and supported identity values."_s);
        }
    }

    void canonical_data()
    {
        QTest::addColumn<StateChange>("before");
        QTest::addColumn<JSONValue>("changes");
        QTest::addColumn<StateCheck>("check");
        const auto row = [](const char *name, StateChange before, const char *changes, StateCheck check) {
            QTest::newRow(name) << before << jv(changes) << check;
        };
        const char *mara = "{'Mara':{'name':'Mara','age':'30','hair':'red','ref':'r','refHash':'h','liveRef':'l',"
                           "'sceneRefSig':'s','sceneRefAt':12,'uploadRef':'u'}}";
        const auto cleared = [mara](const QSet<QString> &fields) {
            return withCast(
                mara, [fields](StoryMechanicsState &state) { state.clearedIdentityFields.insert(u"Mara"_s, fields); });
        };
        const auto unchanged = [](const StoryMechanicsState &state) {
            QCOMPARE(JSONValue(state.characters.value(u"Mara"_s)),
                     jv("{'name':'Mara','age':'30','hair':'red','ref':'r',"
                        "'refHash':'h','liveRef':'l','sceneRefSig':'s',"
                        "'sceneRefAt':12,'uploadRef':'u'}"));
            QVERIFY(state.invalidatedPortraits.isEmpty());
        };
        // 30 as a number equals the text 30 on file, so there is no change and the stored age
        // remains text.
        row("age '30' to 30 keeps the portrait", cast(mara), "[{'name':'Mara','age':30}]", unchanged);
        // A real change stores the new age and empties the portrait fields: texts become empty and
        // sceneRefAt 0. The name also joins invalidatedPortraits, which makes
        // applyPortraitChanges() hold on to the references from then on. The reason is not stored.
        row("age 30 to 31 clears the portrait", cast(mara), "[{'name':'Mara','age':31,'reason':'a year passed'}]",
            [](const StoryMechanicsState &state) {
                QCOMPARE(JSONValue(state.characters.value(u"Mara"_s)),
                         jv("{'name':'Mara','age':31,'hair':'red','ref':'','refHash':'','liveRef':'','sceneRefSig':'',"
                            "'sceneRefAt':0,'uploadRef':''}"));
                QCOMPARE(state.invalidatedPortraits, QSet<QString>{u"Mara"_s});
            });
        // Names are matched exactly here: mara does not reach Mara, though it does in the portrait
        // changes.
        row("an unknown name changes nothing", cast(mara), "[{'name':'Nell','age':31},{'name':'mara','age':31}]",
            unchanged);
        // Trimmed, the hair is the same, so the portrait stays. Naming the field still takes hair
        // off the cleared list, and look remains there.
        row("equal trimmed hair keeps the portrait, uncleared", cleared({u"hair"_s, u"look"_s}),
            "[{'name':'Mara','hair':' red '}]", [unchanged](const StoryMechanicsState &state) {
                unchanged(state);
                QCOMPARE(state.clearedIdentityFields.value(u"Mara"_s), QSet<QString>{u"look"_s});
            });
        row("blank, null and untaken values are left alone", cast(mara),
            "[{'name':'Mara','hair':'  ','look':null,'height':170,'age':''}]", unchanged);
        // The 5 is stepped over. ref, refHash, liveRef, sceneRefSig and sceneRefAt are written
        // although the record had none of them; uploadRef is not, since it was missing.
        row("through an alias, not a list element",
            withCast("{'Mara':{'name':'Mara','hair':'red'}}",
                     [](StoryMechanicsState &state) { state.characterAliases.insert(u"Miller"_s, u"Mara"_s); }),
            "[5,{'name':'Miller','hair':' black '}]", [](const StoryMechanicsState &state) {
                QCOMPARE(JSONValue(state.characters.value(u"Mara"_s)),
                         jv("{'name':'Mara','hair':'black','ref':'','refHash':'','liveRef':'','sceneRefSig':'',"
                            "'sceneRefAt':0}"));
            });
        row("not a list", cast(mara), "{'name':'Mara','age':31}", unchanged);
    }
    void canonical()
    {
        QFETCH(StateChange, before);
        QFETCH(JSONValue, changes);
        QFETCH(StateCheck, check);
        StoryMechanicsState state;
        before(state);
        // Passed as it is, not as an array, because the function itself has to cope with a value
        // that is no list.
        applyCanonicalTransformations(changes, state);
        check(state);
    }
};

QTEST_GUILESS_MAIN(tst_StoryCastChanges)
#include "tst_StoryCastChanges.moc"
