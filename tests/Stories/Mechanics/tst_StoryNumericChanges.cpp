/*
 * Checks the arithmetic of relationship and meter changes on a story state, table by table. Each
 * _data slot fills rows, and the slot of the same name without the suffix runs once per row. For
 * relationships and meters, a row carries a state edit called before and a JSON array of changes;
 * the test builds a fresh state, runs the edit, applies the changes and compares what the state
 * then holds. Nothing passes from one row to the next, so rows can be added or reordered freely.
 */
#include "MechanicsFixtures.h"
#include "StoryMechanicsRules.h"
#include "StoryNumericChanges.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

StoryMechanicsState baseState()
{
    StoryMechanicsState state;
    state.axes = defaultMechanicsAxes();
    state.protagonistName = u"Ada"_s;
    return state;
}

// Fills both the value map and the order list, because the tests compare both afterwards. Using it
// twice for one name would overwrite the value but append the name a second time.
StateChange relationship(const QString &name, double value)
{
    // Captures by value: the edit is kept in a row and runs later, after the parameters are gone.
    return [=](StoryMechanicsState &state) {
        state.relationships.insert(name, value);
        state.relationshipOrder.append(name);
    };
}

// Indexing creates the owner's map on first use, so a row need not set the owner up. It writes no
// label; rows that need one add it themselves.
StateChange meter(const QString &owner, const QString &axis, double value)
{
    return [=](StoryMechanicsState &state) { state.meters[owner].insert(axis, value); };
}

// Gives rows without a starting edit something callable, so the test bodies can run before(state)
// with no check.
StateChange noChange()
{
    return [](StoryMechanicsState &) {};
}

} // namespace

// Qt Test finds the private slots through the meta-object and pairs them by name, so a renamed
// test needs its _data slot renamed too.
class tst_StoryNumericChanges : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fairMath_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("lowest");
        QTest::addColumn<double>("expected");
        // The amount is scaled by the room left in its direction. On -100 to 100, going up from 30
        // leaves 70 of 200: 15 * 70 / 200 = 5.25, and 35.25 rounds to 35. Going down leaves 130 of
        // 200: -20 * 0.65 = -13, which gives 17.
        QTest::newRow("up from 30, signed") << 30.0 << 15.0 << -100.0 << 35.0;
        QTest::newRow("down from 30, signed") << 30.0 << -20.0 << -100.0 << 17.0;
        QTest::newRow("zero only rounds") << 30.4 << 0.0 << -100.0 << 30.0;
        QTest::newRow("half rounds up") << 50.0 << 1.0 << 0.0 << 51.0;
        QTest::newRow("at the top nothing is left") << 100.0 << 30.0 << 0.0 << 100.0;
        QTest::newRow("down on a 0 to 100 scale") << 50.0 << -20.0 << 0.0 << 40.0;
    }
    void fairMath()
    {
        QFETCH(double, value);
        QFETCH(double, amount);
        QFETCH(double, lowest);
        QFETCH(double, expected);
        QCOMPARE(fairMathSum(value, amount, lowest), expected);
    }

    // One scene's relationship changes for one character: summed, then capped.
    void relationships_data()
    {
        QTest::addColumn<StateChange>("before");
        QTest::addColumn<JSONValue>("changes");
        QTest::addColumn<bool>("useVersion2");
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("expected");
        // Keeps the values in the same order as the columns above, since << fills them by
        // position.
        const auto row = [](const char *name, StateChange before, const char *changes, bool v2, QString key,
                            double expected) { QTest::newRow(name) << before << jv(changes) << v2 << key << expected; };
        // A new character starts at 30, so fair math gives 35.25, rounded to 35. The gain is under
        // the cap of 8.
        row("add 15 to a new character", noChange(), "[{'character':'Mara','op':'add','value':15}]", false, u"Mara"_s,
            35);
        // Fair math alone would give 17, a drop of 13; the cap allows 8, hence 22.
        row("add -20 from 30, capped by 8", relationship(u"Mara"_s, 30),
            "[{'character':'Mara','op':'add','value':-20}]", false, u"Mara"_s, 22);
        row("set 80 from 30", relationship(u"Mara"_s, 30), "[{'character':'Mara','value':80}]", false, u"Mara"_s, 38);
        row("set 80 from 30, major", relationship(u"Mara"_s, 30), "[{'character':'Mara','value':80,'major':true}]",
            false, u"Mara"_s, 48);
        row("set 80 from 30, cheat", relationship(u"Mara"_s, 30), "[{'character':'Mara','value':80,'cheat':'yes'}]",
            false, u"Mara"_s, 80);
        // The major flag alone does not widen the cap; the wanted change must be big enough too.
        // Here 40 - 30 = 10 is still cut to 8, while the 12 in the next row passes whole under the
        // cap of 18.
        row("a major change of 10 keeps the cap of 8", relationship(u"Mara"_s, 30),
            "[{'character':'Mara','value':40,'major':1}]", false, u"Mara"_s, 38);
        row("a major change of 12 gets the cap of 18", relationship(u"Mara"_s, 30),
            "[{'character':'Mara','value':42,'major':1}]", false, u"Mara"_s, 42);
        // ' mara ' is trimmed and matched without regard to case, so both adds count for Mara: 5 +
        // 5 = 10, cut to 8.
        row("version 2: two adds of 5 capped together", relationship(u"Mara"_s, 30),
            "[{'character':'Mara','op':'add','value':5},{'character':' mara ','op':'add','value':5}]", true, u"Mara"_s,
            38);
        // Each add is scaled from the rounded value the last one left: 30 + 5 * 0.35 = 31.75, so
        // 32, then 32 + 5 * 0.34 = 33.7, so 34. Without rounding between the steps the result
        // would be 33.
        row("version 1: two adds of 5 by fair math", relationship(u"Mara"_s, 30),
            "[{'character':'Mara','op':'add','value':5},{'character':'Mara','op':'add','value':5}]", false, u"Mara"_s,
            34);
        row("value missing: a new character still gets 30", noChange(), "[{'character':'Mara','op':'add'}]", false,
            u"Mara"_s, 30);
        // The first entry has no usable number and is dropped whole. If its cheat flag carried
        // over, the set to 90 would escape the cap and end at 90, not 38.
        row("value an object: its cheat is not read", relationship(u"Mara"_s, 30),
            "[{'character':'Mara','value':{},'cheat':true},{'character':'Mara','value':90}]", false, u"Mara"_s, 38);
        // Numeric text counts as a number: from 30 to 12 is a drop of 18, cut to 8. In the next
        // row the leading blank makes the text unusable, and 30 stays.
        row("value as text", relationship(u"Mara"_s, 30), "[{'character':'Mara','value':'12'}]", false, u"Mara"_s, 22);
        row("value as padded text is no number", relationship(u"Mara"_s, 30), "[{'character':'Mara','value':' 12'}]",
            false, u"Mara"_s, 30);
        // The operation is matched by exact case, so 5 is a target here and the drop is cut to 8.
        // Read as an add, it would give 32.
        row("'Add' is a set", relationship(u"Mara"_s, 30), "[{'character':'Mara','op':'Add','value':5}]", false,
            u"Mara"_s, 22);
        row("cheat clamped to the bounds", relationship(u"Mara"_s, 30),
            "[{'character':'Mara','value':500,'cheat':true}]", false, u"Mara"_s, 100);
        // 'the miller' has to find the alias 'The Miller', and its target 'mara' has to find the
        // stored key Mara, so both steps ignore case. A miss at either would show up as a wrong
        // key.
        row(
            "through an alias",
            [](StoryMechanicsState &state) {
                relationship(u"Mara"_s, 30)(state);
                state.characterAliases.insert(u"The Miller"_s, u"mara"_s);
            },
            "[{'character':'the miller','value':0}]", false, u"Mara"_s, 22);
        // Fair math on a huge value overflows; the next step would make it no number at all.
        row("huge values stay numbers", relationship(u"Mara"_s, 30),
            "[{'character':'Mara','value':1e308},{'character':'Mara','op':'add','value':1e308},"
            "{'character':'Mara','op':'add','value':1}]",
            false, u"Mara"_s, 38);
    }
    void relationships()
    {
        QFETCH(StateChange, before);
        QFETCH(JSONValue, changes);
        QFETCH(bool, useVersion2);
        QFETCH(QString, key);
        QFETCH(double, expected);
        StoryMechanicsState state = baseState();
        before(state);
        applyRelationshipChanges(*changes.arrayValue(), useVersion2, state);
        // Comparing the whole key list, not just one value, proves that no second entry was made
        // under another spelling.
        QCOMPARE(state.relationships.keys(), QStringList{key});
        QCOMPARE(state.relationships.value(key), expected);
        QCOMPARE(state.relationshipOrder, QStringList{key});
    }

    // An entry with an unusable name must be refused before anything is stored. A usable name
    // without a value still gets 30, so a later refusal would leave that default behind.
    void unusableRelationshipChanges()
    {
        StoryMechanicsState state = baseState();
        applyRelationshipChanges(*jv("[{'character':'constructor','value':5},{'character':'  ','value':5},"
                                     "{'character':5,'value':5},{},'Mara',{'character':'Ma\\u0007ra','value':5}]")
                                      .arrayValue(),
                                 false, state);
        QVERIFY(state.relationships.isEmpty());
        QVERIFY(state.relationshipOrder.isEmpty());
    }

    // Above 16 entries the oldest characters who are not on stage go first.
    void pruning_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("present");
        QTest::addColumn<QList<int>>("removed");
        // One over 16, so one has to go: C00 is on stage and is passed over, which leaves C01. In
        // the next row four have to go, and with 0 and 2 passed over they are 1, 3, 4 and 5.
        QTest::newRow("17, the oldest on stage") << 17 << QList<int>{0} << QList<int>{1};
        QTest::newRow("20, two of the oldest on stage") << 20 << QList<int>{0, 2} << QList<int>{1, 3, 4, 5};
        QTest::newRow("16 are kept") << 16 << QList<int>{} << QList<int>{};
        // Being on stage outranks the limit: with nobody to drop, all 18 stay.
        QTest::newRow("everyone on stage")
            << 18 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17} << QList<int>{};
    }
    void pruning()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, present);
        QFETCH(QList<int>, removed);
        StoryMechanicsState state = baseState();
        // Two digits make alphabetical order equal index order: C02 sorts before C10, where C2
        // would not. The comparison with keys() below needs that.
        const auto name = [](int index) { return u"C%1"_s.arg(index, 2, 10, QChar(u'0')); };
        for (int index = 0; index < count; ++index) {
            relationship(name(index), 30)(state);
            state.characters.insert(name(index), JSONValue::Object{{u"present"_s, JSONValue(present.contains(index))}});
        }
        // An empty list of changes is enough to start the pruning, so the values stay out of the
        // result.
        applyRelationshipChanges({}, false, state);
        QStringList expected;
        for (int index = 0; index < count; ++index) {
            if (!removed.contains(index))
                expected.append(name(index));
        }
        QCOMPARE(state.relationshipOrder, expected);
        QCOMPARE(state.relationships.keys(), expected);
    }

    void axisNames_data()
    {
        QTest::addColumn<JSONValue>("change");
        QTest::addColumn<bool>("willpowerAxis");
        QTest::addColumn<OptionalText>("expected");
        QTest::newRow("will") << jv("{'axis':'will'}") << false << OptionalText(u"resolve"_s);
        QTest::newRow("Shield") << jv("{'axis':'Shield'}") << false << OptionalText(u"shields"_s);
        QTest::newRow("HEAT") << jv("{'axis':'HEAT'}") << false << OptionalText(u"arousal"_s);
        // 'will' is another name for resolve, but 'Willpower' is not. It resolves just when the
        // axes hold a willpower key, as in the next row.
        QTest::newRow("Willpower, no such axis") << jv("{'axis':'Willpower'}") << false << OptionalText();
        QTest::newRow("Willpower, a story axis") << jv("{'axis':'Willpower'}") << true << OptionalText(u"willpower"_s);
        QTest::newRow("axisRaw when axis names none")
            << jv("{'axis':'x','axisRaw':'stamina'}") << false << OptionalText(u"energy"_s);
        QTest::newRow("axis first") << jv("{'axis':'trust','axisRaw':'stamina'}") << false << OptionalText(u"trust"_s);
        QTest::newRow("axis not a text") << jv("{'axis':5}") << false << OptionalText();
    }
    void axisNames()
    {
        QFETCH(JSONValue, change);
        QFETCH(bool, willpowerAxis);
        QFETCH(OptionalText, expected);
        QMap<QString, StoryMechanicsAxis> axes = defaultMechanicsAxes();
        if (willpowerAxis)
            axes.insert(u"willpower"_s, StoryMechanicsAxis());
        axes.insert(u"Capital"_s, StoryMechanicsAxis());
        QCOMPARE(resolveAxisKey(*change.objectValue(), axes), expected);
        // A story axis spelled with capitals can never be named.
        QCOMPARE(resolveAxisKey(jobject("{'axis':'Capital'}"), axes), OptionalText());
    }

    // One group of meter changes (one owner, one axis); the value and label it leaves.
    void meters_data()
    {
        QTest::addColumn<StateChange>("before");
        QTest::addColumn<JSONValue>("changes");
        QTest::addColumn<bool>("useVersion2");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("axis");
        QTest::addColumn<OptionalNumber>("expected"); // none: no meter
        QTest::addColumn<OptionalText>("label");      // none: no label
        const auto row = [](const char *name, StateChange before, const char *changes, QString owner, QString axis,
                            OptionalNumber expected, OptionalText label = {}, bool v2 = false) {
            QTest::newRow(name) << before << jv(changes) << v2 << owner << axis << expected << label;
        };
        const QString mara = u"Mara"_s;
        // The wanted rise of 80 is cut to 28, so 10 ends at 38. Arousal, in the next row, allows
        // 40 and ends at 50.
        row("set 10 to 90", meter(mara, u"anger"_s, 10), "[{'character':'Mara','axis':'anger','value':90}]", mara,
            u"anger"_s, 38.0);
        row("set 10 to 90 on arousal", meter(mara, u"arousal"_s, 10),
            "[{'character':'Mara','axis':'arousal','value':90}]", mara, u"arousal"_s, 50.0);
        // Without an earlier value there is nothing to cap against, so 90 is stored as it is. A
        // clear earlier in the same list has the same effect, as the next row shows.
        row("set 90 on a meter new in the scene", noChange(), "[{'character':'Mara','axis':'anger','value':90}]", mara,
            u"anger"_s, 90.0);
        row("set 90 after a clear", meter(mara, u"anger"_s, 10),
            "[{'character':'Mara','axis':'anger','op':'CLEAR'},{'character':'Mara','axis':'anger','value':90}]", mara,
            u"anger"_s, 90.0);
        row("set with cheat", meter(mara, u"anger"_s, 10), "[{'character':'Mara','axis':'anger','value':90,'cheat':1}]",
            mara, u"anger"_s, 90.0);
        // Two limits meet here. The cap of 28 would allow 32, but from this starting value resolve
        // may lose 20 at most, so 40 stands.
        row("resolve 60 set to 20 is held at 40", meter(mara, u"resolve"_s, 60),
            "[{'character':'Mara','axis':'resolve','value':20}]", mara, u"resolve"_s, 40.0);
        row("resolve 60 set to 20 with cheat", meter(mara, u"resolve"_s, 60),
            "[{'character':'Mara','axis':'resolve','value':20,'cheat':true}]", mara, u"resolve"_s, 20.0);
        // From 45 the limit of 20 does not apply, just the cap: 45 - 28 = 17.
        row("resolve below 50 is not held", meter(mara, u"resolve"_s, 45),
            "[{'character':'Mara','axis':'resolve','value':0}]", mara, u"resolve"_s, 17.0);
        // The loss is measured from 80, the value before the first change. Fair math gives 56 and
        // then about 39, which is lifted to 60; a limit measured per step would have let it fall
        // to 42.
        row("resolve held over several changes", meter(mara, u"resolve"_s, 80),
            "[{'character':'Mara','axis':'will','op':'add','value':-30},"
            "{'character':'Mara','axis':'will','op':'add','value':-30}]",
            mara, u"resolve"_s, 60.0, u"Will"_s);
        row("add by fair math", meter(mara, u"anger"_s, 50),
            "[{'character':'Mara','axis':'anger','op':'add','value':20}]", mara, u"anger"_s, 60.0);
        row("add plainly in version 2", meter(mara, u"anger"_s, 50),
            "[{'character':'Mara','axis':'anger','op':'add','value':20}]", mara, u"anger"_s, 70.0, {}, true);
        // An unset attraction starts at 0, the middle of its signed scale, with 100 of 200 left
        // above: 20 * 100 / 200 = 10.
        row("add on a signed axis", noChange(), "[{'character':'Mara','axis':'attraction','op':'add','value':20}]",
            mara, u"attraction"_s, 10.0);
        row("clamped to the axis", meter(mara, u"anger"_s, 10),
            "[{'character':'Mara','axis':'anger','value':-50,'cheat':true}]", mara, u"anger"_s, 0.0);
        row("no usable change stores the default", noChange(), "[{'character':'Mara','axis':'resolve','value':[]}]",
            mara, u"resolve"_s, 60.0);
        // Unlike attraction above, trust has no default to add to, so the add is dropped and no
        // meter appears.
        row("trust: add before any value is ignored", noChange(),
            "[{'character':'Mara','axis':'trust','op':'add','value':5}]", mara, u"trust"_s, OptionalNumber());
        row("trust: set 10, then add 5", noChange(),
            "[{'character':'Mara','axis':'trust','value':10},{'character':'Mara','axis':'trust','op':'add','value':5}]",
            mara, u"trust"_s, 15.0);
        // Trust refuses numeric text, which a relationship accepts.
        row("trust: 10 as text is ignored", meter(mara, u"trust"_s, 3),
            "[{'character':'Mara','axis':'trust','value':'10'}]", mara, u"trust"_s, 3.0);
        row(
            "clear removes meter and label",
            [](StoryMechanicsState &state) {
                meter(u"Mara"_s, u"anger"_s, 10)(state);
                state.meterLabels[u"Mara"_s].insert(u"anger"_s, u"Seething"_s);
            },
            "[{'character':'Mara','axis':'anger','value':50},{'character':'Mara','axis':'anger','op':'remove'}]", mara,
            u"anger"_s, OptionalNumber());
        // The word used for the axis becomes the label when it differs from the key. 'Energy', two
        // rows below, differs in case alone and gives none.
        row("axisRaw stamina gives the label Stamina", noChange(),
            "[{'character':'Mara','axisRaw':'stamina','value':40}]", mara, u"energy"_s, 40.0, u"Stamina"_s);
        row("axisRaw power_surge gives Power Surge", noChange(),
            "[{'character':'Mara','axis':'energy','axisRaw':'power_surge','value':40}]", mara, u"energy"_s, 40.0,
            u"Power Surge"_s);
        row("no label from the key itself", noChange(), "[{'character':'Mara','axis':'Energy','value':40}]", mara,
            u"energy"_s, 40.0);
        row("a label given is trimmed and cut to 40", noChange(),
            "[{'character':'Mara','axis':'energy','value':40,'label':'  "
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa '}]",
            mara, u"energy"_s, 40.0, QString(40, u'a'));
        // The stored label wins over one derived from axisRaw, which would have been Stamina.
        row(
            "an existing label is kept without a new one",
            [](StoryMechanicsState &state) { state.meterLabels[u"Mara"_s].insert(u"energy"_s, u"Spent"_s); },
            "[{'character':'Mara','axisRaw':'stamina','value':40}]", mara, u"energy"_s, 40.0, u"Spent"_s);
        // Both names lead to one owner, so the changes form one group: set to 40, then 40 + 10 *
        // 60 / 100 = 46.
        row("the protagonist by any name", noChange(),
            "[{'character':'ada','axis':'energy','value':40},{'character':'You','axis':'energy','op':'add','value':10}"
            "]",
            u"__you__"_s, u"energy"_s, 46.0);
    }
    void meters()
    {
        QFETCH(StateChange, before);
        QFETCH(JSONValue, changes);
        QFETCH(bool, useVersion2);
        QFETCH(QString, owner);
        QFETCH(QString, axis);
        QFETCH(OptionalNumber, expected);
        QFETCH(OptionalText, label);
        StoryMechanicsState state = baseState();
        before(state);
        applyMeterChanges(*changes.arrayValue(), useVersion2, state);
        const auto meters = state.meters.value(owner);
        // A missing meter must stay distinct from one at 0, and value() alone would give 0 for
        // both.
        QCOMPARE(meters.contains(axis) ? OptionalNumber(meters.value(axis)) : OptionalNumber(), expected);
        const auto labels = state.meterLabels.value(owner);
        QCOMPARE(labels.contains(axis) ? OptionalText(labels.value(axis)) : OptionalText(), label);
    }

    // Several groups in one call must each keep their result. The add on trust has no value to
    // build on, 'nothing' is no axis and 'prototype' is refused as an owner, so just anger and
    // energy remain.
    void meterGroupsWriteBack()
    {
        StoryMechanicsState state = baseState();
        applyMeterChanges(*jv("[{'character':'Mara','axis':'anger','value':20},{'character':'Mara','axis':'energy',"
                              "'value':30},{'character':'Mara','axis':'trust','op':'add','value':1},"
                              "{'character':'Mara','axis':'nothing','value':1},{'character':'prototype','axis':'anger',"
                              "'value':1}]")
                               .arrayValue(),
                          false, state);
        QCOMPARE(state.meters.keys(), QStringList{u"Mara"_s});
        QCOMPARE(state.meters.value(u"Mara"_s), (QMap<QString, double>{{u"anger"_s, 20}, {u"energy"_s, 30}}));
        // The label map is stored even when empty.
        QVERIFY(state.meterLabels.contains(u"Mara"_s));
        QVERIFY(state.meterLabels.value(u"Mara"_s).isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_StoryNumericChanges)
#include "tst_StoryNumericChanges.moc"
