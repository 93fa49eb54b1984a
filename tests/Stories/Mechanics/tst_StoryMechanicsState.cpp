/*
 * Checks what a new mechanics state holds and that its equality takes every listed field into
 * account. Each row of the table carries a small function that changes one field. The test applies
 * it to a fresh state and expects the result to differ from an untouched one. A field added to the
 * state is covered only once it gets a row of its own.
 */
#include "MechanicsFixtures.h"
#include "StoryMechanicsState.h"

using namespace tessary;
using namespace Qt::StringLiterals;

class tst_StoryMechanicsState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyState()
    {
        const StoryMechanicsState state;
        QVERIFY(state == StoryMechanicsState());
        // The history starts as an empty JSON object, not as null, and the encounterHistory row
        // below relies on that difference.
        QCOMPARE(state.encounterHistory, JSONValue(JSONValue::Object()));
        QCOMPARE(state.nativeCanon.version, 1);
        QCOMPARE(state.nativeCanon.revision, 0);
        QVERIFY(!state.plotLifecycle && !state.authoredFacts && !state.historyRevision && !state.specialStatus
                && !state.special);
    }

    // Any one field changed, an absent optional made present included, makes two states differ.
    void everyFieldCounts_data()
    {
        QTest::addColumn<StateChange>("change");
        // Each lambda has a type of its own. Passing it through this helper converts it to
        // StateChange, the type declared for the column, which the row's << must be given.
        const auto row = [](const char *name, StateChange change) { QTest::newRow(name) << change; };
        row("vars", [](auto &s) { s.vars.insert(u"a"_s, {}); });
        row("relationships", [](auto &s) { s.relationships.insert(u"a"_s, 1); });
        row("relationshipOrder", [](auto &s) { s.relationshipOrder.append(u"a"_s); });
        // Reading with [] is already the change: it inserts an empty entry under "a". Equality
        // must tell a key with nothing in it from no key at all.
        row("meters", [](auto &s) { s.meters[u"a"_s]; });
        row("meterLabels", [](auto &s) { s.meterLabels[u"a"_s]; });
        row("playerRelationships", [](auto &s) { s.playerRelationships[u"a"_s]; });
        row("guardScopes", [](auto &s) { s.guardScopes[u"a"_s]; });
        row("characters", [](auto &s) { s.characters[u"a"_s]; });
        row("invalidatedPortraits", [](auto &s) { s.invalidatedPortraits.insert(u"a"_s); });
        row("clearedIdentityFields", [](auto &s) { s.clearedIdentityFields[u"a"_s]; });
        // The same holds for a key whose value is JSON null.
        row("you", [](auto &s) { s.you.insert(u"a"_s, JSONValue()); });
        row("inventory", [](auto &s) { s.inventory.append(StoryInventoryItem()); });
        row("locationName", [](auto &s) { s.locationName = u"a"_s; });
        row("timeOfDay", [](auto &s) { s.timeOfDay = u"a"_s; });
        row("setting", [](auto &s) { s.setting = u"a"_s; });
        row("places", [](auto &s) { s.places.insert(u"a"_s, QString()); });
        row("placeOrder", [](auto &s) { s.placeOrder.append(u"a"_s); });
        row("special", [](auto &s) { s.special = JSONValue(); });
        row("nativeCanon", [](auto &s) { s.nativeCanon.revision = 1; });
        row("bible", [](auto &s) { s.bible.append(StoryBibleEntry()); });
        row("encounterLog", [](auto &s) { s.encounterLog.insert(u"a"_s, 0); });
        row("encounterHistory", [](auto &s) { s.encounterHistory = JSONValue(); });
        row("plotLifecycle", [](auto &s) { s.plotLifecycle = JSONValue::Array(); });
        row("pendingLuck", [](auto &s) { s.pendingLuck = u"a"_s; });
        row("period", [](auto &s) { s.period = u"night"_s; });
        row("pendingAmbient", [](auto &s) { s.pendingAmbient = u"a"_s; });
        row("triggers", [](auto &s) { s.triggers.insert(u"a"_s, JSONValue()); });
        row("triggerOrder", [](auto &s) { s.triggerOrder.append(u"a"_s); });
        row("threads", [](auto &s) { s.threads.append(JSONValue()); });
        row("pendingEventDirection", [](auto &s) { s.pendingEventDirection = u"a"_s; });
        row("sceneCount", [](auto &s) { s.sceneCount = 1; });
        row("axes", [](auto &s) { s.axes.insert(u"a"_s, {}); });
        row("protagonistName", [](auto &s) { s.protagonistName = u"a"_s; });
        row("characterAliases", [](auto &s) { s.characterAliases.insert(u"a"_s, u"b"_s); });
        row("authoredFacts", [](auto &s) { s.authoredFacts = StoryFacts(); });
        row("authoredVariableNames", [](auto &s) { s.authoredVariableNames.insert(u"a"_s); });
        // An empty string that is present must differ from an absent one, so comparing the two as
        // plain text would fail this row.
        row("historyRevision", [](auto &s) { s.historyRevision = QString(); });
        row("specialStatus", [](auto &s) { s.specialStatus = StorySpecialStatus(); });
    }
    void everyFieldCounts()
    {
        QFETCH(StateChange, change);
        StoryMechanicsState changed;
        change(changed);
        QVERIFY(!(changed == StoryMechanicsState()));
        // The changed state must still equal itself, otherwise an equality that always answered
        // false would pass the line above.
        QVERIFY(changed == changed);
    }
};

QTEST_GUILESS_MAIN(tst_StoryMechanicsState)
#include "tst_StoryMechanicsState.moc"
