// The library changes asked for one at a time (a rename, Undo, a new draft, Recheck, an
// illustration's result, a deletion) are written on the library's writer while the window goes
// on: with the writer held the action returns, the loop turns and the list stays as it was;
// released, the list and the files agree. A write that fails says why and changes nothing, and
// a change asked for while another is written lands after it.
#include "StoryTurnTestSupport.h"

#include "DetachedTask.h"
#include "ImageFixtures.h"
#include "StoryLibraryStore.h"
#include "StoryTransferTestSupport.h"

#include <QDir>
#include <QTimer>

#include <condition_variable>
#include <mutex>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Holds the library's writer until released: whatever is asked of it meanwhile waits behind.
class WriterGate {
public:
    explicit WriterGate(StoryLibraryStoring &store)
    {
        startDetached(store.inWriteOrder([state = m_state] {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->open; });
        }));
    }
    ~WriterGate() { release(); }
    void release()
    {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->open = true;
        }
        m_state->wake.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool open = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Whether the interface thread's loop turns: a timer queued now fires.
bool loopTurns()
{
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    return QTest::qWaitFor([&fired] { return fired; }, 120000);
}

// Turns the event loop until `count` library writes are asked for and not yet landed.
bool writesAsked(const StoryCoordinator &c, int count)
{
    return QTest::qWaitFor([&] { return c.pendingLibraryWrites() == count; }, 120000);
}

const QString storyID = u"s"_s;
const QString latestScene = u"s-scene-3"_s;

// Three played scenes, under a transfer policy of an older profile, so Recheck is offered.
StoryDocument libraryStory()
{
    StoryDocument story = scenesStory(storyID, u"Pictured"_s, 3);
    story.extensions.insert(u"transferPolicy"_s,
                            JSONValue(JSONValue::Object{{u"profile"_s, JSONValue(u"native-shared-contracts-v2"_s)}}));
    return story;
}

struct WritesBench {
    DiskLibrary disk;
    CoordinatorHarness harness;
    QUrl picture;

    StoryCoordinator &coordinator() { return *harness.coordinator; }

    WritesBench()
    {
        disk.store->save(libraryStory());
        picture = QUrl::fromLocalFile(storePicture(*disk.store, storyID, pngImage(2, 2, 0xff00ff00), latestScene));
        loadedOver(harness, disk.store);
    }

    // What the library holds, as a fresh store lists it.
    QList<StoryDocument> onDisk() const
    {
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = disk.root();
        return StoryLibraryStore(configuration).loadStories();
    }
};

// The list and the files hold the same stories.
bool listAgreesWithDisk(WritesBench &bench)
{
    QList<StoryDocument> listed = bench.coordinator().documents();
    QList<StoryDocument> stored = bench.onDisk();
    const auto byID = [](const StoryDocument &a, const StoryDocument &b) { return a.id < b.id; };
    std::sort(listed.begin(), listed.end(), byID);
    std::sort(stored.begin(), stored.end(), byID);
    return listed == stored;
}

// A change asked for; a rename and an illustration's result hand back their tasks.
struct Asked {
    std::optional<QCoro::Task<bool>> renaming;
    std::optional<QCoro::Task<std::optional<QUrl>>> recording;

    // Waits for a task handed back and gives its error's sentence; none without a task.
    std::optional<QString> thrown()
    {
        if (renaming)
            return messageOf([&] { await(std::move(*renaming)); });
        if (recording)
            return messageOf([&] { await(std::move(*recording)); });
        return std::nullopt;
    }
};

Asked ask(WritesBench &bench, const QString &action)
{
    StoryCoordinator &c = bench.coordinator();
    Asked asked;
    if (action == u"rename"_s) {
        asked.renaming.emplace(c.renameStory(u"Renamed"_s, c.workspaceRevision()));
    } else if (action == u"undo"_s) {
        c.undoLastTurn();
    } else if (action == u"draft"_s) {
        StorySetupDraft setup;
        setup.title = u"Harbour"_s;
        setup.premise = u"A bell rings under the water."_s;
        setup.tone = u"Mystery"_s;
        c.setSetup(setup);
        [&] { QVERIFY(c.beginStory()); }();
    } else if (action == u"recheck"_s) {
        c.recheckCompatibility(c.workspaceRevision());
    } else if (action == u"picture"_s) {
        asked.recording.emplace(c.storeIllustrationResult(bench.picture, storyID, latestScene, bench.disk.store));
    } else if (action == u"delete"_s) {
        c.deleteSelectedStory();
    }
    return asked;
}

// Whether the list shows the row's change.
bool showsChange(WritesBench &bench, const QString &action)
{
    StoryCoordinator &c = bench.coordinator();
    const QList<StoryDocument> &listed = c.documents();
    const auto story = std::find_if(listed.cbegin(), listed.cend(), [](const auto &d) { return d.id == storyID; });
    if (action == u"delete"_s)
        return story == listed.cend() && !c.selectedStoryID();
    if (story == listed.cend())
        return false;
    if (action == u"rename"_s)
        return story->title == u"Renamed"_s;
    if (action == u"undo"_s)
        return story->scenes.size() == 2;
    if (action == u"draft"_s)
        return listed.size() == 2 && listed.first().title == u"Harbour"_s;
    if (action == u"recheck"_s)
        return jsonObjectMember(story->extensions, u"transferPolicy"_s)->value(u"profile"_s)
               == JSONValue(u"native-shared-contracts-v3"_s);
    if (action == u"picture"_s)
        return story->scenes.last().image == bench.picture.toLocalFile();
    return false;
}

// A story begun on the on-disk library, its opening asked of the narrator.
StoryCoordinator &begunOnDisk(NarratorHarness &n, DiskLibrary &disk)
{
    n.h.configuration.store = disk.store;
    StoryCoordinator &c = n.make({});
    n.reply(sceneReply(u"The lamp is dark."_s));
    StorySetupDraft setup;
    setup.title = u"The Lighthouse"_s;
    setup.premise = u"A storm closes the harbour."_s;
    setup.tone = u"Mystery"_s;
    setup.generatesImages = false;
    c.setSetup(setup);
    if (!c.beginStory())
        qFatal("The story did not begin.");
    return c;
}

} // namespace

class tst_StoryCoordinatorLibraryWrites : public QObject {
    Q_OBJECT

    static void actions()
    {
        QTest::addColumn<QString>("action");
        for (const char *action : {"rename", "undo", "draft", "recheck", "picture", "delete"})
            QTest::newRow(action) << QString::fromLatin1(action);
    }

private Q_SLOTS:
    void writtenOffTheInterfaceThread_data() { actions(); }

    // Held on the writer, the change is asked for and the window goes on; once written, the list
    // shows it and agrees with the files.
    void writtenOffTheInterfaceThread()
    {
        QFETCH(QString, action);
        WritesBench bench;
        StoryCoordinator &c = bench.coordinator();
        const QList<StoryDocument> before = c.documents();
        const QByteArray file = readFile(bench.disk.store->storyFilePath(storyID));
        std::optional<WriterGate> gate(std::in_place, *bench.disk.store);

        Asked asked = ask(bench, action);
        QVERIFY(loopTurns());
        // Made off the interface thread, then asked of the writer, where it waits.
        QVERIFY(action == u"picture"_s || writesAsked(c, 1));
        QVERIFY(!c.isIdle() || action == u"picture"_s);
        QCOMPARE(c.documents(), before);
        QCOMPARE(readFile(bench.disk.store->storyFilePath(storyID)), file);

        gate.reset();
        QCOMPARE(asked.thrown().value_or(QString()), QString());
        QTRY_VERIFY_WITH_TIMEOUT(showsChange(bench, action), 120000);
        QVERIFY(writesLanded(c));
        QVERIFY(listAgreesWithDisk(bench));
        if (action != u"draft"_s)
            QCOMPARE(c.errorMessage(), std::nullopt);
    }

    void failedWriteChangesNothing_data() { actions(); }

    // With the library's folder gone to a file, each write fails with the store's sentence and
    // the list and the files stay as they were.
    void failedWriteChangesNothing()
    {
        QFETCH(QString, action);
        WritesBench bench;
        StoryCoordinator &c = bench.coordinator();
        const QList<StoryDocument> before = c.documents();
        const QString root = bench.disk.root();
        const QString away = root + u".away"_s;
        QVERIFY(QDir().rename(root, away));
        writeFile(root, "in the way");
        // What the store itself says of the same write.
        const QString expected = messageOf([&] {
            if (action == u"delete"_s)
                bench.disk.store->deleteStory(storyID);
            else
                bench.disk.store->save(before.first());
        });
        QVERIFY(!expected.isEmpty());

        Asked asked = ask(bench, action);
        QString reported;
        if (const std::optional<QString> thrown = asked.thrown()) {
            reported = *thrown;
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(c.errorMessage().has_value(), 120000);
            reported = *c.errorMessage();
        }
        QVERIFY(writesLanded(c));
        QCOMPARE(reported, expected);
        QCOMPARE(c.documents(), before);

        QVERIFY(QFile::remove(root));
        QVERIFY(QDir().rename(away, root));
        QVERIFY(listAgreesWithDisk(bench));
    }

    // A deletion asked for while a rename is written lands after it: the story is gone from the
    // list and the files.
    void renameThenDelete()
    {
        WritesBench bench;
        StoryCoordinator &c = bench.coordinator();
        std::optional<WriterGate> gate(std::in_place, *bench.disk.store);
        QCoro::Task<bool> renaming = c.renameStory(u"Renamed"_s, c.workspaceRevision());
        QVERIFY(writesAsked(c, 1));
        c.deleteSelectedStory();
        QCOMPARE(c.pendingLibraryWrites(), 2);
        gate.reset();
        QVERIFY(await(std::move(renaming)));
        QVERIFY(writesLanded(c));
        QVERIFY(c.documents().isEmpty());
        QVERIFY(bench.onDisk().isEmpty());
        QVERIFY(!bench.disk.store->holdsStory(storyID));
    }

    // A listing asked for (it removes what cut-short saves left) counts as a write under way
    // from then until it is done, so the cleanup waits for it before its check; holding the
    // library waits for nothing on the interface thread.
    void listingCountsAsAWrite()
    {
        WritesBench bench;
        StoryCoordinator &c = bench.coordinator();
        const QList<StoryDocument> before = c.documents();
        std::optional<WriterGate> gate(std::in_place, *bench.disk.store);
        QCoro::Task<> listing = c.loadLibrary();
        QVERIFY(c.cleanupHold().hasWriters());
        QVERIFY(loopTurns());
        QVERIFY(c.cleanupHold().hasWriters());
        c.setHeldByCleanup(true);
        QVERIFY(c.cleanupHold().isHeld());
        c.setHeldByCleanup(false);
        gate.reset();
        await(std::move(listing));
        QVERIFY(writesLanded(c));
        QTRY_VERIFY_WITH_TIMEOUT(!c.cleanupHold().hasWriters(), 120000);
        QCOMPARE(c.documents(), before);
        QCOMPARE(c.errorMessage(), std::nullopt);
    }

    // A rename that lands while private mode sets the library aside is listed once it ends.
    void landedWhilePrivate()
    {
        WritesBench bench;
        StoryCoordinator &c = bench.coordinator();
        std::optional<WriterGate> gate(std::in_place, *bench.disk.store);
        QCoro::Task<bool> renaming = c.renameStory(u"Renamed"_s, c.workspaceRevision());
        QVERIFY(writesAsked(c, 1));
        c.enterPrivateMode();
        gate.reset();
        QVERIFY(!await(std::move(renaming)));
        QVERIFY(c.documents().isEmpty());
        c.leavePrivateMode();
        QTRY_VERIFY_WITH_TIMEOUT(showsChange(bench, u"rename"_s), 120000);
        QVERIFY(listAgreesWithDisk(bench));
    }

    // A turn asked for while Undo is written waits for it and goes on from the story it left.
    void undoThenTurn()
    {
        DiskLibrary disk;
        NarratorHarness n;
        StoryCoordinator &c = begunOnDisk(n, disk);
        QVERIFY(n.turnEnded());
        n.settle();
        n.reply(sceneReply(u"The lamp is lit."_s));
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QVERIFY(n.turnEnded());
        n.settle();
        QCOMPARE(c.documents().first().scenes.size(), 2);
        const int sent = n.service.server.requestCount();

        std::optional<WriterGate> gate(std::in_place, *disk.store);
        c.undoLastTurn();
        QVERIFY(writesAsked(c, 1));
        n.reply(sceneReply(u"The bell rings."_s));
        c.setCustomAction(u"Ring the bell"_s);
        c.submitCustomAction();
        QVERIFY(c.isGenerating());
        QVERIFY(loopTurns());
        QCOMPARE(n.service.server.requestCount(), sent); // nothing sent before Undo lands
        gate.reset();
        QVERIFY(n.turnEnded());
        QCOMPARE(c.errorMessage(), std::nullopt);
        const StoryDocument played = c.documents().first();
        QCOMPARE(played.scenes.size(), 2);
        QCOMPARE(played.scenes.first().chosen, u"Ring the bell"_s);
        QVERIFY(writesLanded(c));
        QCOMPARE(disk.store->loadStories().first(), played);
    }

    // A picture stored while a turn's scene waits to be written changes the story under it: the
    // scene is applied again to the story with the picture and written again on the writer, the
    // window going on meanwhile; once written the list and the files hold both.
    void turnWrittenAgainAfterAPicture()
    {
        DiskLibrary disk;
        NarratorHarness n;
        StoryCoordinator &c = begunOnDisk(n, disk);
        QVERIFY(n.turnEnded());
        n.settle();
        const QString id = c.documents().first().id;
        const QString sceneID = c.documents().first().scenes.first().requestId.value_or(QString());
        const QUrl picture = QUrl::fromLocalFile(storePicture(*disk.store, id, pngImage(2, 2, 0xff00ff00), sceneID));

        std::optional<WriterGate> first(std::in_place, *disk.store);
        QCoro::Task<std::optional<QUrl>> recording = c.storeIllustrationResult(picture, id, sceneID, disk.store);
        // The second time the turn resumes it has its scene and asks for its write: the second
        // gate goes in behind it.
        std::optional<WriterGate> second;
        int resumes = 0;
        StoryTurnProbe(c).onResume([&] {
            if (++resumes == 2)
                QTimer::singleShot(0, [&] { second.emplace(*disk.store); });
        });
        n.reply(sceneReply(u"The lamp is lit."_s));
        c.setCustomAction(u"Light the lamp"_s);
        c.submitCustomAction();
        QTRY_VERIFY_WITH_TIMEOUT(second.has_value(), 120000);

        first.reset();
        // Read by a store of its own: the library's writer is held.
        StoryLibraryStore::Configuration reader;
        reader.rootDirectory = disk.root();
        const auto scenesOnDisk = [&] {
            const QList<StoryDocument> stored = StoryLibraryStore(reader).loadStories();
            return stored.isEmpty() ? 0 : stored.first().scenes.size();
        };
        // The turn's first write, made from the story without the picture, lands; the picture is
        // listed.
        QTRY_COMPARE_WITH_TIMEOUT(scenesOnDisk(), 2, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(c.documents().first().scenes.first().image == picture.toLocalFile(), 120000);
        QVERIFY(loopTurns());
        QVERIFY(c.isGenerating());
        QCOMPARE(c.documents().first().scenes.size(), 1);

        second.reset();
        QVERIFY(n.turnEnded());
        QCOMPARE(messageOf([&] { await(std::move(recording)); }), QString());
        QCOMPARE(c.errorMessage(), std::nullopt);
        const StoryDocument played = c.documents().first();
        QCOMPARE(played.scenes.size(), 2);
        QCOMPARE(played.scenes.first().image, picture.toLocalFile());
        QVERIFY(writesLanded(c));
        QCOMPARE(disk.store->loadStories().first(), played);
    }
};

QTEST_MAIN(tst_StoryCoordinatorLibraryWrites)
#include "tst_StoryCoordinatorLibraryWrites.moc"
