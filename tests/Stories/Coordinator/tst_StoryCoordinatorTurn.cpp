/*
 * Drives a StoryCoordinator through whole turns against scripted model replies and checks what the
 * player sees, what the story records and what the library holds. A test prepares the reply first,
 * starts the turn through the coordinator's public calls, waits for it to end, and then compares
 * documents, error text and the Retry state that StoryTurnProbe exposes. Most turns go through a
 * loopback server that speaks the event stream; others use the harness's local model, whose tokens
 * are set directly. Failure tests copy the story beforehand, because a refused turn must leave
 * memory and, where checked, the saved file equal to that copy.
 */
#include "StoryTurnTestSupport.h"

#include "NarratorFixtures.h"
#include "StoryGenerationError.h"
#include "StoryTurnUndo.h"

// The reply column in failedTurns_data carries LoopbackReply values through QTest's table, which
// stores them by metatype. The macro specializes a Qt template, so it has to stay outside the
// namespaces below.
Q_DECLARE_METATYPE(tessary::test::LoopbackReply)

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

StorySetupDraft lighthouseSetup()
{
    StorySetupDraft setup;
    setup.title = u"The Lighthouse"_s;
    setup.premise = u"A storm closes the harbour."_s;
    setup.tone = u"Mystery"_s;
    // The turns are the subject here, not their pictures.
    setup.generatesImages = false;
    return setup;
}

// Begins the lighthouse story and plays its opening turn with `opening` as the reply.
const StoryDocument &begun(NarratorHarness &n, const QString &opening, qsizetype tokenSize = 7)
{
    StoryCoordinator &c = *n.h.coordinator;
    // The reply is put in place before the turn starts, so the request finds an answer waiting.
    n.reply(opening, tokenSize);
    c.setSetup(lighthouseSetup());
    // QVERIFY expands to a bare return on failure, which does not compile in a function that
    // returns a reference, so each check sits in a void lambda. A failure is recorded with QTest
    // but does not stop this function: it goes on to the lines below.
    [&] { QVERIFY(c.beginStory()); }();
    [&] { QVERIFY(n.turnEnded()); }();
    n.settle();
    // The result is a reference to the story as it stands now. A test that compares across later
    // turns must copy it first, as undoThenRetry does.
    return c.documents().first();
}

// Takes the expected text from the error type itself, so the rows that use it check which case was
// reported and not its exact wording.
QString generationText(StoryGenerationError::Case c)
{
    return StoryGenerationError(c).message();
}

// The JSON object of `reply` padded with spaces to exactly `bytes` UTF-8 bytes.
QString paddedTo(const QString &reply, qsizetype bytes)
{
    // The gap is counted in UTF-8 bytes, while QString counts UTF-16 units: ☀ is one unit but
    // three bytes. Each space adds exactly one byte, and trailing spaces leave the JSON readable.
    // A reply already at or past the size comes back unpadded.
    return reply + QString(bytes - reply.toUtf8().size(), u' ');
}

} // namespace

// QTest runs each private slot as a test, and a slot whose name ends in _data fills the table for
// its namesake, which then runs once per row. Every test builds its own harness, so none depends
// on another's story or on their order.
class tst_StoryCoordinatorTurn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The opening turn: the narrator model through the router, the narration shown as it
    // grows, and the validated scene recorded with a fresh id and its undo record.
    void openingTurn()
    {
        QStringList shown; // outlives the coordinator that fills it
        NarratorHarness n;
        StoryCoordinator &c = n.make({});
        // Keeps every value the streaming text takes, in order, including the final clearing, so
        // the growth can be checked after the turn is over.
        connect(&c, &StoryCoordinator::fieldChanged, &c, [&](StoryCoordinatorField field) {
            if (field == StoryCoordinatorField::streamingNarrative)
                shown.append(c.streamingNarrative());
        });
        // What the model must not decide: the scene's id, its picture, its undo record, cheats.
        const QJsonObject planted{
            {u"requestId"_s, u"scene-of-another-story"_s},
            {u"image"_s, u"file:///etc/passwd"_s},
            {u"tessary.turnUndo.v1"_s, QJsonObject{{u"version"_s, 1}, {u"draft"_s, false}}},
        };
        // The text is chosen to be awkward in transit: the quotes must be escaped in JSON, the
        // dash and the sun take three UTF-8 bytes each, and the rain cloud takes four and a
        // surrogate pair in QString.
        const QString narration =
            u"The lamp room is dark. Rain 🌧 hammers — the glass ☀; \"who's there?\" 🌧🌧"_s;
        // Cut on the wire into 5-byte writes: inside escapes and inside UTF-8 characters.
        n.service.server.enqueue(
            LoopbackReply::eventStream(
                narratorEvents(tokensOf(sceneReply(narration, {u"Climb the stair"_s, u"Wait below"_s}, planted), 24)))
                .splitWrites(5));
        c.setSetup(lighthouseSetup());
        QVERIFY(c.beginStory());
        QVERIFY(c.isGenerating());
        QCOMPARE(StoryTurnProbe(c).lastAction(), QString()); // the opening turn: empty, not absent
        QVERIFY(n.turnEnded());

        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(c.streamingNarrative(), QString());
        QVERIFY(shown.size() > 3);
        // The last entry is the clearing at the end of the turn, so the loop stops before it. With
        // five entries it compares 0-1, 1-2 and 2-3 and leaves out entry 4, which is empty and
        // could not start with entry 3.
        for (qsizetype i = 1; i + 1 < shown.size(); ++i)
            QVERIFY2(shown[i].startsWith(shown[i - 1]), qPrintable(shown[i]));
        QVERIFY(shown.contains(narration));

        // The request: the model's name after its provider, system then user, no tools.
        const QJsonObject body = n.service.lastChatBody();
        QCOMPARE(body.value(u"model"_s).toString(), u"gpt-5.4"_s);
        const QJsonArray messages = body.value(u"messages"_s).toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].toObject().value(u"role"_s).toString(), u"system"_s);
        QCOMPARE(messages[1].toObject().value(u"role"_s).toString(), u"user"_s);
        QVERIFY(!body.contains(u"tools"_s));

        const StoryDocument story = c.documents().first();
        QCOMPARE(story.scenes.size(), 1);
        QVERIFY(!story.draft);
        const StoryScene &scene = story.scenes.first();
        QCOMPARE(scene.narration, narration);
        // The id must parse as a UUID. The planted "scene-of-another-story" does not, so it cannot
        // pass here.
        QVERIFY(scene.requestId && !QUuid::fromString(*scene.requestId).isNull());
        QCOMPARE(scene.image, std::nullopt);
        // The planted record says draft is false, while the real state before an opening turn is a
        // draft. Reading true therefore shows that the coordinator's own record took the planted
        // one's place. There was no earlier scene, so no previous choice is recorded.
        const StoryTurnUndo undo = json::JsonCoding<StoryTurnUndo>::read(
            *jsonMember(scene.extensions, storyextensionkeys::turnUndo()), StoryCodingPath());
        QVERIFY(undo.draft);
        QCOMPARE(undo.chosen, std::nullopt);
        // Memory and the saved library must agree once the turn has ended.
        QCOMPARE(n.h.library->loadStories().first(), story);
        // Success clears the remembered action. During the turn it was present but empty, so the
        // two states must stay distinct: one means the opening turn, the other that nothing is
        // remembered.
        QCOMPARE(StoryTurnProbe(c).lastAction(), std::nullopt);
    }

    // A chosen choice and a typed action each start a turn and are recorded as the previous
    // scene's action; the composer empties only when the turn started.
    void continuing()
    {
        NarratorHarness n;
        StoryCoordinator &c = n.make({});
        begun(n, sceneReply(u"The lamp is dark."_s));
        QVERIFY(c.canContinue());

        // A stale or disabled choice does nothing.
        const StoryChoicePresentation climb = c.latestScene()->choices.first();
        StoryChoicePresentation altered = climb;
        altered.label = u"Jump"_s;
        StoryChoicePresentation disabled = climb;
        disabled.isEnabled = false;
        // One copy differs only in its label, the other only in being disabled, so each refusal
        // has a single cause. No reply has been prepared at this point, since neither call may
        // start a turn.
        c.choose(altered);
        c.choose(disabled);
        QVERIFY(!c.isGenerating());

        n.reply(sceneReply(u"The stair winds up."_s, {u"Open the door"_s, u"Go back"_s}));
        c.choose(climb);
        QVERIFY(c.isGenerating());
        QCOMPARE(StoryTurnProbe(c).lastAction(), climb.label);
        // A second request while busy does nothing.
        c.setCustomAction(u"Shout"_s);
        // The turn for the climb is still running. The text staying in the composer shows that the
        // submission was refused and not queued or lost.
        c.submitCustomAction();
        QCOMPARE(c.customAction(), u"Shout"_s);
        QVERIFY(n.turnEnded());
        n.settle();
        QCOMPARE(c.documents().first().scenes.size(), 2);
        // The action is stored on the scene it answers, not on the one it produces: the climb
        // belongs to scene 0, and the new scene 1 stays open until the shout below.
        QCOMPARE(c.documents().first().scenes[0].chosen, climb.label);

        // Blank: ignored and left as typed. Trimmed otherwise, and the composer emptied.
        c.setCustomAction(u"  \n "_s);
        c.submitCustomAction();
        QVERIFY(!c.isGenerating());
        QCOMPARE(c.customAction(), u"  \n "_s);
        n.reply(sceneReply(u"You shout into the dark."_s));
        c.setCustomAction(u"  Shout a warning \n"_s);
        c.submitCustomAction();
        QVERIFY(c.isGenerating());
        QCOMPARE(c.customAction(), QString());
        QVERIFY(n.turnEnded());
        QCOMPARE(c.documents().first().scenes[1].chosen, u"Shout a warning"_s);
        // Message 1 is the user message, after the system message at 0. The action has to reach
        // the model as well as the saved story.
        QVERIFY(n.service.lastChatBody()
                    .value(u"messages"_s)
                    .toArray()[1]
                    .toObject()
                    .value(u"content"_s)
                    .toString()
                    .contains(u"Shout a warning"_s));
    }

    // Without a usable narrator model the turn does not start and the typed text stays.
    void noNarratorModel()
    {
        NarratorHarness n;
        StoryCoordinator &c = n.make({});
        begun(n, sceneReply(u"The lamp is dark."_s));
        const StoryDocument before = c.documents().first();
        // The model is changed only after the opening turn, which needs a working one. The new id
        // names a known provider but a model that is not available, so the refusal comes before
        // any turn starts.
        n.h.settings->setSelectedStoryTextModel(ModelID(ProviderID::openAI, u"retired"_s));
        c.setCustomAction(u"Shout"_s);
        c.submitCustomAction();
        QCOMPARE(c.errorMessage(), u"Choose an available story text model."_s);
        QCOMPARE(c.customAction(), u"Shout"_s);
        QVERIFY(!c.isGenerating());
        QCOMPARE(c.documents().first(), before);
    }

    // The rows cover transport failures, where any message will do, and replies that arrive
    // complete but are refused, where the exact error case matters.
    void failedTurns_data()
    {
        QTest::addColumn<LoopbackReply>("reply");
        QTest::addColumn<QString>("message"); // empty: any message
        const QList<QByteArray> events = narratorEvents(tokensOf(sceneReply(u"The lamp is lit."_s)));
        QTest::newRow("stream cut before its end")
            << LoopbackReply::eventStream(events.first(4)).dropAfter(300) << QString();
        QList<QByteArray> failing = events.first(3);
        // Inside the raw literal a backslash and n would stay two characters. The blank line that
        // ends a server-sent event is therefore added as an ordinary literal, which the compiler
        // joins on.
        failing.append(R"(data: {"error":{"message":"The server had an error.","type":"server_error"}})"
                       "\n\n");
        QTest::newRow("error object mid-stream") << LoopbackReply::eventStream(failing) << QString();
        QTest::newRow("unreadable reply") << LoopbackReply::eventStream(narratorEvents({u"The lamp "_s, u"is lit."_s}))
                                          << generationText(StoryGenerationError::Case::malformedScene);
        // Whitespace alone counts as empty, not as malformed, so it must be told apart from the
        // unreadable text in the row above.
        QTest::newRow("empty reply") << LoopbackReply::eventStream(narratorEvents({u"  "_s}))
                                     << generationText(StoryGenerationError::Case::emptyResponse);
        QTest::newRow("no choices") << LoopbackReply::eventStream(
            narratorEvents(tokensOf(sceneReply(u"The lamp is lit."_s, {}))))
                                    << generationText(StoryGenerationError::Case::invalidChoices);
        // The limit is 262,144 bytes and this reply has 262,145. The scene inside is short and the
        // rest is spaces, so size is the only ground for refusal. replyAtTheLimit covers the
        // accepted side of the same boundary.
        QTest::newRow("one byte over the limit")
            << LoopbackReply::eventStream(narratorEvents(tokensOf(paddedTo(sceneReply(u"Lit."_s), 262145), 4096)))
            << generationText(StoryGenerationError::Case::responseTooLarge);
    }

    // A failed turn changes nothing of the story, says why, and keeps Retry.
    void failedTurns()
    {
        QFETCH(LoopbackReply, reply);
        QFETCH(QString, message);
        NarratorHarness n;
        StoryCoordinator &c = n.make({});
        // A successful opening comes first, so there is a saved story that the failure could
        // damage and a scene for the action to answer.
        begun(n, sceneReply(u"The lamp is dark."_s));
        const StoryDocument before = c.documents().first();

        n.service.server.enqueue(reply);
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QVERIFY(n.turnEnded());
        // The error must be known to exist before it is dereferenced below; QVERIFY leaves the
        // test if it is absent.
        QVERIFY(c.errorMessage());
        if (!message.isEmpty())
            QCOMPARE(*c.errorMessage(), message);
        QCOMPARE(c.documents().first(), before);
        // Checked apart from memory, since a failed turn could leave the two different.
        QCOMPARE(n.h.library->loadStories().first(), before);
        QCOMPARE(c.streamingNarrative(), QString());
        QCOMPARE(StoryTurnProbe(c).lastAction(), u"Light the lamp"_s);
        QVERIFY(c.canRetry());

        // Retry sends the same action again.
        n.reply(sceneReply(u"The lamp is lit."_s));
        // Nothing is typed again: the action comes from what the coordinator remembered. It lands
        // on scene 0 only now, because the failed attempt left that scene as it was.
        c.retryScene();
        QVERIFY(n.turnEnded());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(c.documents().first().scenes.size(), 2);
        QCOMPARE(c.documents().first().scenes[0].chosen, u"Light the lamp"_s);
    }

    // Refused after reading, by the automation: its own sentence, not the continuity one.
    void automationRefusal()
    {
        // The story is set to arc mode with a target of 24 scenes and is nowhere near it. The
        // reply reads correctly as an ending, so the refusal comes from the story's ending
        // conditions and not from the parser.
        StoryDocument story = markedStory(u"arc"_s);
        story.facts.endingMode = u"arc"_s;
        story.facts.targetScenes = 24;
        NarratorHarness n;
        StoryCoordinator &c = n.make({story});
        n.reply(u"{\"narration\":\"The end.\",\"isEnding\":true,\"choices\":[]}"_s);
        c.setCustomAction(u"Leave"_s);
        c.submitCustomAction();
        QVERIFY(n.turnEnded());
        QCOMPARE(c.errorMessage(), u"The story has not met its ending conditions. Retry for a scene with choices."_s);
        QCOMPARE(c.documents().first(), story);
        QVERIFY(c.canRetry());
    }

    // Exactly 262,144 bytes is still read.
    void replyAtTheLimit()
    {
        NarratorHarness n;
        StoryCoordinator &c = n.make({});
        // The sun is one QString unit but three bytes, so the length in characters is below the
        // limit while the byte count meets it exactly. The check on the next line keeps the
        // fixture honest if the padding changes.
        const QString reply = paddedTo(sceneReply(u"The lamp is lit. ☀"_s), 262144);
        QCOMPARE(reply.toUtf8().size(), 262144);
        begun(n, reply, 4096);
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(c.documents().first().scenes.size(), 1);
    }

    // A canon change the ledger refuses leaves story and file as they were.
    void refusedCanonChange()
    {
        NarratorHarness n;
        StoryCoordinator &c = n.make({});
        begun(n, sceneReply(u"The lamp is dark."_s));
        const StoryDocument before = c.documents().first();
        // The narration and both choices are acceptable, so only the unknown key inside the canon
        // change can cause the refusal. The whole turn is dropped with it; the scene is not kept
        // without its change.
        n.reply(sceneReply(u"The lamp is lit."_s, {u"a"_s, u"b"_s},
                           QJsonObject{{u"tessary.canonDelta.v1"_s, QJsonObject{{u"unexpected"_s, 1}}}}));
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QVERIFY(n.turnEnded());
        QCOMPARE(c.errorMessage(),
                 u"The scene contained an invalid continuity delta. The last saved scene is unchanged."_s);
        QCOMPARE(c.documents().first(), before);
        QCOMPARE(n.h.library->loadStories().first(), before);
        QVERIFY(c.canRetry());
    }

    // Undo takes the turn back whole and Retry repeats it.
    void undoThenRetry()
    {
        NarratorHarness n;
        StoryCoordinator &c = n.make({});
        // Copied, not held as a reference, because the turn and the undo below both change the
        // stored story.
        const StoryDocument opened = begun(n, sceneReply(u"The lamp is dark."_s));
        n.reply(sceneReply(u"The lamp is lit."_s));
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QVERIFY(n.turnEnded());
        n.settle();
        QCOMPARE(c.documents().first().scenes.size(), 2);

        c.undoLastTurn();

        QVERIFY(writesLanded(c));
        QCOMPARE(c.errorMessage(), std::nullopt);
        const StoryDocument undone = c.documents().first();
        QCOMPARE(undone.scenes.size(), 1);
        QCOMPARE(undone.scenes[0].chosen, std::nullopt);
        QCOMPARE(undone.scenes, opened.scenes);
        QCOMPARE(undone.extensions, opened.extensions);
        // Undo puts the removed turn's action back as the remembered one, though success had
        // cleared it. That is what retryScene sends next.
        QCOMPARE(StoryTurnProbe(c).lastAction(), u"Light the lamp"_s);
        n.settle();

        n.reply(sceneReply(u"The lamp is lit again."_s));
        c.retryScene();
        QVERIFY(n.turnEnded());
        QCOMPARE(c.documents().first().scenes.size(), 2);
        QCOMPARE(c.documents().first().scenes[0].chosen, u"Light the lamp"_s);

        // Undoing the opening turn makes the story a draft again; Retry asks for the opening.
        n.settle();
        // Two undos in a row: the first goes from two scenes to one and remembers "Light the
        // lamp", the second goes from one to none and must replace that with the opening's empty
        // action.
        c.undoLastTurn();
        QVERIFY(writesLanded(c));
        n.settle();
        c.undoLastTurn();
        QVERIFY(writesLanded(c));
        QVERIFY(c.documents().first().draft);
        QVERIFY(c.documents().first().scenes.isEmpty());
        QCOMPARE(StoryTurnProbe(c).lastAction(), QString());
        n.settle();
        n.reply(sceneReply(u"The lamp is dark once more."_s));
        c.retryScene();
        QVERIFY(n.turnEnded());
        QCOMPARE(c.documents().first().scenes.size(), 1);
        // The first of the two undos remembered this text. If it survived the second, the new
        // opening would be asked for with an action from a turn that no longer exists.
        QVERIFY(!n.service.lastChatBody()
                     .value(u"messages"_s)
                     .toArray()[1]
                     .toObject()
                     .value(u"content"_s)
                     .toString()
                     .contains(u"Light the lamp"_s));
    }

    // Only tokens make the reply: thinking, tool and usage events change nothing, and a
    // character split across two tokens arrives whole.
    void otherEventsAreIgnored()
    {
        QStringList shown; // outlives the coordinator that fills it
        NarratorHarness n;
        StoryCoordinator &c = n.make({}, n.localModel);
        // One token ends inside a surrogate pair.
        const QString reply = sceneReply(u"The lamp 🌧 is dark."_s);
        // The rain cloud is the pair D83C DF27 in UTF-16. Adding one to the index of D83C puts the
        // cut between the halves, so the left part ends in a lone high surrogate and the right
        // part begins with the low one.
        const qsizetype split = reply.indexOf(QChar(0xD83C)) + 1;
        // The halves are cut into tokens separately, so that a token boundary falls exactly at the
        // split whatever the token size.
        n.local->tokens = tokensOf(reply.left(split), 9) + tokensOf(reply.mid(split), 9);
        n.local->noisy = true;
        connect(&c, &StoryCoordinator::fieldChanged, &c, [&](StoryCoordinatorField field) {
            if (field == StoryCoordinatorField::streamingNarrative)
                shown.append(c.streamingNarrative());
        });
        c.setSetup(lighthouseSetup());
        QVERIFY(c.beginStory());
        QVERIFY(n.turnEnded());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(c.documents().first().scenes.first().narration, u"The lamp 🌧 is dark."_s);
        // Each text shown must be a beginning of the final narration, so a replacement character
        // or text from another event would fail. The cleared text passes too, since every string
        // starts with the empty one.
        for (const QString &text : std::as_const(shown))
            QVERIFY2(u"The lamp 🌧 is dark."_s.startsWith(text), qPrintable(text));
    }

    void undoOfOlderScenes_data()
    {
        QTest::addColumn<bool>("twoScenes");
        QTest::addColumn<bool>("badRecord");
        QTest::newRow("no record, two scenes") << true << false;
        QTest::newRow("no record, the only scene") << false << false;
        QTest::newRow("a record of another version") << true << true;
    }

    // Scenes from before undo records: the canon and storyline come back from the scenes; a
    // record that cannot be read changes nothing.
    void undoOfOlderScenes()
    {
        QFETCH(bool, twoScenes);
        QFETCH(bool, badRecord);
        StoryDocument story = markedStory(u"legacy"_s);
        // "Later" is the storyline after the last scene. With two scenes, undo must bring back "So
        // far" from the earlier scene's summary; with one there is no earlier scene, so the entry
        // must vanish.
        story.extensions.insert(u"tessaryStoryline"_s, JSONValue(u"Later"_s));
        if (twoScenes) {
            // The earlier scene is a copy of the only one, changed and put in front. Its choice
            // "Climb" is what led to the scene being undone, so it must be cleared there and
            // remembered for Retry.
            StoryScene first = story.scenes.first();
            first.chosen = u"Climb"_s;
            first.extensions.insert(u"storylineSummary"_s, JSONValue(u"So far"_s));
            story.scenes.prepend(first);
        }
        // The record is present but has version 2, where openingTurn plants version 1. The
        // coordinator must report it and not fall back to rebuilding from the scenes, as it does
        // when there is no record.
        if (badRecord)
            story.scenes.last().extensions.insert(storyextensionkeys::turnUndo(),
                                                  parsedValue(j("{'version':2,'draft':false}")));
        NarratorHarness n;
        StoryCoordinator &c = n.make({story});
        QVERIFY(c.canEditCharacters());
        c.undoLastTurn();
        QVERIFY(writesLanded(c));
        const StoryDocument after = c.documents().first();
        if (badRecord) {
            QCOMPARE(c.errorMessage(), u"The saved turn's Undo record could not be read. The story is unchanged."_s);
            QCOMPARE(after, story);
            QCOMPARE(n.h.library->loadStories().first(), story);
            return;
        }
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(after.scenes.size(), story.scenes.size() - 1);
        QCOMPARE(n.h.library->loadStories().first(), after);
        if (twoScenes) {
            QCOMPARE(after.scenes.first().chosen, std::nullopt);
            QCOMPARE(after.extensions.value(u"tessaryStoryline"_s), JSONValue(u"So far"_s));
            QCOMPARE(StoryTurnProbe(c).lastAction(), u"Climb"_s);
            QVERIFY(!after.draft);
        } else {
            QVERIFY(!after.extensions.contains(u"tessaryStoryline"_s));
            QVERIFY(after.draft);
            QCOMPARE(StoryTurnProbe(c).lastAction(), QString());
        }
        // The remembered action is tied to a story id, which is what keeps Retry from acting on
        // another story.
        QCOMPARE(StoryTurnProbe(c).retryStoryID(), u"legacy"_s);
    }

    void specialOfAChoice_data()
    {
        QTest::addColumn<QByteArray>("choices"); // the latest scene's
        QTest::addColumn<int>("chosen");
        QTest::addColumn<std::optional<QString>>("specialID");
        QTest::newRow("a text") << j("[{'text':'Call the gust','specialId':'gust'},{'text':'Wait'}]") << 0
                                << std::optional(u"gust"_s);
        // Only a JSON text counts as an id. The number here and the object in the next row give no
        // Special, yet the choice can still be chosen.
        QTest::newRow("a number") << j("[{'text':'Call the gust','specialId':5},{'text':'Wait'}]") << 0
                                  << std::optional<QString>();
        QTest::newRow("an object") << j("[{'text':'Call the gust','specialId':{'id':'gust'}},{'text':'Wait'}]") << 0
                                   << std::optional<QString>();
        QTest::newRow("none") << j("[{'text':'Call the gust','specialId':'gust'},{'text':'Wait'}]") << 1
                              << std::optional<QString>();
        // The lookup goes by label, not position. Choosing index 1, which has no id, yields "gust"
        // from index 0; in the next row the id sits on index 1 and is not found, because index 0
        // matches first.
        QTest::newRow("two of that text: the first has one")
            << j("[{'text':'Call','specialId':'gust'},{'text':'Call'}]") << 1 << std::optional(u"gust"_s);
        QTest::newRow("two of that text: the first has none")
            << j("[{'text':'Call'},{'text':'Call','specialId':'gust'}]") << 1 << std::optional<QString>();
    }

    // The Special of a chosen choice is the "specialId" text of the first choice of the latest
    // scene with the chosen label.
    void specialOfAChoice()
    {
        QFETCH(QByteArray, choices);
        QFETCH(int, chosen);
        QFETCH(std::optional<QString>, specialID);
        NarratorHarness n;
        n.h.configuration.checks = n.h.checks->checks();
        StoryDocument story = markedStory(u"a"_s, {{specialAvailableMarker, JSONValue(u"gust"_s)}});
        story.scenes.last().choices.clear();
        const JSONValue listed = parsedValue(choices);
        for (const JSONValue &choice : *listed.arrayValue()) {
            const JSONValue::Object &members = *choice.objectValue();
            // Everything but the text is kept as the choice's extensions, so specialId reaches the
            // coordinator with whatever JSON type the row gave it.
            JSONValue::Object extensions = members;
            extensions.remove(u"text"_s);
            story.scenes.last().choices.append(
                StoryChoice{*jsonMember(members, u"text"_s)->stringValue(), std::nullopt, extensions});
        }
        StoryCoordinator &c = n.make({story}, n.localModel);
        const StoryChoicePresentation choice = c.latestScene()->choices.at(chosen);
        // A disabled choice is ignored without an error, so this check shows the reason here and
        // spares a puzzling failure after choose.
        QVERIFY2(choice.isEnabled, qPrintable(choice.disabledReason.value_or(QString())));
        c.choose(choice);
        QVERIFY(c.isGenerating());
        QCOMPARE(StoryTurnProbe(c).lastAction(), choice.label);
        QCOMPARE(StoryTurnProbe(c).lastSpecialID(), specialID);
        // A turn already sent ends once its stop is confirmed, which a worker may still be doing.
        c.stopGeneration();
        QVERIFY(n.turnEnded());
    }

    // A Special without an id, as an imported or hand-written story may carry: the turn that uses
    // it spends its one use, and no second use is offered.
    void specialWithoutAnIdRunsOut()
    {
        NarratorHarness n;
        StoryDocument story = narratorStory();
        story.draft = false;
        // With maxUses 1, the single receipt written by the turn below must bring the remaining
        // uses from one to zero, even though there is no id to match it by.
        story.facts.special = parsedValue(j("{'label':'Blink','maxUses':1}"));
        story.scenes = {narratorScene(u"The lamp gutters."_s, std::nullopt, std::nullopt)};
        StoryCoordinator &c = n.make({story}, n.localModel);
        QCOMPARE(c.specialStatusText(), u"1 use left"_s);
        QVERIFY(c.canUseSpecial());
        n.local->tokens = tokensOf(sceneReply(u"You blink across the gallery."_s), 11);
        c.useSpecial();
        QVERIFY(n.turnEnded());
        QCOMPARE(c.errorMessage(), std::nullopt);
        n.settle();
        const StoryScene &used = c.documents().first().scenes.last();
        const JSONValue::Object *receipt = jsonObjectMember(used.extensions, u"narvex.special.v1"_s);
        QVERIFY(receipt);
        QCOMPARE(receipt->value(u"abilityId"_s), JSONValue(QString()));
        QCOMPARE(c.specialStatusText(), u"No Special uses remain. Open Story Actions → Special settings to refill."_s);
        QVERIFY(!c.canUseSpecial());
        // The coordinator must refuse by itself, not merely report that the Special is spent.
        c.useSpecial();
        QVERIFY(!c.isGenerating());
    }

    // Retry belongs to the story whose turn failed.
    void retryOnAnotherStoryDoesNothing()
    {
        NarratorHarness n;
        StoryCoordinator &c = n.make({markedStory(u"other"_s)});
        begun(n, sceneReply(u"The lamp is dark."_s));
        n.service.server.enqueue(LoopbackReply::eventStream(narratorEvents({u"not a scene"_s})));
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QVERIFY(n.turnEnded());
        // Counted after the failed turn, so any request sent by Retry from the other story would
        // raise it.
        const int requests = n.service.server.requestCount();
        c.selectStory(u"other"_s);
        n.settle();
        c.retryScene();
        QVERIFY(!c.isGenerating());
        QCOMPARE(n.service.server.requestCount(), requests);
    }
};

// Supplies main for the test program. The moc include must follow the class, because Q_OBJECT is
// used in a source file and the generated code needs the full class definition.
QTEST_MAIN(tst_StoryCoordinatorTurn)
#include "tst_StoryCoordinatorTurn.moc"
