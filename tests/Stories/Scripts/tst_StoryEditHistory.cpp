// The host side of the setup edit history, with the modules the program ships unless a row says
// otherwise.
#include "ReplayFixtures.h"
#include "StoryEditHistory.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The text is compared exactly, both where the host's check runs behind a permissive script and
// where the shipped script runs first, so the sentence has to be the same on either path.
const QString boundaryMessage = u"An edit boundary is outside its recorded story."_s;

// Scenes are numbered from 1, so historyStory(2) holds scenes 1 and 2 and the last valid boundary
// is 2, the scene count itself.
StoryDocument historyStory(int count)
{
    StoryDocument story = playableStory();
    for (int number = 1; number <= count; ++number)
        story.scenes.append(narratedScene(number));
    // Only a story with no scenes stays a draft; one narrated scene is enough to make it a started
    // story.
    story.draft = count == 0;
    return story;
}

JSONValue::Object historyOf(const StoryDocument &story)
{
    const JSONValue::Object *object = story.extensions.value(editHistoryKey()).objectValue();
    return object ? *object : JSONValue::Object();
}

// A value that is no object gives a default JSONValue, so a missing baseline or a malformed event
// shows up as a failed comparison and not as a null dereference.
JSONValue memberOfValue(const JSONValue &value, const QString &key)
{
    return value.objectValue() ? value.objectValue()->value(key) : JSONValue();
}

// The value goes straight into the extensions, past the functions that build a history, which lets
// a row plant one they would not produce. The story is taken by value, so the caller's copy stays
// as it was.
StoryDocument withHistoryValue(StoryDocument story, const QByteArray &value)
{
    story.extensions.insert(editHistoryKey(), parsed(value));
    return story;
}

// An empty result means the call finished without an error. Only StoryMechanicsError is turned
// into text; any other exception leaves the helper and fails the running test.
QString editErrorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const StoryMechanicsError &error) {
        return error.message();
    }
    return {};
}

} // namespace

// The class holds no fields, so each slot builds the stories it needs and no slot relies on
// another having run. A slot with a _data partner runs once for each row of it.
class tst_StoryEditHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void created_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<double>("afterScene");
        // Both rows use a story of two scenes. The start always means boundary 0, even though
        // scenes exist, while the frontier is the current scene count, 2.
        QTest::newRow("at the start of a story with scenes") << true << 0.0;
        QTest::newRow("at the frontier") << false << 2.0;
    }
    void created()
    {
        QFETCH(bool, atStart);
        QFETCH(double, afterScene);
        const StoryDocument story = historyStory(2);
        const StoryDocument created =
            atStart ? createEditHistoryAtStart(story, u"h1"_s) : createEditHistoryAtFrontier(story, u"h1"_s);
        const JSONValue baseline = historyOf(created).value(u"baseline"_s);
        QCOMPARE(memberOfValue(baseline, u"afterScene"_s).numberValue(), afterScene);
        QCOMPARE(memberOfValue(baseline, u"id"_s), JSONValue(u"h1"_s));
        QCOMPARE(memberOfValue(baseline, u"baseSpecial"_s), *story.facts.special);
        QCOMPARE(historyOf(created).value(u"events"_s), JSONValue(JSONValue::Array()));
        // With the history taken out again the story must equal the one it was made from, which
        // shows that creating a history adds that one extension and touches nothing else.
        StoryDocument withoutHistory = created;
        withoutHistory.extensions.remove(editHistoryKey());
        QCOMPARE(withoutHistory, story);
    }

    void appendedEvent()
    {
        const StoryDocument story = createEditHistoryAtStart(historyStory(2), u"h1"_s);
        // The history starts at 0 but the story has two scenes, so the expected afterScene of 2
        // shows that an event is stamped with the current scene count and not with the baseline's
        // boundary.
        const StoryDocument appended = appendEditHistoryEvent(story, parsed(j("{'specialChanged':false}")), u"e1"_s);
        const JSONValue::Array events = *historyOf(appended).value(u"events"_s).arrayValue();
        QCOMPARE(events.size(), 1);
        QCOMPARE(memberOfValue(events.first(), u"afterScene"_s).numberValue(), 2.0);
        QCOMPARE(memberOfValue(events.first(), u"effects"_s), parsed(j("{'specialChanged':false}")));
        // Appending needs a history to append to. Without one the call fails with the general
        // message for unavailable contracts and does not start a new history.
        QCOMPARE(editErrorOf([&] { appendEditHistoryEvent(historyStory(1), JSONValue(JSONValue::Object()), u"e"_s); }),
                 contractsUnavailableMessage());
    }

    // Without a history the candidate comes back exactly, and no script runs: here there are none.
    void startingSetupEditWithoutHistory()
    {
        StubContractModules modules;
        modules.remove(u"cyoa-edit-history"_s);
        StoryDocument candidate = historyStory(1);
        candidate.facts.goal = u"Leave"_s;
        // The extra extension and the changed goal make this a check of the whole candidate: a
        // result rebuilt from the previous story would lose one or the other.
        candidate.extensions.insert(u"custom"_s, JSONValue(1.5));
        QCOMPARE(applyStartingSetupEdit(historyStory(1), candidate, u"e1"_s, *modules.scripts()), candidate);
    }

    void startingSetupEdit()
    {
        const StoryDocument previous = createEditHistoryAtStart(historyStory(1), u"h1"_s);
        // The candidate starts as a copy of the previous story, history included, so the goal is
        // the only difference the edit can record.
        StoryDocument candidate = previous;
        candidate.facts.goal = u"Leave the island"_s;
        const StoryDocument stored = applyStartingSetupEdit(previous, candidate, u"e1"_s);
        const JSONValue::Array events = *historyOf(stored).value(u"events"_s).arrayValue();
        QCOMPARE(events.size(), 1);
        QCOMPARE(memberOfValue(events.first(), u"id"_s), JSONValue(u"e1"_s));
        QCOMPARE(memberOfValue(events.first(), u"afterScene"_s).numberValue(), 1.0);
        QCOMPARE(stored.facts.goal, u"Leave the island"_s);
        // The facts at that boundary follow the event.
        QCOMPARE(applyBoundaryFacts(previous.facts, events.first()).goal, u"Leave the island"_s);
        // An edit that changes nothing of the projected setup is stored as it is.
        QCOMPARE(applyStartingSetupEdit(previous, previous, u"e2"_s), previous);
    }

    // The host's own boundary check, behind a script that accepts every history.
    void boundaryCheck_data()
    {
        // Each row's history is placed on a story of two scenes, so 2 is the highest boundary that
        // passes, for the baseline and for events alike.
        QTest::addColumn<QByteArray>("history");
        QTest::addColumn<bool>("valid");
        QTest::newRow("baseline at the scene count") << j("{'baseline':{'afterScene':2},'events':[]}") << true;
        QTest::newRow("baseline one after") << j("{'baseline':{'afterScene':3},'events':[]}") << false;
        // Events that are missing or no array count as no events here, so only the baseline is
        // checked in this row and the next.
        QTest::newRow("events missing") << j("{'baseline':{'afterScene':0}}") << true;
        QTest::newRow("events not an array") << j("{'baseline':{'afterScene':0},'events':{}}") << true;
        QTest::newRow("event at 2") << j("{'baseline':{'afterScene':0},'events':[{'afterScene':2}]}") << true;
        // The boundary has to be a JSON number. The text '2' is not converted, although the number
        // 2 passes in the row above.
        QTest::newRow("event at 2 as text")
            << j("{'baseline':{'afterScene':0},'events':[{'afterScene':'2'}]}") << false;
        QTest::newRow("event at 3") << j("{'baseline':{'afterScene':1},'events':[{'afterScene':3}]}") << false;
        QTest::newRow("event not an object") << j("{'baseline':{'afterScene':0},'events':[2]}") << false;
        // A baseline is required, unlike the events: without one there is no boundary to compare
        // with the scene count.
        QTest::newRow("baseline missing") << j("{'events':[]}") << false;
        QTest::newRow("history not an object") << j("[1]") << false;
    }
    void boundaryCheck()
    {
        QFETCH(QByteArray, history);
        QFETCH(bool, valid);
        StubContractModules modules;
        // The replaced function accepts whatever it is given, so a boundary error in this test can
        // only come from the host's code.
        modules.append(u"cyoa-edit-history"_s, "NarvexEditHistory.validate = function () { return true; };");
        const QString error =
            editErrorOf([&] { validateEditHistory(withHistoryValue(historyStory(2), history), *modules.scripts()); });
        QCOMPARE(error, valid ? QString() : boundaryMessage);
    }

    void boundaryCheckWithShippedScript()
    {
        const StoryDocument story = createEditHistoryAtStart(historyStory(2), u"h1"_s);
        // A throw from either of these two calls would fail the test, so they need no comparison:
        // a fresh history and a story without one both pass.
        validateEditHistory(story);
        validateEditHistory(historyStory(2)); // no history
        // The nested values are copied out, changed and put back from the inside out: first the
        // baseline into the history, then the history into the story. Changing a copy alone would
        // leave the story valid.
        JSONValue::Object changed = historyOf(story);
        JSONValue::Object baseline = *changed.value(u"baseline"_s).objectValue();
        // The story has two scenes, so a baseline after scene 3 lies one past the end.
        baseline.insert(u"afterScene"_s, JSONValue(3));
        changed.insert(u"baseline"_s, JSONValue(baseline));
        StoryDocument beyond = story;
        beyond.extensions.insert(editHistoryKey(), JSONValue(changed));
        QCOMPARE(editErrorOf([&] { validateEditHistory(beyond); }), boundaryMessage);
        // Rebuilding the baseline setup refuses the same bad boundary, so it cannot be used to get
        // round the validation.
        QCOMPARE(editErrorOf([&] { editHistoryBaseline(beyond); }), boundaryMessage);
    }

    void eventsAtBoundary()
    {
        // Asked for boundary 2, the lookup must match the number exactly: 'a' is at 1, 'c' at 2.5,
        // 'd' has the text '2', 'x' is no object and 'f' has no boundary. That leaves 'b' and 'e',
        // in their stored order.
        const StoryDocument story = withHistoryValue(
            historyStory(3), j("{'events':[{'id':'a','afterScene':1},{'id':'b','afterScene':2},{'id':'c','afterScene'"
                               ":2.5},{'id':'d','afterScene':'2'},'x',{'id':'e','afterScene':2},{'id':'f'}]}"));
        JSONValue::Array ids;
        for (const JSONValue &event : editHistoryEvents(story, 2))
            ids.append(memberOfValue(event, u"id"_s));
        QCOMPARE(JSONValue(ids), parsed(j("['b','e']")));
        // A story with no history, or with events that are no array, gives an empty list here and
        // not an error.
        QVERIFY(editHistoryEvents(historyStory(3), 0).isEmpty());
        QVERIFY(editHistoryEvents(withHistoryValue(historyStory(3), j("{'events':{}}")), 0).isEmpty());
    }

    void baseline()
    {
        StoryDocument story = createEditHistoryAtStart(historyStory(1), u"h1"_s);
        StoryDocument candidate = story;
        candidate.facts.goal = u"Leave"_s;
        // Dropping the special as well as changing the goal shows that the baseline can bring back
        // a value the current facts no longer hold.
        candidate.facts.special.reset();
        story = applyStartingSetupEdit(story, candidate, u"e1"_s);
        QCOMPARE(story.facts.goal, u"Leave"_s);
        const StoryDocument atBaseline = editHistoryBaseline(story);
        QCOMPARE(atBaseline.facts.goal, u"Find the keeper"_s);
        QCOMPARE(atBaseline.facts.special, playableStory().facts.special);
        // Only the setup goes back to the baseline; the scenes written since then stay.
        QCOMPARE(atBaseline.scenes, story.scenes);
        QCOMPARE(editHistoryBaseline(historyStory(1)), historyStory(1));
    }

    // Cut back before an edit, the setup is the one projected at that scene count; cut back before
    // the baseline, the history becomes a legacy one that starts at scene 0.
    void trimmed()
    {
        // The baseline sits after scene 2, and the edit is made once scene 3 exists, so its event
        // sits at 3. The trims below fall on the baseline, on the event and before both.
        StoryDocument story = createEditHistoryAtFrontier(historyStory(2), u"h1"_s);
        story.scenes.append(narratedScene(3));
        StoryDocument candidate = story;
        candidate.facts.goal = u"Leave"_s;
        story = applyStartingSetupEdit(story, candidate, u"e1"_s);

        const StoryDocument atTwo = trimEditHistory(story, 2, false);
        QCOMPARE(atTwo.facts.goal, u"Find the keeper"_s);
        QCOMPARE(historyOf(atTwo).value(u"events"_s), JSONValue(JSONValue::Array()));
        // Trimming rewrites the history and the setup but leaves all three scenes in place, so
        // cutting the scenes is a separate step for the caller.
        QCOMPARE(atTwo.scenes, story.scenes);
        // The boundary is inclusive: an event at 3 survives a trim to 3, and its goal with it.
        QCOMPARE(trimEditHistory(story, 3, false).facts.goal, u"Leave"_s);

        // Scene 1 lies before the baseline at 2, so the setup there was never recorded. The new
        // baseline starts at 0 and keeps the 2 as the scene where its setup was observed.
        const StoryDocument legacy = trimEditHistory(story, 1, false);
        const JSONValue baseline = historyOf(legacy).value(u"baseline"_s);
        QCOMPARE(memberOfValue(baseline, u"afterScene"_s).numberValue(), 0.0);
        QCOMPARE(memberOfValue(baseline, u"observedSourceScene"_s).numberValue(), 2.0);
        QCOMPARE(memberOfValue(baseline, u"historicalSetup"_s), JSONValue(u"legacy-observed"_s));
        QCOMPARE(historyOf(legacy).value(u"events"_s), JSONValue(JSONValue::Array()));
        QCOMPARE(legacy.facts.goal, u"Find the keeper"_s);

        // A story without a history comes back unchanged, even when keeping media is asked for.
        QCOMPARE(trimEditHistory(historyStory(2), 1, true), historyStory(2));
    }

    void preservedMedia_data()
    {
        QTest::addColumn<bool>("preserveMedia");
        QTest::addColumn<QByteArray>("currentLook");
        QTest::addColumn<bool>("kept");
        // The media survive only when the caller asks for them and the current look equals the one
        // the history gives, which is \"tall, grey coat\" in all three rows.
        QTest::newRow("portrait unchanged") << true << QByteArray("tall, grey coat") << true;
        QTest::newRow("portrait changed") << true << QByteArray("short, red coat") << false;
        QTest::newRow("not asked") << false << QByteArray("tall, grey coat") << false;
    }
    void preservedMedia()
    {
        QFETCH(bool, preserveMedia);
        QFETCH(QByteArray, currentLook);
        QFETCH(bool, kept);
        StoryDocument story = createEditHistoryAtStart(historyStory(1), u"h1"_s);
        // The cast is replaced directly and no event is recorded, so the history still projects
        // the look it stored when it was created. Only this replacement carries the four media
        // members.
        story.authorCast = json::decode<QList<StoryCastMember>>(
            "[{\"name\":\"Mara\",\"look\":\"" + currentLook
            + "\",\"ref\":\"media/a.png\",\"uploadRef\":\"media/b.png\",\"portraitRef\":\"media/c.png\","
              "\"refHash\":\"h\"}]");
        const StoryDocument trimmed = trimEditHistory(story, 1, preserveMedia);
        QCOMPARE(trimmed.authorCast.size(), 1);
        const JSONValue::Object &extensions = trimmed.authorCast.first().extensions;
        QCOMPARE(extensions.value(u"look"_s), JSONValue(u"tall, grey coat"_s));
        // The four media members stand or fall together; a portrait reference without its hash, or
        // the reverse, would fail here.
        for (const QString &key : {u"ref"_s, u"uploadRef"_s, u"portraitRef"_s, u"refHash"_s})
            QCOMPARE(extensions.contains(key), kept);
        if (kept)
            QCOMPARE(extensions.value(u"portraitRef"_s), JSONValue(u"media/c.png"_s));
    }
};

QTEST_GUILESS_MAIN(tst_StoryEditHistory)
#include "tst_StoryEditHistory.moc"
