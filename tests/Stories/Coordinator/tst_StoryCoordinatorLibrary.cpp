// Loading the library, the selection, renaming, deleting, the search, the scene cards and the
// model choices.
#include "StoryCoordinatorTestSupport.h"
#include "StoryEditHistory.h"
#include "StoryTransferTestSupport.h"
#include "StoryLibraryStore.h"
#include "StoryTransferError.h"

#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A library whose listing or deletion fails, over an in-memory one.
class RefusingLibrary final : public StoryLibraryStoring {
public:
    // The inner store is shared with the test, which can then change or inspect the library
    // without going through the coordinator.
    explicit RefusingLibrary(std::shared_ptr<PrivateStoryLibraryStore> inner)
        : m_inner(std::move(inner))
    {}

    // Both switches start off, so the store behaves like the inner one until a test turns one on.
    // A refusal is thrown before the inner store is reached, which leaves its contents as they
    // were.
    bool refusesListing = false;
    bool refusesDeletion = false;

    QList<StoryDocument> loadStories() override
    {
        if (refusesListing)
            throw StoryTransferError::invalid(u"The library could not be read."_s);
        return m_inner->loadStories();
    }
    void save(const StoryDocument &document) override { m_inner->save(document); }
    void deleteStory(const QString &storyID) override
    {
        if (refusesDeletion)
            throw StoryTransferError::invalid(u"The story could not be removed."_s);
        m_inner->deleteStory(storyID);
    }
    QCoro::Task<QUrl> storeIllustration(GeneratedImage image, QString storyID, QString sceneID) override
    {
        // This is no coroutine itself: it hands the inner store's task to the caller, and the
        // arguments are moved on because they were taken by value.
        return m_inner->storeIllustration(std::move(image), std::move(storyID), std::move(sceneID));
    }
    void removeMedia(const QUrl &url, const QString &storyID) override { m_inner->removeMedia(url, storyID); }
    void eraseAll() override { m_inner->eraseAll(); }
    std::optional<QByteArray> mediaData(const QString &reference) const override
    {
        return m_inner->mediaData(reference);
    }
    std::optional<QUrl> mediaFileURL(const QString &path, const QString &storyID) const override
    {
        return m_inner->mediaFileURL(path, storyID);
    }
    bool holdsStory(const QString &storyID) const override { return m_inner->holdsStory(storyID); }

private:
    std::shared_ptr<PrivateStoryLibraryStore> m_inner;
};

// Keeps the order of the rows, so comparing the ids also checks how the library is sorted.
QStringList idsOf(const QList<StoryLibraryPresentation> &rows)
{
    QStringList ids;
    for (const StoryLibraryPresentation &row : rows)
        ids.append(row.id);
    return ids;
}

// A story of three scenes of two choices each, every scene having recorded its choice.
StoryDocument threeScenes(const QString &id, const JSONValue::Object &markers = {})
{
    StoryDocument story = markedStory(id, markers);
    // One scene is prepared and copied three times, so the scenes differ only by position.
    // sceneCards() relies on this when it expects ids made from positions.
    StoryScene scene = story.scenes.first();
    scene.choices = {StoryChoice{u"Climb"_s, std::nullopt, {}}, StoryChoice{u"Wait"_s, std::nullopt, {}}};
    // The last scene records a choice as well, which lets sceneCards() check that its card does
    // not show it.
    scene.chosen = u"Climb"_s;
    story.scenes = {scene, scene, scene};
    return story;
}

} // namespace

// Each test builds its own harness. Most fill its in-memory library through loaded(); those that
// replace the store do so before the coordinator is made, and those about files work in a folder
// of their own. Many change the store directly and then check what the coordinator makes of it.
class tst_StoryCoordinatorLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loadingSelectsTheNewestStory()
    {
        CoordinatorHarness harness;
        // The provider is set before loaded(), since the model list is expected to be there right
        // after that first load.
        harness.useProviders({{ProviderID::localKelvo, {modelOf(u"localKelvo:llama"_s, ModelCapability::chat)}}});
        StoryCoordinator &coordinator =
            harness.loaded({markedStory(u"old"_s, {}, 1000), markedStory(u"new"_s, {}, 2000)});
        QCOMPARE(coordinator.selectedStoryID(), u"new"_s);
        // The label is the part of the model id after the provider: "localKelvo:llama" is shown as
        // "llama".
        QCOMPARE(coordinator.selectedLibraryItem()->id, u"new"_s);
        // The model lists follow every load.
        QCOMPARE(coordinator.setup().textModelLabel, u"llama"_s);
    }

    void loadingAnEmptyLibrary()
    {
        // With nothing to select, the accessors give empty lists or no value, and the views can
        // call them without checking for a selection first.
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({});
        QVERIFY(!coordinator.selectedStoryID());
        QVERIFY(!coordinator.selectedStory());
        QVERIFY(coordinator.scenePresentations().isEmpty());
        QVERIFY(!coordinator.latestScene());
        QVERIFY(coordinator.castPresentations().isEmpty());
        QVERIFY(coordinator.ledgerEntries().isEmpty());
    }

    // A story removed elsewhere stays selected by its id, and nothing is shown for it.
    void loadingKeepsAStaleSelection()
    {
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s, {}, 2000), markedStory(u"b"_s, {}, 1)});
        // Deleted in the store and not through the coordinator, which learns of it only from the
        // reload. The selection must not jump to "b", although that story is still listed.
        harness.library->deleteStory(u"a"_s);
        await(coordinator.loadLibrary());
        QCOMPARE(coordinator.selectedStoryID(), u"a"_s);
        QVERIFY(!coordinator.selectedStory());
        QCOMPARE(idsOf(coordinator.libraryPresentations()), QStringList{u"b"_s});
    }

    // A listing that fails keeps the library on screen, shows why and still lists the models.
    void failedListingKeepsTheLibrary()
    {
        CoordinatorHarness harness;
        auto refusing = std::make_shared<RefusingLibrary>(harness.library);
        // The store is replaced before loaded() makes the coordinator. Its switch is still off, so
        // the first listing succeeds and there is a library to keep.
        harness.configuration.store = refusing;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s)});
        refusing->refusesListing = true;
        // The second story is stored without the coordinator knowing. A count of one below shows
        // that the failed reload left the old list in place and did not take up part of the new
        // one.
        harness.library->save(markedStory(u"b"_s));
        await(coordinator.loadLibrary());
        QCOMPARE(coordinator.errorMessage(), u"The library could not be read."_s);
        QCOMPARE(coordinator.documents().size(), 1);
        QCOMPARE(coordinator.selectedStoryID(), u"a"_s);
        // No provider is set in this test, so the label for an empty model list is expected even
        // though the story listing failed.
        QCOMPARE(coordinator.setup().textModelLabel, u"No model available"_s);
    }

    // On disk: a file that does not read back is left out and left alone.
    void unreadableFilesAreLeftAlone()
    {
        QTemporaryDir folder;
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = folder.filePath(u"Stories"_s);
        auto store = std::make_shared<StoryLibraryStore>(configuration);
        store->save(markedStory(u"a"_s));
        const QString broken = folder.filePath(u"Stories/broken.json"_s);
        // The object is never closed, so it cannot be parsed. The same bytes are compared at the
        // end, which would reveal a file that was rewritten, repaired or removed.
        writeFile(broken, "{\"schemaVersion\":1,");
        CoordinatorHarness harness;
        harness.configuration.store = store;
        // The store was filled directly, so the coordinator is made without stories and the
        // library is loaded by a plain call.
        StoryCoordinator &coordinator = harness.make();
        await(coordinator.loadLibrary());
        QCOMPARE(idsOf(coordinator.libraryPresentations()), QStringList{u"a"_s});
        // One unreadable file is not a failed listing: it is passed over without a message, unlike
        // the refusal in failedListingKeepsTheLibrary().
        QVERIFY(!coordinator.errorMessage());
        QCOMPARE(readFile(broken), QByteArray("{\"schemaVersion\":1,"));
    }

    // A story saved while a reload is under way is not lost when the reload ends.
    void saveDuringTheListingIsKept()
    {
        QTemporaryDir folder;
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = folder.filePath(u"Stories"_s);
        auto store = std::make_shared<StoryLibraryStore>(configuration);
        store->save(markedStory(u"a"_s));
        CoordinatorHarness harness;
        harness.configuration.store = store;
        StoryCoordinator &coordinator = harness.make();
        // A first complete load gives the coordinator a document to rename and makes the next call
        // a reload.
        await(coordinator.loadLibrary());
        // The task is started but not yet awaited, so the save below falls between the start and
        // the end of the reload. Awaiting it here would put the save after the listing and the
        // test would no longer cover the overlap.
        QCoro::Task<> reload = coordinator.loadLibrary();
        StoryDocument renamed = coordinator.documents().first();
        renamed.title = u"Renamed"_s;
        coordinator.saveDocument(renamed);
        // A QCoro task can be moved but not copied, so it is handed over to await(). The old title
        // may already have been read by then and must not replace the saved one.
        await(std::move(reload));
        QCOMPARE(coordinator.documents().first().title, u"Renamed"_s);
    }

    void search_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("ids");
        // The search text is trimmed and compared without regard to case: "  dragon \n" finds "The
        // Dragon sleeps." in the opening.
        QTest::newRow("word in the opening, other case") << u"  dragon \n"_s << QStringList{u"drake"_s};
        QTest::newRow("title") << u"story lamp"_s << QStringList{u"lamp"_s};
        QTest::newRow("tone") << u"eerie"_s << QStringList{u"drake"_s, u"lamp"_s};
        // A search of white space alone filters nothing, and both stories appear, the newer one
        // first.
        QTest::newRow("blank") << u" \t "_s << QStringList{u"drake"_s, u"lamp"_s};
        QTest::newRow("nothing") << u"griffin"_s << QStringList{};
    }
    void search()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, ids);
        CoordinatorHarness harness;
        StoryDocument drake = markedStory(u"drake"_s, {}, 2000);
        drake.opening = u"The Dragon sleeps."_s;
        StoryCoordinator &coordinator = harness.loaded({drake, markedStory(u"lamp"_s, {}, 1000)});
        coordinator.setLibrarySearch(search);
        // The search is given back exactly as typed, blanks included; trimming affects only the
        // matching. A search field bound to it would otherwise lose a space while the user is
        // typing.
        QCOMPARE(coordinator.librarySearch(), search);
        QCOMPARE(idsOf(coordinator.libraryPresentations()), ids);
        // The selected row is shown whatever the search.
        QCOMPARE(coordinator.selectedLibraryItem()->id, u"drake"_s);
    }

    void rename_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stored"); // empty: refused
        // One visible character made of three emoji and two joiners. Each emoji takes two UTF-16
        // units and each joiner one, so its QString size is 8.
        const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
        QTest::newRow("500 characters") << QString(500, u'x') << QString(500, u'x');
        QTest::newRow("501 characters") << QString(501, u'x') << QString();
        // The limit counts visible characters and not QString units: 500 families have a size of
        // 4000 and are accepted, while 501 are refused. A check against size() would fail this
        // row.
        QTest::newRow("500 families") << family.repeated(500) << family.repeated(500);
        QTest::newRow("501 families") << family.repeated(501) << QString();
        QTest::newRow("blank") << u" \n\t "_s << QString();
        // The title is stored without its outer white space; a title that is blank after trimming,
        // as in the row before, is refused.
        QTest::newRow("trimmed") << u"  The Tower \n"_s << u"The Tower"_s;
    }
    void rename()
    {
        QFETCH(QString, title);
        QFETCH(QString, stored);
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s)});
        const QUuid revision = coordinator.workspaceRevision();
        try {
            QVERIFY(test::await(coordinator.renameStory(title, revision)));
            // Reaching this line means the title was accepted, so a row that expects a refusal
            // fails here. The catch block makes the opposite check.
            QVERIFY(!stored.isEmpty());
            QCOMPARE(coordinator.selectedStory()->title, stored);
            // The title is kept in the document and again in its facts, and both must change, as
            // must the copy in the store.
            QCOMPARE(coordinator.selectedStory()->facts.title, stored);
            QCOMPARE(harness.library->loadStories().first().title, stored);
            QVERIFY(coordinator.workspaceRevision() != revision);
        } catch (const StoryTransferError &error) {
            QVERIFY(stored.isEmpty());
            QCOMPARE(error.message(), u"Use a title of 1–500 characters."_s);
            // A refused title leaves everything as it was. The unchanged revision matters because
            // callers holding it can try again with another title.
            QCOMPARE(coordinator.selectedStory()->title, u"Story a"_s);
            QCOMPARE(coordinator.workspaceRevision(), revision);
        }
    }

    // A read-only copy can be renamed in the library; its setup and its edit history stay as
    // recorded. A copy a compatibility check paused (readOnly true, sourceReadOnly false) is
    // read-only as well: the character policy refuses to edit its setup.
    void renameAReadOnlyCopy_data()
    {
        QTest::addColumn<JSONValue::Object>("stamp");
        QTest::newRow("recorded playthrough")
            << JSONValue::Object{{u"standalone"_s, JSONValue::Object{{u"generation"_s, false}}}};
        QTest::newRow("paused copy") << JSONValue::Object{
            {u"transferPolicy"_s, JSONValue::Object{{u"version"_s, 2},
                                                    {u"generation"_s, u"manual"_s},
                                                    {u"readOnly"_s, true},
                                                    {u"sourceReadOnly"_s, false},
                                                    {u"sourceFormat"_s, u"Canonical JSON"_s}}}};
    }
    void renameAReadOnlyCopy()
    {
        QFETCH(JSONValue::Object, stamp);
        CoordinatorHarness harness;
        // The story is given an edit history first, so that the later comparison has something to
        // compare. Without it both sides would be missing and the check would prove nothing.
        const StoryDocument story = createEditHistoryAtStart(markedStory(u"a"_s, stamp), u"base"_s);
        StoryCoordinator &coordinator = harness.loaded({story});
        QVERIFY(test::await(coordinator.renameStory(u"Kept"_s, coordinator.workspaceRevision())));
        QCOMPARE(coordinator.selectedStory()->title, u"Kept"_s);
        // This differs from rename(), where facts.title follows the new title. Here the facts keep
        // the old title, as they belong to the recorded setup.
        QCOMPARE(coordinator.selectedStory()->facts, story.facts);
        QCOMPARE(coordinator.selectedStory()->extensions.value(editHistoryKey()),
                 story.extensions.value(editHistoryKey()));
        QCOMPARE(harness.library->loadStories().first().title, u"Kept"_s);
    }

    // Loading the library clears what a crash left in a listed story's media; the folder of a
    // story file that does not read back stays as it is.
    void loadingRemovesWhatACrashLeft()
    {
        DiskLibrary disk;
        StoryDocument story = storyDocument(u"a"_s);
        // Stores a small picture for the scene and returns its local path. The story does not
        // refer to the picture until a test step puts the path into a scene.
        const auto stored = [&](const QString &scene) {
            GeneratedImage image;
            image.data = pngImage(2, 2);
            image.mimeType = u"image/png"_s;
            return await(disk.store->storeIllustration(image, story.id, scene)).toLocalFile();
        };
        const QString named = stored(u"scene-1"_s);
        const QString leftover = stored(u"scene-2"_s);
        // Only the first picture is named by a scene; the second is stored but nothing refers to
        // it, as after a crash between storing and saving. The story is saved afterwards, so the
        // load finds the reference to the picture it must keep.
        story.scenes[0].image = named;
        disk.store->save(story);
        const QString unread = disk.store->mediaFolder(u"unread"_s) + u"picture.png"_s;
        writeFile(unread, pngImage(1, 1));
        // The story file is cut off, so nobody can tell which pictures it names. Its folder must
        // therefore be left alone, even though no listed story uses the picture.
        writeFile(disk.store->storyFilePath(u"unread"_s), "{\"id\": ");
        CoordinatorHarness harness;
        const StoryCoordinator &coordinator = loadedOver(harness, disk.store);
        QCOMPARE(coordinator.documents().size(), 1);
        QVERIFY(QFile::exists(named));
        // Only this file may go: it lies in the media of a story that was read and that does not
        // name it.
        QVERIFY(!QFile::exists(leftover));
        QVERIFY(QFile::exists(unread));
    }

    void renameWithAStaleRevision()
    {
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s)});
        try {
            // The title is valid and the workspace idle, so the random revision is the only cause
            // for a refusal. The message is compared to make sure that it is the error for a stale
            // owner.
            test::await(coordinator.renameStory(u"Other"_s, QUuid::createUuid()));
            QFAIL("a stale rename went through");
        } catch (const StoryTransferError &error) {
            QCOMPARE(error.message(), StoryTransferError::staleOwner().message());
        }
    }

    void deleteSelectsTheNextStory()
    {
        CoordinatorHarness harness;
        // "a" is newer and therefore selected after loading, which makes "b" the story left to
        // select when "a" is deleted.
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s, {}, 2000), markedStory(u"b"_s, {}, 1)});
        const QUuid revision = coordinator.workspaceRevision();
        coordinator.deleteSelectedStory();
        QCOMPARE(coordinator.selectedStoryID(), u"b"_s);
        QVERIFY(!harness.library->holdsStory(u"a"_s));
        // The selection has changed, so a caller still holding the old revision must be refused
        // from now on.
        QVERIFY(coordinator.workspaceRevision() != revision);
        // Deleting the last story leaves no selection, where the first deletion moved it on.
        coordinator.deleteSelectedStory();
        QVERIFY(!coordinator.selectedStoryID());
        QVERIFY(coordinator.documents().isEmpty());
    }

    void deleteWhileGeneratingDoesNothing()
    {
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s)});
        harness.probe().setGenerating(true);
        // The spy is made after the busy state is set, so it counts only signals caused by the
        // deletion.
        QSignalSpy changed(&coordinator, &StoryWorkspaceCoordinating::changed);
        coordinator.deleteSelectedStory();
        QCOMPARE(changed.size(), 0);
        QVERIFY(harness.library->holdsStory(u"a"_s));
        // The call is ignored without a message, in contrast to a deletion that the store refuses,
        // which shows its error.
        QVERIFY(!coordinator.errorMessage());
    }

    void failedDeleteKeepsTheStory()
    {
        CoordinatorHarness harness;
        auto refusing = std::make_shared<RefusingLibrary>(harness.library);
        refusing->refusesDeletion = true;
        // The refusal is already switched on while loading, which is harmless as only
        // deleteStory() looks at it.
        harness.configuration.store = refusing;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s)});
        coordinator.deleteSelectedStory();
        QCOMPARE(coordinator.errorMessage(), u"The story could not be removed."_s);
        // The story is dropped from the list and the selection only once the store has removed it;
        // otherwise it would vanish from view and return with the next load.
        QCOMPARE(coordinator.selectedStoryID(), u"a"_s);
        QCOMPARE(coordinator.documents().size(), 1);
    }

    // Another story resets the composer and the revision; the same one only clears the message.
    void selection()
    {
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s, {}, 2000), markedStory(u"b"_s, {}, 1)});
        coordinator.setCustomAction(u"Look around"_s);
        harness.probe().setErrors(u"Oops."_s, std::nullopt);
        QUuid revision = coordinator.workspaceRevision();
        // "a" is selected already as the newest story. The typed action and the revision survive,
        // and only the message goes.
        coordinator.selectStory(u"a"_s);
        QCOMPARE(coordinator.customAction(), u"Look around"_s);
        QCOMPARE(coordinator.workspaceRevision(), revision);
        QVERIFY(!coordinator.errorMessage());
        // An id that is not in the library is ignored, and the selection stays where it was.
        coordinator.selectStory(u"missing"_s);
        QCOMPARE(coordinator.selectedStoryID(), u"a"_s);
        harness.probe().setRetry(u"Climb"_s, u"a"_s);
        coordinator.selectStory(u"b"_s);
        QCOMPARE(coordinator.selectedStoryID(), u"b"_s);
        QVERIFY(coordinator.customAction().isEmpty());
        // The switch invalidates the revision, so an operation begun for "a" cannot be applied to
        // "b" by mistake.
        QVERIFY(coordinator.workspaceRevision() != revision);
        harness.settle();
        // A retry that names the newly selected story is accepted once the switch has settled, so
        // nothing from the switch keeps retrying closed.
        harness.probe().setRetry(u"Climb"_s, u"b"_s);
        QVERIFY(coordinator.canRetry());
    }

    // Cards are named by request id or by position; only the latest scene's choices may be
    // taken, and its recorded choice is not shown.
    void sceneCards()
    {
        CoordinatorHarness harness;
        StoryDocument story = threeScenes(u"abc"_s);
        // Only the first scene gets a request id, which lets one story show both ways of naming a
        // card.
        story.scenes[0].requestId = u"request-1"_s;
        StoryCoordinator &coordinator = harness.loaded({story});
        const QList<StoryScenePresentation> cards = coordinator.scenePresentations();
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards[0].id, u"request-1"_s);
        // Choice ids are built from the position even where the card uses its request id. Scenes
        // count from 1 and choices from 0, so the second choice of the third scene is "abc-3-1".
        QCOMPARE(cards[0].choices[0].id, u"abc-1-0"_s);
        QCOMPARE(cards[2].id, u"abc-3"_s);
        QCOMPARE(cards[2].choices[1].id, u"abc-3-1"_s);
        // The loop covers the two earlier cards. They show what was chosen, and each of their
        // choices is closed with an explanation.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(cards[i].chosen, u"Climb"_s);
            for (const StoryChoicePresentation &choice : cards[i].choices) {
                QVERIFY(!choice.isEnabled);
                QCOMPARE(choice.disabledReason, u"Only the latest scene can continue the story"_s);
            }
        }
        // The third scene also records "Climb", but its card leaves that out, because its choices
        // are still open to be taken.
        QVERIFY(!cards[2].chosen);
        QVERIFY(cards[2].choices[0].isEnabled);
        QVERIFY(!cards[2].choices[0].disabledReason);
        QCOMPARE(coordinator.latestScene(), cards[2]);
    }

    // Without a replayed state the latest choices are closed and carry only the block reason.
    void choicesOfAStoryThatCannotBeReplayed_data()
    {
        QTest::addColumn<JSONValue::Object>("markers");
        QTest::addColumn<QString>("reason"); // "-": none
        // Choices are closed here without an explanation, as a failed replay gives no block
        // reason. The second row adds the mark of a recorded copy, which does give one.
        QTest::newRow("no block reason") << JSONValue::Object{{replayFailsMarker, true}} << u"-"_s;
        QTest::newRow("recorded copy") << JSONValue::Object{{replayFailsMarker, true},
                                                            {u"standalone"_s,
                                                             JSONValue::Object{{u"generation"_s, false}}}}
                                       << u"Recorded copy. Reading and export are available; a supported branch is "
                                          "a separate copy."_s;
    }
    void choicesOfAStoryThatCannotBeReplayed()
    {
        QFETCH(JSONValue::Object, markers);
        QFETCH(QString, reason);
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({threeScenes(u"abc"_s, markers)});
        const std::optional<StoryScenePresentation> latest = coordinator.latestScene();
        // Verified before the loop, since the value is dereferenced there.
        QVERIFY(latest);
        for (const StoryChoicePresentation &choice : latest->choices) {
            // Both choices must be closed, although the story matches the one in sceneCards(),
            // where they are open. The difference lies only in the markers.
            QVERIFY(!choice.isEnabled);
            QCOMPARE(choice.disabledReason.value_or(u"-"_s), reason);
        }
    }

    void modelChoice()
    {
        CoordinatorHarness harness;
        // Two chat models and one image model from the same provider: the first chat model becomes
        // the default narrator and the only image model the default for pictures.
        harness.useProviders({{ProviderID::localKelvo,
                               {modelOf(u"localKelvo:llama"_s, ModelCapability::chat, u"Llama"_s),
                                modelOf(u"localKelvo:qwen"_s, ModelCapability::chat, u"Qwen"_s),
                                modelOf(u"localKelvo:flux"_s, ModelCapability::images, u"Flux"_s)}}});
        StoryCoordinator &coordinator = harness.loaded({});
        QCOMPARE(coordinator.setup().textModelLabel, u"Llama"_s);
        // An unknown id is refused with a message, and both the label and the selected id stay on
        // the earlier model.
        coordinator.selectNarratorModel(ModelID(u"localKelvo:unknown"_s));
        QCOMPARE(coordinator.errorMessage(),
                 u"This narrator model is unavailable. Choose an available model from the browser."_s);
        QCOMPARE(coordinator.setup().textModelLabel, u"Llama"_s);
        QCOMPARE(coordinator.selectedTextModelID(), ModelID(u"localKelvo:llama"_s));
        coordinator.selectNarratorModel(ModelID(u"localKelvo:qwen"_s));
        QCOMPARE(coordinator.setup().textModelLabel, u"Qwen"_s);
        // An accepted choice is written to the settings as well as shown in the setup.
        QCOMPARE(harness.settings->selectedStoryTextModel(), ModelID(u"localKelvo:qwen"_s));
        // This model exists and can narrate, but it does not make images. Being listed is not
        // enough; the capability must fit too, so the image model stays "Flux".
        coordinator.selectImageModel(ModelID(u"localKelvo:llama"_s));
        QCOMPARE(coordinator.errorMessage(),
                 u"This image model is unavailable. Choose an available model from the browser."_s);
        QCOMPARE(coordinator.setup().imageModelLabel, u"Flux"_s);
    }
};

// The moc output is included below because the test class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_MAIN(tst_StoryCoordinatorLibrary)
#include "tst_StoryCoordinatorLibrary.moc"
