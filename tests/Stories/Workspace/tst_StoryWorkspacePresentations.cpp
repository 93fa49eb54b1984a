// The scene, choice and library rows of the stories workspace, the cache that builds the cast
// and the ledger once per revision, and the fake coordinator the view tests use.
#include "AwaitTask.h"
#include "FakeStoryWorkspaceCoordinator.h"
#include "StoryChoiceRequirement.h"
#include "StoryMechanicsError.h"
#include "StoryPresentationCache.h"
#include "StoryWorkspacePresentations.h"
#include "WorkspaceFixtures.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// This text and the next are compared in full, so rewording either message means changing it here
// too.
const QString onlyLatest = u"Only the latest scene can continue the story"_s;
const QString staleText = u"The story or privacy session changed. Reopen this action to continue."_s;

// "abc" with three scenes; the first has a request id, the last an open and a locked choice.
StoryDocument threeScenes()
{
    StoryDocument story = bareStory();
    for (int n = 1; n <= 3; ++n) {
        StoryScene scene;
        scene.narration = u"Scene %1"_s.arg(n);
        // Go has no requirement. Pay needs coins to be at least 5, which a default
        // StoryMechanicsState does not meet, so the pair gives one open and one locked choice.
        scene.choices = {StoryChoice{u"Go"_s, std::nullopt, {}},
                         StoryChoice{u"Pay"_s, value("{'var':'coins','op':'>=','value':5}"), {}}};
        scene.chosen = u"Go"_s;
        story.scenes.append(scene);
    }
    // Only this scene gets a request id. The other two must fall back to an identifier made from
    // the story id and the scene number, which lets one story cover both cases.
    story.scenes[0].requestId = u"req-1"_s;
    story.scenes[0].image = u"media/one.png"_s;
    story.scenes[2].chosen.reset();
    // The 123 milliseconds at the end reveal a conversion that cuts the time down to whole
    // seconds.
    story.updatedAt = 1700000000123;
    return story;
}

// Counts how often the cache asks for a replay and returns a default state, so the tests measure
// caching without running real mechanics.
StoryMechanicsState countingReplay(int &replays, const StoryDocument &)
{
    ++replays;
    return StoryMechanicsState();
}

// Returns the message of a TessaryError, or an empty string if the call finishes without one.
// Comparing with QString() therefore checks that the call was accepted. Exceptions of other types
// pass through and fail the test.
QString thrownMessage(const std::function<void()> &call)
{
    try {
        call();
    } catch (const TessaryError &error) {
        return error.message();
    }
    return {};
}

} // namespace

// The slots work on fresh copies from threeScenes(), so one slot can change its story without
// affecting another. Exact identifiers such as abc-3-0 rely on the story id abc set by the
// fixture.
class tst_StoryWorkspacePresentations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sceneAndChoiceIdentifiers()
    {
        const StoryMechanicsState state;
        // The options say that the story can continue, has no block reason and has a mechanics
        // state. Any disabled choice in the earlier scenes is therefore due to its scene not being
        // the latest.
        const auto cards = makeScenePresentations(
            threeScenes(), {true, std::nullopt, &state, [](const QString &reference) {
                                return StorySceneImage{QUrl(u"file:///media/"_s + reference), std::nullopt};
                            }});
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards[0].id, u"req-1"_s);
        QCOMPARE(cards[0].imageURL, std::optional(QUrl(u"file:///media/media/one.png"_s)));
        QCOMPARE(cards[2].id, u"abc-3"_s);
        QCOMPARE(cards[2].sequence, 3);
        QCOMPARE(cards[2].narrative, u"Scene 3"_s);
        // Scenes are numbered from 1 and choices from 0, so the second choice of the third scene
        // is abc-3-1.
        QCOMPARE(cards[2].choices[1].id, u"abc-3-1"_s);
        // The scene's own id is req-1, yet its choices are still named after the story id and
        // scene number. Code must not build a choice id from the scene id.
        QCOMPARE(cards[0].choices[0].id, u"abc-1-0"_s);
        QCOMPARE(cards[1].chosen, std::optional(u"Go"_s));
        for (int n = 0; n < 2; ++n) {
            for (const auto &choice : cards[n].choices) {
                QVERIFY(!choice.isEnabled);
                QCOMPARE(choice.disabledReason, std::optional(onlyLatest));
            }
        }
        // The latest scene's action is never shown, even when the document holds one.
        StoryDocument story = threeScenes();
        story.scenes[2].chosen = u"Go"_s;
        QCOMPARE(makeScenePresentations(story, {}).last().chosen, std::nullopt);
    }

    void latestChoices_data()
    {
        QTest::addColumn<bool>("canContinue");
        QTest::addColumn<std::optional<QString>>("blockReason");
        QTest::addColumn<bool>("hasState");
        QTest::addColumn<bool>("openEnabled");
        QTest::addColumn<bool>("lockedEnabled");
        QTest::addColumn<bool>("lockedShowsLock"); // else it shows the block reason or nothing
        const std::optional<QString> none;
        const std::optional<QString> paused(u"This story is paused."_s);
        QTest::newRow("can continue") << true << none << true << true << false << true;
        // The block reason takes precedence over the lock: Pay would be locked anyway, but the
        // user reads why the whole story is paused.
        QTest::newRow("blocked") << false << paused << true << false << false << false;
        // With no reason given, Go is disabled without any explanation, while Pay still shows its
        // own lock.
        QTest::newRow("cannot continue, no reason") << false << none << true << false << false << true;
        // Without a state requirements cannot be evaluated, so even Go, which has none, is
        // disabled although the story can continue. No reason is shown for either choice.
        QTest::newRow("no state") << true << none << false << false << false << false;
        QTest::newRow("no state, blocked") << false << paused << false << false << false << false;
    }

    void latestChoices()
    {
        QFETCH(bool, canContinue);
        QFETCH(std::optional<QString>, blockReason);
        QFETCH(bool, hasState);
        const StoryDocument story = threeScenes();
        const StoryMechanicsState state;
        const auto lock = lockedReason(story.scenes[2].choices[1].requires_, {}, state);
        // Makes sure that Pay really is locked. If lock were empty, the last comparison could not
        // tell a shown lock from a missing one.
        QVERIFY(lock);
        const auto choices =
            makeScenePresentations(story, {canContinue, blockReason, hasState ? &state : nullptr, {}}).last().choices;
        QFETCH(bool, openEnabled);
        QCOMPARE(choices[0].isEnabled, openEnabled);
        QFETCH(bool, lockedEnabled);
        QCOMPARE(choices[1].isEnabled, lockedEnabled);
        QCOMPARE(choices[0].disabledReason, blockReason);
        QFETCH(bool, lockedShowsLock);
        // The order of precedence is block reason, then lock, then nothing. For the blocked row
        // this expects the paused text even though lock has a value.
        QCOMPARE(choices[1].disabledReason, blockReason ? blockReason : lockedShowsLock ? lock : std::nullopt);
    }

    void librarySearch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found");
        // A search of blanks counts as no search and keeps all rows in their given order.
        QTest::newRow("blank") << u" \n "_s << QStringList({u"abc"_s, u"def"_s});
        QTest::newRow("ADV in the tone") << u"ADV"_s << QStringList({u"abc"_s});
        // After trimming, the search spans the end of the title Harbour Lights and the start of
        // the text A ship comes in. It matches only if the fields are joined with a single space
        // and case is ignored.
        QTest::newRow("across the joined fields") << u" lights a ship "_s << QStringList({u"abc"_s});
        QTest::newRow("accents count") << u"cafe"_s << QStringList();
        QTest::newRow("case does not") << u"CAFÉ"_s << QStringList({u"def"_s});
    }

    void librarySearch()
    {
        StoryDocument other = bareStory();
        other.id = u"def"_s;
        // Only id, title and tone differ from the fixture. The new tone keeps ADV from finding
        // this story, and the new title keeps lights a ship from matching it.
        other.title = u"Café"_s;
        other.tone = u"Noir"_s;
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        QStringList listed;
        for (const auto &row :
             filteredLibrary({makeLibraryPresentation(threeScenes()), makeLibraryPresentation(other)}, search))
            listed.append(row.id);
        QCOMPARE(listed, found);
    }

    void libraryRowAndEqualities()
    {
        const auto row = makeLibraryPresentation(threeScenes());
        // The extra parentheses around the expected value are needed because the preprocessor
        // would otherwise split the braced list at its commas.
        QCOMPARE(row, (StoryLibraryPresentation{u"abc"_s, u"Harbour Lights"_s, u"A ship comes in."_s, u"Adventure"_s, 3,
                                                QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)}));
        StoryLibraryPresentation later = row;
        // One millisecond is enough to make two rows differ, so a save that changes nothing but
        // the time still counts as a change.
        later.updatedAt = later.updatedAt.addMSecs(1);
        QVERIFY(row != later);
        const StorySetupDraft fresh;
        // Pins the defaults of a new draft, including the Adventure tone and images switched on.
        // The fake coordinator test below relies on the same default value when a new story is
        // started.
        QCOMPARE(fresh, (StorySetupDraft{u""_s, u""_s, u"Adventure"_s, u""_s, u"Automatic"_s, u"Automatic"_s, true}));
        StorySetupDraft withoutImages = fresh;
        withoutImages.generatesImages = false;
        QVERIFY(fresh != withoutImages);
    }

    void castAndLedgerAreBuiltOncePerRevision()
    {
        int replays = 0;
        StoryPresentationCache cache([&replays](const StoryDocument &story) { return countingReplay(replays, story); });
        StoryDocument story = threeScenes();
        story.authorCast = {member(u"Mara"_s)};
        const QUuid first = QUuid::createUuid();
        for (int paint = 0; paint < 5; ++paint) {
            // The cast has two entries for one author character because the player comes first.
            // The loop asks ten times in total, and only the first request may replay.
            QCOMPARE(cache.presentations(first, story).cast.size(), 2);
            QVERIFY(cache.presentations(first, story).mechanics);
        }
        QCOMPARE(replays, 1);
        // A new revision id forces a replay even though the story itself is unchanged.
        cache.presentations(QUuid::createUuid(), story);
        QCOMPARE(replays, 2);
        // A changed story under the same revision is never shown stale.
        story.updatedAt += 1;
        cache.presentations(first, story);
        // Removing a scene leaves updatedAt as it was, so the timestamp alone cannot decide
        // whether a cached result still fits. The count goes from 2 to 3 for the new time and to 4
        // for the missing scene.
        story.scenes.removeLast();
        cache.presentations(first, story);
        QCOMPARE(replays, 4);
        cache.presentations(first, story);
        QCOMPARE(replays, 4);
    }

    void aStoryThatCannotBeReplayedStillShows()
    {
        int replays = 0;
        // The return type must be spelled out because the body only throws and would otherwise be
        // deduced as void.
        StoryPresentationCache cache([&replays](const StoryDocument &) -> StoryMechanicsState {
            ++replays;
            throw StoryMechanicsError::invalid(u"broken"_s);
        });
        StoryDocument story = threeScenes();
        story.authorCast = {member(u"Mara"_s, "{'role':'Pilot'}")};
        story.scenes[2].extensions.insert(u"continuitySummary"_s, JSONValue(u"Later."_s));
        const QUuid revision = QUuid::createUuid();
        const auto &built = cache.presentations(revision, story);
        // The failed replay is absorbed by the cache: mechanics stays empty while the cast and the
        // ledger are still built from the document.
        QVERIFY(!built.mechanics);
        QCOMPARE(built.cast[1].caption, u"Pilot"_s);
        QCOMPARE(built.ledger.size(), 1);
        cache.presentations(revision, story);
        // A failure is remembered as well. Asking again for the same revision and story must not
        // repeat a replay that has already thrown.
        QCOMPARE(replays, 1);
        // Without a state no choice is enabled, and the block reason still shows.
        const auto choices = makeScenePresentations(story, {true, u"Paused."_s, nullptr, {}}).last().choices;
        QVERIFY(!choices[0].isEnabled);
        QCOMPARE(choices[0].disabledReason, std::optional(u"Paused."_s));
    }

    void finishing_data()
    {
        QTest::addColumn<bool>("editHistory");
        QTest::addColumn<bool>("draft");
        QTest::addColumn<bool>("withScenes");
        QTest::addColumn<bool>("bondClears");
        QTest::addColumn<bool>("emptied");
        QTest::newRow("plain story") << false << false << true << false << false;
        QTest::newRow("edit history") << true << false << true << true << false;
        // Being a draft is not enough: only a draft that has no scenes yet is emptied. With scenes
        // it behaves like the plain story in the first row.
        QTest::newRow("draft without scenes") << false << true << false << true << true;
        QTest::newRow("draft with scenes") << false << true << true << false << false;
    }

    void finishing()
    {
        QFETCH(bool, editHistory);
        StoryDocument story = threeScenes();
        QFETCH(bool, draft);
        story.draft = draft;
        QFETCH(bool, withScenes);
        if (!withScenes)
            story.scenes.clear();
        if (editHistory)
            story.extensions.insert(u"narvex.editHistory.v1"_s, value("{}"));
        story.authorCast = {member(u"Mara"_s, "{'ref':'mara.png'}")};
        StoryMechanicsState state;
        // Gives Mara a guard scope, so that an empty list at the end shows that finishing removed
        // it and not that there was nothing to begin with.
        state.guardScopes.insert(u"Mara"_s, {{u"debts"_s, 40}});
        state.characters.insert(u"Mara"_s, object("{'ref':'mara.png'}"));
        const StoryCharacterPortrait portrait{QByteArray("png"), std::nullopt};
        // Finishing is a second step on top of castPresentations. It looks up portraits through
        // the callback and adjusts the entries according to the story's draft state, scenes and
        // edit history.
        const auto cast = finishedCastPresentations(
            story, castPresentations(story, &state, {}), [&portrait](const QString &reference) {
                return reference == u"mara.png"_s ? std::optional(portrait) : std::nullopt;
            });
        QCOMPARE(cast[1].portrait, std::optional(portrait));
        // The player has no matching reference and must stay without a portrait.
        QCOMPARE(cast[0].portrait, std::nullopt);
        QFETCH(bool, bondClears);
        // Clearing a bond is allowed with an edit history or in a draft without scenes, so this
        // flag does not simply follow emptied: the edit history row allows it and empties nothing.
        QCOMPARE(cast[1].towardPlayer[0].allowsClear, bondClears);
        QFETCH(bool, emptied);
        QCOMPARE(cast[1].guardScopes.isEmpty(), emptied);
        QCOMPARE(cast[0].personal.isEmpty(), emptied);
        // Mara's personal entries remain in all four rows, even where the player's are emptied.
        QCOMPARE(cast[1].personal.isEmpty(), false);
    }

    void endedPrivateIllustrationsAreHandedOutOnce()
    {
        FakeStoryWorkspaceCoordinator model({threeScenes()});
        const QUuid a = QUuid::createUuid();
        const QUuid b = QUuid::createUuid();
        model.endedPrivateIDs = {a, b};
        QCOMPARE(model.endedPrivateIllustrationCount(), 2);
        // Taking hands the identifiers over and clears them in one step. From here on the caller
        // holds the only set, so losing it would leave nothing to pass to the abandon call.
        const QSet<QUuid> taken = model.takeEndedPrivateIllustrationIDs();
        QCOMPARE(taken, (QSet<QUuid>{a, b}));
        QCOMPARE(model.endedPrivateIllustrationCount(), 0);
        QCOMPARE(model.takeEndedPrivateIllustrationIDs(), QSet<QUuid>());
        await(model.abandonEndedPrivateIllustrations(taken));
        // Only the abandon call is recorded; counting and taking leave no trace in calls.
        QCOMPARE(model.calls.size(), 1);
    }

    void fakeKeepsTheCoordinatorsRules()
    {
        StoryDocument second = bareStory();
        second.id = u"def"_s;
        FakeStoryWorkspaceCoordinator model({threeScenes(), second});
        // Stories in the library do not imply a selection. Until selectStory is called there is no
        // cast, no latest scene and nothing to continue.
        QVERIFY(model.castPresentations().isEmpty() && !model.canContinue() && !model.latestScene());
        model.selectStory(u"abc"_s);
        const QUuid captured = model.workspaceRevision();
        // An unknown id is ignored completely. The revision must stay the same too, or actions
        // opened earlier would be refused for no reason.
        model.selectStory(u"nothing"_s);
        QCOMPARE(model.selectedStoryID(), std::optional(u"abc"_s));
        QCOMPARE(model.workspaceRevision(), captured);
        QCOMPARE(model.latestScene()->id, u"abc-3"_s);
        QCOMPARE(model.castPresentations().first().id, u"__you__"_s);

        // Only an enabled choice of the latest scene is taken.
        model.choose(model.scenePresentations()[0].choices[0]);
        // This is the locked Pay choice, and the call before it used a scene that is no longer the
        // latest. Neither may reach calls, which is why one entry remains after three attempts.
        model.choose(model.latestScene()->choices[1]);
        model.choose(model.latestScene()->choices[0]);
        QCOMPARE(model.calls, QStringList({u"choose abc-3-0"_s}));

        // startNewStory while a turn runs leaves the draft alone.
        StorySetupDraft typed;
        typed.title = u"Typed"_s;
        model.setSetup(typed);
        model.generating = true;
        model.startNewStory();
        QCOMPARE(model.setup(), typed);
        // While a turn runs, the refusal names the running generation and not a stale revision.
        QCOMPARE(thrownMessage([&] { await(model.renameStory(u"New"_s, captured)); }),
                 u"Finish generation and acknowledged cleanup before changing this story."_s);
        model.generating = false;
        // The same call now resets the setup to its defaults, which shows that only the running
        // turn protected the typed draft.
        model.startNewStory();
        QCOMPARE(model.setup(), StorySetupDraft());

        // A revision captured before another story was selected is refused, and nothing is saved.
        model.selectStory(u"def"_s);
        QVERIFY(model.workspaceRevision() != captured);
        QCOMPARE(thrownMessage([&] { await(model.renameStory(u"New"_s, captured)); }), staleText);
        QCOMPARE(thrownMessage([&] { await(model.branchStory(1, u"Copy"_s, captured)); }), staleText);
        QVERIFY(model.savedRevisions.isEmpty());
        // The selected story is now def, which still has the title from bareStory, so the refused
        // rename left no mark on it.
        QCOMPARE(model.selectedLibraryItem()->title, u"Harbour Lights"_s);

        // A content save of a blocked story throws its block reason.
        model.blockReason = u"This story is paused."_s;
        QCOMPARE(
            thrownMessage([&] { await(model.exportPlaythrough(QUrl(u"file:///tmp/x"_s), model.workspaceRevision())); }),
            QString());
        // Two blanks do not count as a title. The length message appears although a block reason
        // is set, so the title rule decides which message is seen here.
        QCOMPARE(thrownMessage([&] { await(model.renameStory(u"  "_s, model.workspaceRevision())); }),
                 u"Use a title of 1–500 characters."_s);
    }
};

QTEST_GUILESS_MAIN(tst_StoryWorkspacePresentations)
#include "tst_StoryWorkspacePresentations.moc"
