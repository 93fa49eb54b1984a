/*
 * Exercises two ways of changing a character in a StoryMechanicsState: renaming it, and applying a
 * JSON record of edits to its fields. The tests start from a fresh castState, call renameCharacter
 * or applyCharacterEdits on it in place, and compare the result with expected maps, aliases,
 * cleared fields and stale portraits. The edit cases are table rows that pair a record with a
 * check run on the state afterwards. An edit that does not fit the record's rules is skipped
 * without an error, whereas a rename that meets a taken name throws.
 */
#include "MechanicsFixtures.h"
#include "StoryCharacterEdits.h"
#include "StoryMechanicsError.h"
#include "StorySetupSeeding.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The first list holds the fields an edit may touch; 'mood' is not in it, so the rows below expect
// it to be dropped. The second list is a subset of the first, and the rows show a real change to
// its 'hair' or 'look' making the portrait stale.
const StoryCharacterFields policyFields{{u"role"_s, u"look"_s, u"age"_s, u"gender"_s, u"hair"_s, u"wearing"_s,
                                         u"pose"_s, u"expression"_s, u"ref"_s, u"uploadRef"_s},
                                        {u"look"_s, u"age"_s, u"gender"_s, u"hair"_s}};

// Mara, filed everywhere a character is, and Nell.
StoryMechanicsState castState()
{
    // Mara has an entry in each structure keyed by character name, so a rename that forgets one of
    // them shows up. The two characters keep their id under different keys, 'tessary.characterID'
    // and 'characterId'. Mara also starts with 'look' cleared and her portrait already
    // invalidated, which the rows about her have to allow for.
    StoryMechanicsState state;
    state.protagonistName = u"Ada"_s;
    state.characters.insert(u"Mara"_s, jobject("{'name':'Mara','hair':'red','ref':'r0','tessary.characterID':'c-1'}"));
    state.characters.insert(u"Nell"_s, jobject("{'name':'Nell','characterId':'c-2'}"));
    state.relationships = {{u"Mara"_s, 40}, {u"Nell"_s, 30}};
    // Deliberately not alphabetical, so the expected order after a rename cannot come from sorting
    // the names.
    state.relationshipOrder = {u"Nell"_s, u"Mara"_s};
    state.meters.insert(u"Mara"_s, {{u"anger"_s, 10}});
    state.meterLabels.insert(u"Mara"_s, {{u"anger"_s, u"Cross"_s}});
    state.playerRelationships.insert(u"Mara"_s, {{u"trust"_s, 5}});
    state.guardScopes.insert(u"Mara"_s, {{u"the mill"_s, 50}});
    state.clearedIdentityFields.insert(u"Mara"_s, {u"look"_s});
    state.invalidatedPortraits.insert(u"Mara"_s);
    state.you = jobject("{'look':'plain','wearing':'cloak','pose':'','expression':''}");
    return state;
}

} // namespace

class tst_StoryCharacterEdits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rename()
    {
        StoryMechanicsState state = castState();
        // The old name is given in lower case although the state is keyed by 'Mara': the lookup
        // ignores case.
        renameCharacter(u"mara"_s, u"Mara Stone"_s, state);
        // These seven maps must each lose the old key and gain the new one. On failure the message
        // lists the keys of the map at fault.
        for (const QStringList &keys :
             {state.characters.keys(), state.relationships.keys(), state.meters.keys(), state.meterLabels.keys(),
              state.playerRelationships.keys(), state.guardScopes.keys(), state.clearedIdentityFields.keys()})
            QVERIFY2(keys.contains(u"Mara Stone"_s) && !keys.contains(u"Mara"_s), qPrintable(keys.join(u',')));
        // The name is also stored inside the character's own object, so moving the map key is not
        // enough.
        QCOMPARE(state.characters.value(u"Mara Stone"_s).value(u"name"_s), JSONValue(u"Mara Stone"_s));
        QCOMPARE(state.relationshipOrder, (QStringList{u"Nell"_s, u"Mara Stone"_s}));
        QCOMPARE(state.invalidatedPortraits, QSet<QString>{u"Mara Stone"_s});
        // The alias key is the old name as the caller spelled it, 'mara', not the stored 'Mara'.
        // The next check finds it from 'MARA', so aliases resolve without regard to case.
        QCOMPARE(state.characterAliases, (QMap<QString, QString>{{u"mara"_s, u"Mara Stone"_s}}));
        QCOMPARE(resolveCharacterID(u"MARA"_s, state), u"Mara Stone"_s);
    }

    void renameInLetterCase()
    {
        // The new name equals the old one when case is ignored, so a conflict check that did not
        // leave out the character being renamed would reject this.
        StoryMechanicsState state = castState();
        renameCharacter(u"Mara"_s, u"MARA"_s, state);
        QVERIFY(state.characters.contains(u"MARA"_s) && !state.characters.contains(u"Mara"_s));
        QCOMPARE(state.relationshipOrder, (QStringList{u"Nell"_s, u"MARA"_s}));
        QCOMPARE(state.characterAliases, (QMap<QString, QString>{{u"Mara"_s, u"MARA"_s}}));
    }

    void renameTwice()
    {
        StoryMechanicsState state = castState();
        // Aliases are kept flat: after Mara to B and B to C, the entry for 'Mara' is rewritten
        // from 'B' to 'C', so an old name leads to the current one in a single step.
        renameCharacter(u"Mara"_s, u"B"_s, state);
        renameCharacter(u"B"_s, u"C"_s, state);
        QCOMPARE(state.characterAliases, (QMap<QString, QString>{{u"B"_s, u"C"_s}, {u"Mara"_s, u"C"_s}}));
        QVERIFY(state.characters.contains(u"C"_s));
        // Back to the first name: the alias that would now point to itself goes.
        renameCharacter(u"C"_s, u"Mara"_s, state);
        QCOMPARE(state.characterAliases, (QMap<QString, QString>{{u"B"_s, u"Mara"_s}, {u"C"_s, u"Mara"_s}}));
    }

    // A conflict leaves the whole state as it was, whichever map meets it.
    void renameConflict_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<StateChange>("before");
        // The lambda is wrapped in StateChange because the row's << deduces its type from the
        // argument, and Qt Test requires that type to match the column's.
        QTest::newRow("a cast member") << u"nell"_s << StateChange([](StoryMechanicsState &) {});
        // 'ONA' exists only as a key in the meters, with no character behind it, and still blocks
        // 'Ona'. The check therefore looks beyond the characters map and ignores case.
        QTest::newRow("only a meter owner") << u"Ona"_s << StateChange([](StoryMechanicsState &state) {
            state.meters.insert(u"ONA"_s, {{u"anger"_s, 1}});
        });
    }
    void renameConflict()
    {
        QFETCH(QString, newName);
        QFETCH(StateChange, before);
        StoryMechanicsState state = castState();
        before(state);
        // Copied after the row's setup has run; a copy taken earlier would lack the added 'ONA'
        // meter and the final comparison would fail.
        const StoryMechanicsState original = state;
        QVERIFY_THROWS_EXCEPTION(StoryMechanicsError, renameCharacter(u"Mara"_s, newName, state));
        // The macro above checks only the exception's type, so the call is repeated to read its
        // message. The repeat meets the same conflict because the first attempt left the state
        // alone.
        try {
            renameCharacter(u"Mara"_s, newName, state);
        } catch (const StoryMechanicsError &error) {
            QCOMPARE(error.message(), u"An edit rename conflicts with the live cast."_s);
        }
        QVERIFY(state == original);
    }

    void edits_data()
    {
        QTest::addColumn<JSONValue>("record");
        QTest::addColumn<StateCheck>("check");
        // Taking the check as a StateCheck parameter converts each lambda to the column's type
        // before it is streamed into the row.
        const auto row = [](const char *name, const char *record, StateCheck check) {
            QTest::newRow(name) << jv(record) << check;
        };
        const auto unchanged = [](const StoryMechanicsState &state) { QVERIFY(state == castState()); };
        // Builds a check for Nell's whole object and her cleared fields. It captures by copy
        // because the check runs in edits(), after edits_data() has returned; the captured pointer
        // stays valid as it points to a string literal.
        const auto nell = [](const char *expected, QSet<QString> cleared = {}) {
            return [=](const StoryMechanicsState &state) {
                QCOMPARE(JSONValue(state.characters.value(u"Nell"_s)), jv(expected));
                QCOMPARE(state.clearedIdentityFields.value(u"Nell"_s), cleared);
            };
        };
        row("version 2 is ignored", "{'version':2,'edits':[{'sourceName':'Nell','set':{'role':'smith'}}]}", unchanged);
        row("version as text is ignored", "{'version':'1','edits':[{'sourceName':'Nell','set':{'role':'smith'}}]}",
            unchanged);
        row("not an object", "[{'sourceName':'Nell','set':{'role':'smith'}}]", unchanged);
        // 'c-1' is Mara's id while the name says Nell. When the two disagree the edit is dropped,
        // and neither character changes.
        row("another characterID is ignored",
            "{'version':1,'edits':[{'sourceName':'Nell','characterID':'c-1','set':{'role':'smith'}}]}", unchanged);
        row("an unknown character is ignored", "{'version':1,'edits':[{'sourceName':'Ona','set':{'role':'smith'}}]}",
            unchanged);
        // Neither a numeric sourceName nor a list entry that is plain text stops the record; both
        // are passed over.
        row("no sourceName text", "{'version':1,'edits':[{'sourceName':5,'set':{'role':'smith'}},'x']}", unchanged);
        row("the matching characterID applies",
            "{'version':1,'edits':[{'sourceName':'nell','characterID':'c-2','set':{'role':'smith','mood':'x'}}]}",
            nell("{'name':'Nell','characterId':'c-2','role':'smith'}"));
        row("no characterID applies", "{'version':1,'edits':[{'sourceName':'Nell','set':{'role':'smith'}}]}",
            nell("{'name':'Nell','characterId':'c-2','role':'smith'}"));
        // Clearing writes an empty text rather than removing the key. Of the two cleared fields
        // only 'hair' is remembered in clearedIdentityFields; the 5 and the unknown 'mood' are
        // skipped.
        row("clearing hair records it; clearing pose does not",
            "{'version':1,'edits':[{'sourceName':'Nell','clear':['hair','pose',5,'mood']}]}",
            [nell](const StoryMechanicsState &state) {
                nell("{'name':'Nell','characterId':'c-2','hair':'','pose':''}", {u"hair"_s})(state);
                QVERIFY(!state.invalidatedPortraits.contains(u"Nell"_s)); // Nell had no hair to lose
            });
        // The look changes and the edit brings no new ref, so the old 'r0' is emptied too: a
        // changed appearance must not keep the earlier picture.
        row("setting a cleared field takes it off the cleared fields",
            "{'version':1,'edits':[{'sourceName':'Mara','set':{'look':'tall'}}]}",
            [](const StoryMechanicsState &state) {
                QVERIFY(state.clearedIdentityFields.value(u"Mara"_s).isEmpty());
                QCOMPARE(state.characters.value(u"Mara"_s).value(u"ref"_s), JSONValue(QString()));
            });
        // A ref sent along with the visual change is trimmed from ' r9 ' to 'r9' and kept, yet the
        // portrait is still marked stale.
        row("a visual change makes the portrait stale",
            "{'version':1,'edits':[{'sourceName':'Nell','set':{'hair':'grey','ref':' r9 '}}]}",
            [nell](const StoryMechanicsState &state) {
                nell("{'name':'Nell','characterId':'c-2','hair':'grey','ref':'r9'}")(state);
                QVERIFY(state.invalidatedPortraits.contains(u"Nell"_s));
            });
        // Within one edit 'clear' has the last word over 'set', and the emptied ref counts as a
        // cleared field.
        row("clearing ref wins over a new ref",
            "{'version':1,'edits':[{'sourceName':'Nell','set':{'ref':'r9'},'clear':['ref']}]}",
            [nell](const StoryMechanicsState &state) {
                nell("{'name':'Nell','characterId':'c-2','ref':''}", {u"ref"_s})(state);
                QVERIFY(state.invalidatedPortraits.contains(u"Nell"_s));
            });
        row("the same hair is no visual change",
            "{'version':1,'edits':[{'sourceName':'Mara','set':{'hair':'red','ref':'r1'}}]}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(state.characters.value(u"Mara"_s).value(u"ref"_s), JSONValue(u"r1"_s));
            });
        // ' ada ' matches the protagonist 'Ada' after trimming and ignoring case. The result goes
        // to state.you, with '__you__' as the key for its cleared fields and portrait. Changing
        // the look also adds an empty ref, and of the two cleared fields only 'gender' is
        // recorded.
        row("the protagonist by name",
            "{'version':1,'edits':[{'sourceName':' ada ','characterID':'__you__','set':{'look':'scarred'},"
            "'clear':['wearing','gender']}]}",
            [](const StoryMechanicsState &state) {
                QCOMPARE(JSONValue(state.you),
                         jv("{'look':'scarred','wearing':'','gender':'','pose':'','expression':'',"
                            "'ref':''}"));
                QCOMPARE(state.clearedIdentityFields.value(u"__you__"_s), QSet<QString>{u"gender"_s});
                QVERIFY(state.invalidatedPortraits.contains(u"__you__"_s));
            });
        // The second edit sees the result of the first: role becomes 'smith', then empty. In the
        // reverse order 'smith' would remain.
        row("edits apply in order",
            "{'version':1,'edits':[{'sourceName':'Nell','set':{'role':'smith'}},{'sourceName':'Nell','clear':['role']}]"
            "}",
            nell("{'name':'Nell','characterId':'c-2','role':''}", {u"role"_s}));
    }
    void edits()
    {
        QFETCH(JSONValue, record);
        QFETCH(StateCheck, check);
        StoryMechanicsState state = castState();
        // A failed QVERIFY or QCOMPARE inside a check returns only from that lambda; Qt Test still
        // records the row as failed.
        applyCharacterEdits(record, policyFields, state);
        check(state);
    }
};

// Runs without a GUI application. The moc output is included below because the Q_OBJECT class is
// defined in this .cpp rather than in a header.
QTEST_GUILESS_MAIN(tst_StoryCharacterEdits)
#include "tst_StoryCharacterEdits.moc"
