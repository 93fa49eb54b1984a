/*
 * Drives importTransferred against a store on disk and one in memory: pictures are stored,
 * references rewritten, the story saved, and everything taken back if a step fails. RecordingStore
 * stands between the test and the real store; it does not override importTransferred, so the
 * inherited one runs and its storing calls pass through the wrapper, where they are logged or made
 * to fail. The isCurrent callback doubles as a clock: by counting its calls a test can act at an
 * exact point of the import. Folder listings taken before and after show what was left on disk.
 */
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "Cancellation.h"
#include "PrivateStoryLibraryStore.h"
#include "StoryIllustrationDownload.h"
#include "StoryLibraryFixtures.h"
#include "StoryLibraryStore.h"
#include "StoryTransferFixtures.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A store that hands every requirement to a real one and records the pictures it is asked to
// keep; the picture numbered `failingStore` (from 1) fails to store.
class RecordingStore final : public StoryLibraryStoring {
public:
    // The inner store is held by reference and must outlive this object.
    explicit RecordingStore(StoryLibraryStoring &inner)
        : m_inner(inner)
    {}

    QStringList storedSceneIDs;
    // 0 matches no picture, because the count it is compared with is at least 1.
    int failingStore = 0;

    QList<StoryDocument> loadStories() override { return m_inner.loadStories(); }
    void save(const StoryDocument &document) override { m_inner.save(document); }
    void deleteStory(const QString &storyID) override { m_inner.deleteStory(storyID); }
    // The parameters are taken by value, so they live in the coroutine's frame until the inner
    // store has finished.
    QCoro::Task<QUrl> storeIllustration(GeneratedImage image, QString storyID, QString sceneID) override
    {
        // Logged before the possible failure, so a refused picture counts as tried: with
        // failingStore at 3 the list ends up with three entries, while the inner store got two.
        storedSceneIDs.append(sceneID);
        if (storedSceneIDs.size() == failingStore)
            throw StoryMediaError(StoryMediaError::Case::missingImageData);
        co_return co_await m_inner.storeIllustration(std::move(image), std::move(storyID), std::move(sceneID));
    }
    void removeMedia(const QUrl &url, const QString &storyID) override { m_inner.removeMedia(url, storyID); }
    void eraseAll() override { m_inner.eraseAll(); }
    std::optional<QByteArray> mediaData(const QString &reference) const override
    {
        return m_inner.mediaData(reference);
    }
    std::optional<QUrl> mediaFileURL(const QString &path, const QString &storyID) const override
    {
        return m_inner.mediaFileURL(path, storyID);
    }
    bool holdsStory(const QString &storyID) const override { return m_inner.holdsStory(storyID); }

private:
    StoryLibraryStoring &m_inner;
};

QByteArray tinyPicture(int n)
{
    // The pair of width and height differs for each n, so no two pictures, and no two keys,
    // coincide: n = 8 gives 2 by 2. The colour is n times the constant, wrapped to 32 bits and
    // shifted down by 8, which leaves the top byte free for the opaque alpha: n = 1 gives
    // 0xff9e3779.
    return pngImage(1 + n % 7, 1 + n / 7, 0xff000000 | quint32(n * 2654435761u >> 8));
}

// A story whose protagonist and scene show the pictures given, by "nxasset:" references.
StoryDocument transferredStory(const QStringList &keys, const QString &id = u"imported-1"_s)
{
    StoryDocument document = storyDocument(id);
    if (!keys.isEmpty())
        document.facts.extensions.insert(u"protagonistRef"_s, JSONValue(u"nxasset:"_s + keys.first()));
    // A copy made before the list is cleared; it is the template for one scene per key.
    StoryScene scene = document.scenes.first();
    document.scenes.clear();
    for (const QString &key : keys) {
        scene.image = u"nxasset:"_s + key;
        document.scenes.append(scene);
    }
    // Without keys the template goes back in, so the story still has a scene.
    if (document.scenes.isEmpty())
        document.scenes.append(scene);
    return document;
}

QMap<QString, QByteArray> picturesByKey(int count)
{
    QMap<QString, QByteArray> assets;
    // The map sorts by key and not by n, so a test that needs "the third picture" must take it
    // from keys().
    for (int n = 0; n < count; ++n)
        assets.insert(assetKeyOf(tinyPicture(n)), tinyPicture(n));
    return assets;
}

QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // Hidden and System bring in temporary files and dangling links, which a plain listing would
    // leave out; folders are listed as well.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().sliced(folder.size()));
    // Directory order is not defined, so the lists are sorted to be comparable.
    files.sort();
    return files;
}

} // namespace

class tst_StoryTransferredImport : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // A folder below the temporary one that nobody creates in advance, so its existence shows that
    // a store has written something.
    QString root() const { return m_folder.path() + u"/Stories"_s; }

    StoryLibraryStore diskStore() const
    {
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = root();
        configuration.trash = RecordingTrash{m_folder.path() + u"/Trash"_s}.trash();
        return StoryLibraryStore(std::move(configuration));
    }

    static PrivateStoryLibraryStore privateStore()
    {
        return PrivateStoryLibraryStore(PrivateStoryLibraryStore::defaultLoadImageData({}));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_folder.isValid());
        // Runs before each test and each data row, so no row sees the stories of the one before.
        QDir(root()).removeRecursively();
    }

    void storesPicturesInKeyOrderAndRewritesReferences_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("on disk") << true;
        QTest::newRow("in memory") << false;
    }

    void storesPicturesInKeyOrderAndRewritesReferences()
    {
        QFETCH(bool, onDisk);
        StoryLibraryStore disk = diskStore();
        PrivateStoryLibraryStore memory = privateStore();
        // The two stores have different types; the cast gives both branches of the conditional the
        // base type as their common one.
        RecordingStore store(onDisk ? static_cast<StoryLibraryStoring &>(disk) : memory);
        const QMap<QString, QByteArray> assets = picturesByKey(3);
        QStringList keys = assets.keys();
        const QString unknown = u"sha256:"_s + QString(64, u'e');
        // The scenes use the keys in the order 2, 0, 1, so storing in key order cannot be confused
        // with storing in scene order. The protagonist shares the picture of the first scene.
        StoryDocument document = transferredStory({keys.at(2), keys.at(0), keys.at(1), unknown});
        int asked = 0;

        const StoryDocument stored = await(store.importTransferred(document, assets, [&] { return ++asked > 0; }));

        QCOMPARE(store.storedSceneIDs, keys); // QMap's keys are ascending
        QCOMPARE(asked, 3 * 2 + 1);           // before and after each check, and before the story is written
        QCOMPARE(store.loadStories(), QList<StoryDocument>{stored});
        const QString face = *stored.facts.extensions.value(u"protagonistRef"_s).stringValue();
        // One stored picture serves both places, since pictures are stored per key and not per
        // reference.
        QCOMPARE(face, *stored.scenes.at(0).image);
        QCOMPARE(*stored.scenes.at(3).image, u"nxasset:"_s + unknown); // no such asset: kept
        for (int n = 0; n < 3; ++n) {
            const QString reference = *stored.scenes.at(n).image;
            // Undoes the order chosen above: scene 0 shows key 2, scene 1 key 0 and scene 2 key 1.
            const QString key = keys.at(n == 0 ? 2 : n - 1);
            if (onDisk) {
                // On disk the file name begins with a form of the asset's key, followed by a dash.
                QVERIFY2(reference.startsWith(disk.mediaFolder(document.id) + storyFileKey(key) + u'-'),
                         qPrintable(reference));
                QVERIFY(reference.endsWith(u".png"_s));
                QCOMPARE(readFile(reference), assets.value(key));
            } else {
                QVERIFY2(reference.startsWith(u"private-story-media:"_s), qPrintable(reference));
                QCOMPARE(memory.mediaData(reference), std::optional(assets.value(key)));
            }
        }
        // The disk store was constructed in this row too, so this also shows that construction
        // alone makes no folder.
        if (!onDisk)
            QVERIFY(!QFileInfo::exists(root()));
        // Apart from the references, the story is the one handed in.
        StoryDocument expected = document;
        // The rewritten places are copied over from the result, so that the comparison covers the
        // rest of the story.
        expected.facts.extensions = stored.facts.extensions;
        for (int n = 0; n < 4; ++n)
            expected.scenes[n].image = stored.scenes.at(n).image;
        QCOMPARE(stored, expected);
    }

    void aStoryWithoutPicturesIsSavedAsItIs()
    {
        PrivateStoryLibraryStore store = privateStore();
        const StoryDocument document = transferredStory({});
        int asked = 0;
        const StoryDocument stored = await(store.importTransferred(document, {}, [&] { return ++asked > 0; }));
        // With no picture to check, only the question before the story is written remains.
        QCOMPARE(asked, 1);
        QCOMPARE(stored, document);
        QCOMPARE(store.loadStories(), QList<StoryDocument>{document});
    }

    // Whatever is kept under the id, readable or not, is somebody's story: the import is
    // refused before anything is stored, and what was there stays as it was.
    void refusesAnIdentityInUse_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::newRow("a listed story") << u"story"_s;
        QTest::newRow("an unreadable story file") << u"unreadable"_s;
        QTest::newRow("an invalid story file") << u"invalid"_s;
        QTest::newRow("a media folder alone") << u"media"_s;
        QTest::newRow("a dangling link as the story file") << u"link"_s;
    }

    void refusesAnIdentityInUse()
    {
        QFETCH(QString, existing);
        StoryLibraryStore disk = diskStore();
        RecordingStore store(disk);
        const QString id = u"imported-1"_s;
        // The media row matches none of these branches; its set-up follows below.
        if (existing == u"story"_s)
            disk.save(storyDocument(id));
        else if (existing == u"unreadable"_s)
            writeFile(disk.storyFilePath(id), "{\"id\": \"imported-1\", \"title\": ");
        else if (existing == u"invalid"_s)
            writeFile(disk.storyFilePath(id), withMember(storyJSON(), u"id"_s, "\"imported-1\"").replace("You", " "));
        else if (existing == u"link"_s) {
            // The folder must exist before a link can be made in it. The target does not exist, so
            // a check that follows the link would report no file under this id.
            QDir().mkpath(root());
            QVERIFY(QFile::link(root() + u"/nowhere"_s, disk.storyFilePath(id)));
        }
        writeFile(disk.mediaFolder(id) + u"picture.png"_s, pngImage(1, 1));
        if (existing != u"media"_s)
            QVERIFY(QFile::remove(disk.mediaFolder(id) + u"picture.png"_s));
        // Taken after the set-up, so any difference later on comes from the import.
        const QStringList before = filesUnder(root());
        const QByteArray fileBefore = readFile(disk.storyFilePath(id));

        const QString outcome = transferOutcome([&] {
            await(store.importTransferred(transferredStory(picturesByKey(2).keys(), id), picturesByKey(2), {}));
        });

        QCOMPARE(outcome, u"transfer: A transferred story must have a new identity."_s);
        // The refusal must come before the first picture is handed to the store.
        QVERIFY(store.storedSceneIDs.isEmpty());
        QCOMPARE(filesUnder(root()), before);
        QCOMPARE(readFile(disk.storyFilePath(id)), fileBefore);
    }

    void aFailureRemovesWhatWasStored_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<QString>("failure"); // "picture", "store", "stale", "cancelled", "save"
        QTest::addColumn<QString>("outcome");
        // Four causes for each of two stores give eight rows, since the taking back must work the
        // same in both.
        for (bool onDisk : {true, false}) {
            const char *where = onDisk ? "disk" : "memory";
            QTest::addRow("%s: the third picture is no picture", where)
                << onDisk << u"picture"_s << u"media: The image provider returned an unsupported image format."_s;
            QTest::addRow("%s: the third picture cannot be stored", where)
                << onDisk << u"store"_s << u"media: The image provider returned no illustration data."_s;
            QTest::addRow("%s: the owner goes during the third check", where)
                << onDisk << u"stale"_s
                << u"transfer: The story or privacy session changed. Reopen this action to continue."_s;
            QTest::addRow("%s: the story does not validate", where)
                << onDisk << u"save"_s << u"document: A protagonist is required."_s;
        }
    }

    void aFailureRemovesWhatWasStored()
    {
        QFETCH(bool, onDisk);
        QFETCH(QString, failure);
        StoryLibraryStore disk = diskStore();
        PrivateStoryLibraryStore memory = privateStore();
        RecordingStore store(onDisk ? static_cast<StoryLibraryStoring &>(disk) : memory);
        // A story of another id is present in both stores, so that a clean-up which removes too
        // much is noticed.
        disk.save(storyDocument(u"other"_s));
        memory.save(storyDocument(u"other"_s));
        const QStringList before = filesUnder(root());

        QMap<QString, QByteArray> assets = picturesByKey(4);
        const QStringList keys = assets.keys();
        // Only the bytes change and the key stays, so this is still the third picture in key order
        // and two have been stored before it fails.
        if (failure == u"picture"_s)
            assets[keys.at(2)] = "GIF89a not a picture";
        if (failure == u"store"_s)
            store.failingStore = 3;
        StoryDocument document = transferredStory(keys);
        if (failure == u"save"_s)
            document.facts.protagonist.clear(); // only the rewritten story's check finds it
        int asked = 0;
        // The callback is asked twice per picture, so call 6 is the one after the third check;
        // that picture is then not stored. Because of the short circuit, calls are counted only in
        // the stale row.
        const auto isCurrent = [&] { return !(failure == u"stale"_s && ++asked == 6); };

        QTEST(transferOutcome([&] { await(store.importTransferred(document, assets, isCurrent)); }), "outcome");
        // In the save row all the pictures are stored before the story fails, so the list is not
        // compared. With a failing store the third picture was tried, which makes three entries;
        // the other causes stop the import at two.
        if (failure != u"save"_s)
            QCOMPARE(store.storedSceneIDs, keys.first(failure == u"store"_s ? 3 : 2)); // the third was tried or not
        // No story file, no media folder, no temporary file: only the library's own "Media"
        // folder, which the first picture made, may stay behind, empty.
        QStringList after = filesUnder(root());
        if (after.removeOne(u"/Media"_s))
            QVERIFY(QDir(root() + u"/Media"_s).isEmpty());
        QCOMPARE(after, before);
        // The story named "other" is the one left in whichever store was used.
        QCOMPARE(store.loadStories().size(), 1);
        QVERIFY(!memory.holdsStory(document.id));
    }

    void aCancelledImportRemovesWhatWasStored()
    {
        PrivateStoryLibraryStore memory = privateStore();
        RecordingStore store(memory);
        CancellationSource cancel;
        int asked = 0;
        const auto isCurrent = [&] {
            // Calls 1 and 2 belong to the first picture, which is stored after them; call 3 comes
            // before the second is checked. The callback still returns true, so it is the
            // cancellation and not a changed owner that ends the import.
            if (++asked == 3)
                cancel.cancel();
            return true;
        };
        const QMap<QString, QByteArray> assets = picturesByKey(3);
        // Cancelling surfaces as CancelledError itself and is not turned into a transfer error.
        QVERIFY_THROWS_EXCEPTION(CancelledError, await(store.importTransferred(transferredStory(assets.keys()), assets,
                                                                               isCurrent, cancel.token())));
        QCOMPARE(store.storedSceneIDs.size(), 1);
        QVERIFY(!memory.holdsStory(u"imported-1"_s));
    }

    // The pictures are checked away from the interface thread: the event loop turns while
    // each one is checked, however quick the check.
    void theEventLoopKeepsTurning()
    {
        PrivateStoryLibraryStore store = privateStore();
        const QMap<QString, QByteArray> assets = picturesByKey(8);
        bool finished = false;
        int turnsWhileImporting = 0;
        QTimer turn;
        // An interval of 0 fires whenever the event loop comes round, so the count measures its
        // turns.
        turn.setInterval(0);
        connect(&turn, &QTimer::timeout, this, [&] { turnsWhileImporting += finished ? 0 : 1; });
        turn.start();
        // The coroutine reads its captures through this closure, so the closure has a name and
        // lives until the import is done.
        auto import = [&]() -> QCoro::Task<> {
            // An empty callback is accepted and stands for no owner to ask about.
            co_await store.importTransferred(transferredStory(assets.keys()), assets, {});
            finished = true;
        };
        await(import());
        QVERIFY(finished);
        // Eight pictures need at least seven turns.
        QVERIFY2(turnsWhileImporting >= int(assets.size()) - 1, qPrintable(QString::number(turnsWhileImporting)));
    }
};

QTEST_GUILESS_MAIN(tst_StoryTransferredImport)
#include "tst_StoryTransferredImport.moc"
