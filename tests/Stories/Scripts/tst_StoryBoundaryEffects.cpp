// The setup edits recorded at one scene boundary, applied to the state and the working facts with
// the modules the program ships.
#include "ReplayFixtures.h"
#include "StoryBoundaryEffects.h"
#include "StoryEditHistory.h"
#include "StoryMechanicsSeeding.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// One scene played, Mara known, courage at 4, the history's baseline "base".
struct BoundaryFixture {
    // The document handed to the call as the source of the recorded events. Tests compare against
    // `working` and `state`, the two that the call changes.
    StoryDocument story;
    StoryDocument working;
    StoryMechanicsState state;

    explicit BoundaryFixture(const QByteArray &eventsAtOne)
    {
        story = playableStory();
        story.scenes.append(narratedScene(1));
        // The argument is spliced in as raw text, so it has to be a complete JSON array of events,
        // brackets included.
        story.extensions.insert(editHistoryKey(), parsed("{\"baseline\":{\"id\":\"base\",\"afterScene\":0},\"events\":"
                                                         + eventsAtOne + "}"));
        // Copied after the history is inserted, so both documents start equal and a later
        // difference in `working` comes from the effects.
        working = story;
        state = seedFromSetup(story);
        // Set after seeding, which would otherwise supply its own value. The variable tests rely
        // on this 4 to tell a kept live value from an authored one such as 9.
        state.vars[u"courage"_s].value = JSONValue(4);
        // Same id as the baseline in the history above, so the state starts as if no later event
        // had been applied.
        state.historyRevision = u"base"_s;
    }

    // Runs one boundary and changes `working` and `state` in place. The default of 1 matches the
    // `afterScene` that effectsEvent writes. A StoryMechanicsError passes through to the caller,
    // which eventShape depends on.
    void apply(qsizetype boundary = 1) { applySetupEffects(story, boundary, working, state, characterPolicyFields()); }
};

// Builds one event for boundary 1. The id is put between quotes without escaping, and `effects`
// must already be valid JSON. Events needing a non-text id are spelled out by hand in the tests.
QByteArray effectsEvent(const char *id, const QByteArray &effects)
{
    return "{\"id\":\"" + QByteArray(id) + "\",\"afterScene\":1,\"effects\":" + effects + "}";
}

} // namespace

class tst_StoryBoundaryEffects : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eventShape_data()
    {
        QTest::addColumn<QByteArray>("events");
        QTest::addColumn<bool>("valid");
        // At the boundary being applied, `effects` must be present and be an object: a number, an
        // array or a missing key is refused, while an empty object is accepted and changes nothing
        // of note here.
        QTest::newRow("effects a number") << j("[{'afterScene':1,'effects':1}]") << false;
        QTest::newRow("effects an array") << j("[{'afterScene':1,'effects':[]}]") << false;
        QTest::newRow("no effects") << j("[{'afterScene':1,'id':'e'}]") << false;
        QTest::newRow("empty effects") << j("[{'afterScene':1,'effects':{}}]") << true;
        // A malformed event at another boundary is not read here.
        QTest::newRow("elsewhere") << j("[{'afterScene':2}]") << true;
    }
    void eventShape()
    {
        QFETCH(QByteArray, events);
        QFETCH(bool, valid);
        BoundaryFixture fixture(events);
        try {
            fixture.apply();
            // Reached when nothing was thrown, so a malformed row that is wrongly accepted fails
            // here instead of passing silently.
            QVERIFY(valid);
        } catch (const StoryMechanicsError &error) {
            QVERIFY(!valid);
            // Every malformed shape gives the same general message, so callers cannot tell the
            // rows apart by text.
            QCOMPARE(error.message(), contractsUnavailableMessage());
        }
    }

    void boundaryWithoutEvents()
    {
        // The event is well formed but recorded at boundary 1, while the call below asks for
        // boundary 0. Its Rope must therefore not appear.
        BoundaryFixture fixture(j("[{'id':'e','afterScene':1,'effects':{'inventoryChanges':[{'item':'Rope'}]}}]"));
        const StoryMechanicsState state = fixture.state;
        const StoryDocument working = fixture.working;
        fixture.apply(0);
        QVERIFY(fixture.state == state);
        QCOMPARE(fixture.working, working);
        QCOMPARE(fixture.state.historyRevision, u"base"_s);
    }

    // The second event removes what the first added: they ran in recorded order.
    void eventsInOrder_data()
    {
        // The id is held as raw JSON, quotes included, so that one column can carry both a text id
        // and a number.
        QTest::addColumn<QByteArray>("secondID");
        QTest::addColumn<std::optional<QString>>("revision");
        QTest::newRow("text id") << QByteArray("\"b\"") << std::optional<QString>(u"b"_s);
        // A number is no usable revision. The expected value is an empty optional, not "a" from
        // the first event: the last event decides even when its id cannot be used.
        QTest::newRow("number id") << QByteArray("2") << std::optional<QString>();
    }
    void eventsInOrder()
    {
        QFETCH(QByteArray, secondID);
        QFETCH(std::optional<QString>, revision);
        // The first event gives Rope and Lamp. In the second, ' rope ' matches Rope despite case
        // and padding and removes it, the entry whose item is 7 is passed over, and Map is
        // appended. That leaves Lamp, then Map.
        BoundaryFixture fixture(
            "[" + effectsEvent("a", j("{'inventoryChanges':[{'item':'Rope','desc':'Hemp'},{'item':'Lamp'}]}")) + ","
            + j("{'afterScene':1,'effects':{'inventoryChanges':[{'item':' rope ','op':'remove'},{'item':7},"
                "{'item':'Map','desc':'Old'}]},'id':")
            + secondID + "}]");
        fixture.apply();
        QCOMPARE(fixture.state.inventory, (QList<StoryInventoryItem>{{u"Lamp"_s, QString()}, {u"Map"_s, u"Old"_s}}));
        QCOMPARE(fixture.state.historyRevision, revision);
    }

    void addedCast()
    {
        // Mara is already known, so her entry with the look 'short' must not disturb her character
        // or meters. Ossian has a look and Pell has none, which covers newcomers with and without
        // one.
        BoundaryFixture fixture("["
                                + effectsEvent("e", j("{'addedCast':[{'name':'Mara','look':'short'},{'name':"
                                                      "'Ossian','look':'an old sailor'},{'name':'Pell'}]}"))
                                + "]");
        const StoryMechanicsState before = fixture.state;
        fixture.apply();
        QCOMPARE(fixture.state.characters.value(u"Mara"_s), before.characters.value(u"Mara"_s));
        QCOMPARE(fixture.state.meters.value(u"Mara"_s), before.meters.value(u"Mara"_s));
        QVERIFY(fixture.state.characters.contains(u"Ossian"_s));
        QVERIFY(fixture.state.characters.contains(u"Pell"_s));
        // What seeding gives a newcomer alone, and nothing more.
        StoryDocument alone = fixture.working;
        // The same two newcomers as in the event, without Mara, so seeding this document gives the
        // values they should have received.
        alone.authorCast = json::decode<QList<StoryCastMember>>(j("[{'name':'Ossian','look':'an old sailor'},{'name':"
                                                                  "'Pell'}]"));
        // Without authored variables the comparison seed is about the cast alone.
        alone.authorVars.clear();
        const StoryMechanicsState seeded = seedFromSetup(alone);
        for (const QString &name : {u"Ossian"_s, u"Pell"_s}) {
            QCOMPARE(fixture.state.characters.value(name), seeded.characters.value(name));
            // Compares presence, not a number, so a newcomer gets a relationship entry exactly
            // when plain seeding would create one.
            QCOMPARE(fixture.state.relationships.contains(name), seeded.relationships.contains(name));
            QCOMPARE(fixture.state.meters.value(name), seeded.meters.value(name));
        }
        // Adding cast must not reorder the known relationships or reset variables; courage is
        // still at its live 4.
        QCOMPARE(fixture.state.relationshipOrder, before.relationshipOrder);
        QCOMPARE(fixture.state.vars, before.vars);
    }

    void relationships_data()
    {
        QTest::addColumn<QByteArray>("change");
        // The bond expected afterwards, where an empty optional means the entry is gone. The test
        // starts Mara at 10, so 10 means the change was ignored.
        QTest::addColumn<std::optional<double>>("bond");
        QTest::addColumn<QByteArray>("guard");
        // The lower-case 'mara' has to reach the entry stored under "Mara".
        QTest::newRow("bond set") << j("{'character':'mara','bond':{'value':40}}") << std::optional<double>(40)
                                  << QByteArray("{}");
        // The clear wins over the value beside it: the entry is removed, not set to 50.
        QTest::newRow("bond clear with a value") << j("{'character':'Mara','bond':{'op':'clear','value':50}}")
                                                 << std::optional<double>() << QByteArray("{}");
        QTest::newRow("bond not an object")
            << j("{'character':'Mara','bond':50}") << std::optional<double>(10) << QByteArray("{}");
        QTest::newRow("no character") << j("{'bond':{'value':40}}") << std::optional<double>(10) << QByteArray("{}");
        // Topics are set first and cleared second. Secrets 30 and debts 20 go in, then debts is
        // taken out, leaving secrets at 30.
        QTest::newRow("guard topics") << j("{'character':'Mara','guardScopes':{'set':{'secrets':30,'debts':20},"
                                           "'clear':['debts']}}")
                                      << std::optional<double>(10) << j("{'secrets':30}");
    }
    void relationships()
    {
        QFETCH(QByteArray, change);
        QFETCH(std::optional<double>, bond);
        QFETCH(QByteArray, guard);
        // The leading 7 is not an object. It must be skipped without stopping the real change that
        // follows it.
        BoundaryFixture fixture("[" + effectsEvent("e", "{\"relationships\":[7," + change + "]}") + "]");
        fixture.state.relationships.insert(u"Mara"_s, 10);
        fixture.apply();
        // Presence is checked separately because value() on a missing key returns a default 0,
        // which would look like a bond of 0.
        QCOMPARE(fixture.state.relationships.contains(u"Mara"_s), bond.has_value());
        if (bond)
            QCOMPARE(fixture.state.relationships.value(u"Mara"_s), *bond);
        QMap<QString, double> expectedGuard;
        const JSONValue::Object topics = *parsed(guard).objectValue();
        for (auto it = topics.cbegin(); it != topics.cend(); ++it)
            expectedGuard.insert(it.key(), *it.value().numberValue());
        // A missing entry and an empty one both read as an empty map here, so the "{}" rows accept
        // either.
        QCOMPARE(fixture.state.guardScopes.value(u"Mara"_s), expectedGuard);
    }

    void axes()
    {
        // Axes follow the same set-then-clear order, so fear is set to 5 and then dropped. The
        // `fromPlayer` part lands in `playerRelationships`, apart from Mara's own meters.
        BoundaryFixture fixture("["
                                + effectsEvent("e", j("{'relationships':[{'character':'Mara','axes':{'set':"
                                                      "{'trust':60,'fear':5},'clear':['fear']},'fromPlayer':{'set':"
                                                      "{'attraction':30}}}]}"))
                                + "]");
        fixture.apply();
        QCOMPARE(fixture.state.meters.value(u"Mara"_s).value(u"trust"_s), 60);
        QVERIFY(!fixture.state.meters.value(u"Mara"_s).contains(u"fear"_s));
        QCOMPARE(fixture.state.playerRelationships.value(u"Mara"_s).value(u"attraction"_s), 30);
    }

    void variables_data()
    {
        QTest::addColumn<QByteArray>("variables");
        QTest::addColumn<QByteArray>("expected"); // name -> value, null: no such variable
        QTest::newRow("remove an undefined name") << j("{'remove':['ghost','hasKey']}") << j("{'courage':4}");
        QTest::newRow("remove an authored one") << j("{'remove':['courage']}") << j("{'courage':null}");
        // The definition's 9 does not replace a running value; courage stays at 4.
        QTest::newRow("redefinition keeps the value")
            << j("{'definitions':{'courage':{'type':'stat','value':9,'desc':'Nerve'}}}") << j("{'courage':4}");
        // An explicit entry under `values` does replace it, and the text '7' is turned into the
        // number 7 for a stat.
        QTest::newRow("redefinition with a value")
            << j("{'definitions':{'courage':{'type':'stat','value':9}},'values':{'courage':'7'}}")
            << j("{'courage':7}");
        // The definition is in place before values are read, so 'yes' becomes true for the new
        // flag. 'other' has no definition and is not created.
        QTest::newRow("new definition") << j("{'definitions':{'calm':{'type':'flag','value':false}},'values':{'calm':"
                                             "'yes','other':1}}")
                                        << j("{'calm':true,'other':null}");
    }
    void variables()
    {
        QFETCH(QByteArray, variables);
        QFETCH(QByteArray, expected);
        BoundaryFixture fixture("[" + effectsEvent("e", "{\"variables\":" + variables + "}") + "]");
        fixture.apply();
        const JSONValue::Object wanted = *parsed(expected).objectValue();
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            QCOMPARE(fixture.state.vars.contains(it.key()), !it.value().isNull());
            // The set of authored names has to move in step with `vars`: a removed variable leaves
            // both, a new one enters both.
            QCOMPARE(fixture.state.authoredVariableNames.contains(it.key()), !it.value().isNull());
            if (!it.value().isNull())
                QCOMPARE(fixture.state.vars.value(it.key()).value, it.value());
        }
    }

    void specialAndFacts_data()
    {
        QTest::addColumn<QByteArray>("effects");
        QTest::addColumn<bool>("taken");
        QTest::newRow("specialChanged true") << j("{'specialChanged':true}") << true;
        QTest::newRow("specialChanged false") << j("{'specialChanged':false}") << false;
        QTest::newRow("specialChanged absent") << j("{}") << false;
        // The number 1 does not count as true; the flag must be a real boolean.
        QTest::newRow("specialChanged 1") << j("{'specialChanged':1}") << false;
    }
    void specialAndFacts()
    {
        QFETCH(QByteArray, effects);
        QFETCH(bool, taken);
        BoundaryFixture fixture("[" + effectsEvent("e", effects) + "]");
        // A recognisable earlier special, so a row that should leave it alone can be told from one
        // that takes the special of the working facts.
        fixture.state.special = parsed(j("{'id':'old','label':'Old'}"));
        const auto before = fixture.state.special;
        // Placed in the state and not in `working`, so finding it in the working facts afterwards
        // shows that the call carried it over.
        fixture.state.plotLifecycle = *parsed(j("[{'id':'letter','fired':true}]")).arrayValue();
        fixture.apply();
        QCOMPARE(fixture.state.special, taken ? fixture.working.facts.special : before);
        // The automation's plot records travel with the facts through the edit.
        QCOMPARE(fixture.working.facts.plotPoints, *fixture.state.plotLifecycle);
        QCOMPARE(fixture.state.plotLifecycle->first(), parsed(j("{'id':'letter','fired':true}")));
        // Checked on every row, including the one with empty effects: the state's copy of the
        // authored facts matches the working facts after any applied event.
        QCOMPARE(fixture.state.authoredFacts, fixture.working.facts);
        QCOMPARE(fixture.state.protagonistName, u"You"_s);
    }
};

// Runs the tests without a GUI. The generated moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(tst_StoryBoundaryEffects)
#include "tst_StoryBoundaryEffects.moc"
