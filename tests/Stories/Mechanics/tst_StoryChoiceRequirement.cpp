/*
 * Covers the conditions that can lock a story choice: whether a requirement is well formed,
 * whether the current state meets it, and which text explains a lock. parseChoiceRequirement
 * returns a problem or nothing, and lockedReason returns a reason or nothing, so an empty result
 * means acceptable or open. The lock tests start from requirementState, change it through the
 * row's setup and then ask for the reason. Smaller tests pin down the comparison, place matching
 * and content rules by themselves.
 */
#include "MechanicsFixtures.h"
#include "StoryChoiceRequirement.h"
#include "StoryMechanicsRules.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Mara met, the protagonist with a rope at the old mill in the evening.
StoryMechanicsState requirementState()
{
    StoryMechanicsState state;
    state.axes = defaultMechanicsAxes();
    state.relationships.insert(u"Mara"_s, 35);
    // The alias points to 'mara' in lower case while the maps use 'Mara', so resolving 'the
    // miller' takes the alias and then a match that ignores case.
    state.characterAliases.insert(u"the miller"_s, u"mara"_s);
    state.meters.insert(u"Mara"_s, {{u"anger"_s, 12}});
    // Mara has only an 'anger' meter and the inventory only a rope; rows about another meter or
    // item rely on that absence.
    state.inventory.append({u"rope"_s, QString()});
    state.locationName = u"The Old Mill"_s;
    state.timeOfDay = u"Evening"_s;
    return state;
}

} // namespace

class tst_StoryChoiceRequirement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void problems_data()
    {
        QTest::addColumn<JSONValue>("requirement");
        QTest::addColumn<QString>("problem"); // empty: acceptable
        // The JSON itself serves as the row's name, so a failure shows the exact requirement. Each
        // text must therefore be unique.
        const auto row = [](const char *json, const char *problem) {
            QTest::newRow(json) << jv(json) << QString::fromUtf8(problem);
        };
        row("[]", "A choice requirement is not an object.");
        row("'gold'", "A choice requirement is not an object.");
        row("3", "A choice requirement is not an object.");
        row("true", "A choice requirement is not an object.");
        // A requirement asks about exactly one subject. Two subjects, none at all, or a key that
        // does not belong give the same problem.
        row("{'var':'gold','item':'rope'}", "A choice has unsupported or ambiguous requirements.");
        row("{}", "A choice has unsupported or ambiguous requirements.");
        row("{'item':'rope','note':'x'}", "A choice has unsupported or ambiguous requirements.");
        row("{'rel':'Mara','op':'!=','value':3}", "A choice uses an unsupported comparison.");
        // An op that is not text is not an error, unlike the unknown text '!=' above; a lock row
        // below shows it being treated as '=='.
        row("{'rel':'Mara','op':7,'value':3}", "");
        row("{'meter':'Mara'}", "A character-meter requirement is malformed.");
        // The meter object may hold only its character and axis: the extra 'note' is refused even
        // though both of those are fine.
        row("{'meter':{'character':'Mara','axis':'trust','note':'x'},'value':1}",
            "A choice refers to an unknown character meter.");
        row("{'meter':{'character':'Mara','axis':'courage'},'value':1}",
            "A choice refers to an unknown character meter.");
        // Axis names are matched with their case, so 'Trust' is not 'trust'.
        row("{'meter':{'character':'Mara','axis':'Trust'},'value':1}",
            "A choice refers to an unknown character meter.");
        row("{'meter':{'character':'__proto__','axis':'trust'},'value':1}",
            "A choice refers to an unknown character meter.");
        row("{'meter':{'character':'Mara','axis':'trust'}}", "A comparison has no target value.");
        row("{'var':'gold'}", "A comparison has no target value.");
        // A null target differs from a missing one and gets its own problem. Only single values
        // can be compared, so arrays and objects are refused too.
        row("{'var':'gold','value':null}", "A comparison target is not a supported scalar.");
        row("{'rel':'Mara','value':[1]}", "A comparison target is not a supported scalar.");
        row("{'var':'gold','value':{}}", "A comparison target is not a supported scalar.");
        // The value is missing here as well, but the identifier is reported, so the name is
        // checked before the target.
        row("{'var':'  '}", "A choice requirement has an invalid identifier.");
        // 'Constructor' is refused as a name although it is ordinary text, and its capital letter
        // does not get it through.
        row("{'var':'Constructor','value':1}", "A choice requirement has an invalid identifier.");
        row("{'item':7}", "A choice requirement has an invalid identifier.");
        row("{'location':'a\\nb'}", "A choice requirement has an invalid identifier.");
        row("{'item':'rope'}", "");
        // Time requirements do not compare against a target, so a null value that would be refused
        // for a var does no harm.
        row("{'time':'dusk','value':null}", "");
        row("{'var':'gold','op':'is','value':'yes'}", "");
        row("{'meter':{'character':'Mara','axis':'trust'},'op':'>','value':20}", "");
    }
    void problems()
    {
        QFETCH(JSONValue, requirement);
        QFETCH(QString, problem);
        // An absent problem becomes an empty text, which is how the table marks an acceptable
        // requirement.
        const std::optional<QString> found = parseChoiceRequirement(requirement, defaultMechanicsAxes());
        QCOMPARE(found.value_or(QString()), problem);
    }

    void problemsOutsideJSON()
    {
        // A choice without a requirement is acceptable. The empty axis list does not matter in
        // this test, since no meter is involved.
        QCOMPARE(parseChoiceRequirement(std::nullopt, {}), std::optional<QString>());
        // 199 letters plus an 'e' with a combining accent make 201 UTF-16 units but 200 visible
        // characters, which is exactly the limit. One more letter goes over it.
        const QString name200 = QString(199, u'a') + u"e\u0301"_s;
        QCOMPARE(parseChoiceRequirement(JSONValue(JSONValue::Object{{u"item"_s, JSONValue(name200)}}), {}),
                 std::optional<QString>());
        QCOMPARE(parseChoiceRequirement(JSONValue(JSONValue::Object{{u"item"_s, JSONValue(name200 + u"a"_s)}}), {}),
                 std::optional<QString>(u"A choice requirement has an invalid identifier."_s));
        // JSON has no way to write infinity, so this value is built directly instead of being
        // parsed.
        QCOMPARE(
            parseChoiceRequirement(
                JSONValue(JSONValue::Object{{u"var"_s, JSONValue(u"gold"_s)}, {u"value"_s, JSONValue(qInf())}}), {}),
            std::optional<QString>(u"A comparison target must be finite."_s));
    }

    void locks_data()
    {
        QTest::addColumn<JSONValue>("requirement");
        QTest::addColumn<StateChange>("setup");
        QTest::addColumn<QString>("reason"); // empty: open
        const auto row = [](const char *name, const char *requirement, StateChange setup, const char *reason) {
            QTest::newRow(name) << jv(requirement) << setup << QString::fromUtf8(reason);
        };
        // Returns a setup that stores the parsed value in the 'gold' variable. The pointer is
        // captured by copy and refers to a literal, so it is still valid when locks() runs the
        // setup later.
        const auto gold = [](const char *value) {
            return StateChange([value](StoryMechanicsState &s) { s.vars[u"gold"_s].value = jv(value); });
        };
        const auto nothing = StateChange([](StoryMechanicsState &) {});
        const char *atLeastTen = "{'var':'gold','op':'>=','value':10}";
        row("gold 12 >= 10", atLeastTen, gold("12"), "");
        // Text that reads as a number is compared as one: '12' counts as 12 and meets the 10.
        row("gold '12' >= 10", atLeastTen, gold("'12'"), "");
        row("gold 9 >= 10", atLeastTen, gold("9"), "Not available yet");
        row("no gold", atLeastTen, nothing, "Not available yet");
        // The leading space keeps ' 12' from being read as a number, so the choice stays locked
        // just as if there were no gold.
        row("gold ' 12' unreadable", atLeastTen, gold("' 12'"), "Not available yet");
        const auto met = [](const char *value) {
            return StateChange([value](StoryMechanicsState &s) { s.vars[u"met_mara"_s].value = jv(value); });
        };
        // 'is' compares truth rather than equality: 'yes' and 1 both satisfy true, while 0 and
        // empty text do not.
        const char *isMet = "{'var':'met_mara','op':'is','value':true}";
        row("is: true", isMet, met("true"), "");
        row("is: 'yes'", isMet, met("'yes'"), "");
        row("is: 1", isMet, met("1"), "");
        row("is: false", isMet, met("false"), "Not available yet");
        row("is: 0", isMet, met("0"), "Not available yet");
        row("is: ''", isMet, met("''"), "Not available yet");
        row("== text 10 against 10", "{'var':'gold','value':'10'}", gold("10"), "");
        // Equality also goes by number where both sides have one, so '10.0' equals 10; two plain
        // texts are compared as they are.
        row("== text 10.0 against 10", "{'var':'gold','value':'10.0'}", gold("10"), "");
        row("== equal texts", "{'var':'gold','value':'lots'}", gold("'lots'"), "");
        row("== other texts", "{'var':'gold','value':'lots'}", gold("'few'"), "Not available yet");
        row("op of another type is ==", "{'var':'gold','op':1,'value':10}", gold("10"), "");
        row("< and <=", "{'var':'gold','op':'<','value':10}", gold("9.5"), "");
        row("item ' Rope ' carried as 'rope'", "{'item':' Rope '}", nothing, "");
        // The name in the lock text is trimmed but keeps its capital, giving 'You need Lantern'.
        row("item missing", "{'item':' Lantern '}", nothing, "You need Lantern");
        // Places match when either name contains the other, ignoring case: 'Mill' lies within 'The
        // Old Mill', and 'the old mill yard' in the next row contains it.
        row("place contained", "{'location':'Mill'}", nothing, "");
        row("place contains the current", "{'location':'the old mill yard'}", nothing, "");
        row("place 'mill'", "{'location':'mill'}",
            StateChange([](StoryMechanicsState &s) { s.locationName = u"mill"_s; }), "");
        row("wrong place", "{'location':'Mill'}",
            StateChange([](StoryMechanicsState &s) { s.locationName = u"Kitchen"_s; }), "Not the right place");
        // Every text contains the empty one, so an empty location has to be ruled out or it would
        // match any place.
        row("no place", "{'location':'Mill'}", StateChange([](StoryMechanicsState &s) { s.locationName.clear(); }),
            "Not the right place");
        row("time", "{'time':'evening'}", nothing, "");
        row("wrong time", "{'time':'dawn'}", nothing, "Not the right time");
        // Mara has no 'trust' entry and none is filled in for her, so there is nothing to compare
        // and the choice is locked.
        row("meter without a value or default", "{'meter':{'character':'Mara','axis':'trust'},'op':'>','value':20}",
            nothing, "Not available yet");
        row("meter recorded", "{'meter':{'character':'the miller','axis':'anger'},'op':'>=','value':12}", nothing, "");
        // Nell has no meters, so the axis default is used. Passing '> 50' and failing '> 60' in
        // the next row places that default above 50 and no higher than 60.
        row("meter default compared", "{'meter':{'character':'Nell','axis':'resolve'},'op':'>','value':50}", nothing,
            "");
        row("meter default too low", "{'meter':{'character':'Nell','axis':'resolve'},'op':'>','value':60}", nothing,
            "Not available yet");
        // 'The Miller' leads through the alias to Mara's 35, which is more than 30 but not more
        // than the 40 asked for in the next row.
        row("relationship through an alias", "{'rel':'The Miller','op':'>','value':30}", nothing, "");
        row("relationship too low", "{'rel':'mara','op':'>','value':40}", nothing, "Not available yet");
        // A missing relationship is not taken as 0, which would be below 40 and open the choice.
        row("no relationship", "{'rel':'Tom','op':'<','value':40}", nothing, "Not available yet");
        // A malformed requirement locks the choice with a general text instead of opening it or
        // throwing.
        row("malformed", "{'var':'gold','item':'rope'}", nothing, "This choice uses unsupported requirements");
        row("null requirement", "null", nothing, "");
    }
    void locks()
    {
        QFETCH(JSONValue, requirement);
        QFETCH(StateChange, setup);
        QFETCH(QString, reason);
        StoryMechanicsState state = requirementState();
        setup(state);
        // The empty object stands for a choice without authored lock text, so the default reasons
        // appear.
        QCOMPARE(lockedReason(requirement, {}, state).value_or(QString()), reason);
    }

    // The author's own text replaces every default lock text, never an open choice.
    void authorsLockText()
    {
        const StoryMechanicsState state = requirementState();
        const JSONValue::Object authored = jobject("{'lockedReason':'  The door is barred. '}");
        // Even a malformed requirement shows the author's text, trimmed at both ends.
        QCOMPARE(lockedReason(jv("{'var':'gold','item':'rope'}"), authored, state),
                 std::optional<QString>(u"The door is barred."_s));
        QCOMPARE(lockedReason(jv("{'item':'key'}"), authored, state), std::optional<QString>(u"The door is barred."_s));
        QCOMPARE(lockedReason(jv("{'item':'rope'}"), authored, state), std::optional<QString>());
        // Blank text, or a value that is not text, counts as no authored text and the default
        // returns.
        QCOMPARE(lockedReason(jv("{'item':'key'}"), jobject("{'lockedReason':'  '}"), state),
                 std::optional<QString>(u"You need key"_s));
        QCOMPARE(lockedReason(jv("{'item':'key'}"), jobject("{'lockedReason':5}"), state),
                 std::optional<QString>(u"You need key"_s));
        QCOMPARE(lockedReason(std::nullopt, authored, state), std::optional<QString>());
    }

    void specialGate_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("abilityId");
        QTest::addColumn<QString>("statusReason");
        QTest::addColumn<QString>("reason");
        QTest::newRow("available for it") << true << u"blink"_s << QString() << QString();
        // The status is for 'dash' while the choice names 'blink', so it does not count. The
        // reason stays the gate's own even though the choice carries an authored lockedReason.
        QTest::newRow("another ability") << true << u"dash"_s << QString() << u"This Special is unavailable."_s;
        QTest::newRow("unavailable, with a reason")
            << false << u"blink"_s << u"No Special uses remain."_s << u"No Special uses remain."_s;
    }
    void specialGate()
    {
        QFETCH(bool, available);
        QFETCH(QString, abilityId);
        QFETCH(QString, statusReason);
        QFETCH(QString, reason);
        // The state is built without a specialStatus, which the first check depends on; the row's
        // status is assigned only after it.
        StoryMechanicsState state = requirementState();
        const JSONValue::Object extensions = jobject("{'specialId':'blink','lockedReason':'Not this way.'}");
        // Without a status there is nothing to check against.
        QCOMPARE(lockedReason(std::nullopt, extensions, state), std::optional<QString>());
        StorySpecialStatus status;
        status.ok = true;
        status.available = available;
        status.abilityId = abilityId;
        status.reason = statusReason;
        state.specialStatus = status;
        QCOMPARE(lockedReason(std::nullopt, extensions, state).value_or(QString()), reason);
        // Past the gate the requirement decides.
        if (reason.isEmpty())
            QCOMPARE(lockedReason(jv("{'item':'key'}"), extensions, state), std::optional<QString>(u"Not this way."_s));
    }

    void comparisons()
    {
        QVERIFY(compareRequirement(jv("'12'"), u">="_s, jv("'10'")));
        // A decimal comma does not make a number, so '2,5' is not greater than 2.
        QVERIFY(!compareRequirement(jv("'2,5'"), u">"_s, jv("2")));
        QVERIFY(compareRequirement(jv("{'a':1}"), u"=="_s, jv("{'a':1}")));
        // The same objects that are equal under '==' fail '>=': ordering needs numbers on both
        // sides, and equality alone does not satisfy it.
        QVERIFY(!compareRequirement(jv("{'a':1}"), u">="_s, jv("{'a':1}")));
        // An empty array counts as true for 'is', although hasContent below calls it empty. The
        // two rules are not interchangeable.
        QVERIFY(compareRequirement(jv("[]"), u"is"_s, jv("'x'")));
        QVERIFY(compareRequirement(jv("null"), u"=="_s, jv("false")));
        // A blank place matches nothing, while the next check shows trimming and case being
        // ignored on real names.
        QVERIFY(!placeOrTimeMatches(u" "_s, u"mill"_s));
        QVERIFY(placeOrTimeMatches(u"MILL"_s, u" the mill "_s));
    }

    void content_data()
    {
        QTest::addColumn<JSONValue>("value");
        QTest::addColumn<bool>("content");
        // Zero has content, unlike false, so this is not a truth test. A single space has content
        // too, since text is not trimmed first.
        QTest::newRow("zero") << jv("0") << true;
        QTest::newRow("empty text") << jv("''") << false;
        QTest::newRow("text") << jv("' '") << true;
        QTest::newRow("empty array") << jv("[]") << false;
        QTest::newRow("object") << jv("{'a':null}") << true;
        QTest::newRow("false") << jv("false") << false;
        QTest::newRow("true") << jv("true") << true;
        QTest::newRow("null") << jv("null") << false;
    }
    void content()
    {
        QFETCH(JSONValue, value);
        QFETCH(bool, content);
        QCOMPARE(hasContent(value), content);
        // A missing value has no content, the same answer as for a JSON null.
        QVERIFY(!hasContent(std::nullopt));
    }
};

QTEST_GUILESS_MAIN(tst_StoryChoiceRequirement)
#include "tst_StoryChoiceRequirement.moc"
