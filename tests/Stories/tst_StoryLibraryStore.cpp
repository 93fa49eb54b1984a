/*
 * Checks the story library on disk: how stories are named, saved, listed, deleted and moved to the
 * trash, and how their pictures are stored, found and removed. Every case works below one
 * temporary folder whose library part is cleared before it runs, and most build their store with
 * makeStore. Files, links and folders are often laid out by hand next to what the store wrote,
 * then the store is called and the folder is read again. Two cases go further: one kills a saving
 * process, the other queues writes without waiting for them.
 */
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "FileSystemError.h"
#include "PrivateStoryLibraryStore.h"
#include "StoryDocumentError.h"
#include "StoryLibraryFixtures.h"
#include "StoryLibraryStore.h"
#include "StoryMediaError.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;
using MediaCase = StoryMediaError::Case;

namespace {
// Turns an error case into the text used in the outcome columns, so a failed comparison prints a
// name instead of a number. The switch has no default, which lets a compiler warn when a new case
// is not handled here.
QString mediaCaseName(MediaCase c)
{
    switch (c) {
    case MediaCase::downloadFailed:
        return QStringLiteral("downloadFailed");
    case MediaCase::imageTooLarge:
        return QStringLiteral("imageTooLarge");
    case MediaCase::missingImageData:
        return QStringLiteral("missingImageData");
    case MediaCase::unsupportedImage:
        return QStringLiteral("unsupportedImage");
    case MediaCase::unsafeStoragePath:
        return QStringLiteral("unsafeStoragePath");
    }
    return {};
}
} // namespace

class tst_StoryLibraryStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // The library lies one level below the temporary folder and is not created here, so tests can
    // see whether the store creates it. Trash, app folders and link targets go beside it.
    QString root() const { return m_folder.path() + QStringLiteral("/Stories"); }

    // Builds a store on the shared root. Two stores made in one test therefore see the same files.
    StoryLibraryStore makeStore(const QStringList &localFolders = {}) const
    {
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = root();
        // Erased libraries go to a folder of the test's own, not to the trash of the user who runs
        // it.
        configuration.trash = RecordingTrash{m_folder.path() + QStringLiteral("/Trash")}.trash();
        // Local files are taken as pictures only from these folders; with the default empty list
        // there is none.
        configuration.localImageFolders = localFolders;
        return StoryLibraryStore(std::move(configuration));
    }

    static QStringList ids(const QList<StoryDocument> &documents)
    {
        QStringList result;
        for (const StoryDocument &document : documents)
            result.append(document.id);
        return result;
    }

    // Passes when the operation throws a StoryMediaError of the expected case. An error of another
    // type goes on to the caller. QFAIL and QCOMPARE return from this helper only, so the calling
    // test continues after a failure recorded here.
    static void expectMediaError(const std::function<void()> &operation, MediaCase expected)
    {
        try {
            operation();
            QFAIL("no error");
        } catch (const StoryMediaError &error) {
            QCOMPARE(error.errorCase(), expected);
        }
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Only the library is removed;
    // what a row writes beside it, such as Gallery or Blocked, stays until the whole class is
    // done, so such names must not clash between rows.
    void init()
    {
        QVERIFY(m_folder.isValid());
        QDir(root()).removeRecursively();
    }

    // After a kill: pictures stored for scenes and edits that were never saved, and a write cut
    // short, lie in the story's media. Whatever nothing names goes, in either store; a picture
    // the story names anywhere, or the illustration queue names, stays, and so does a folder.
    void leftoversOfAKillAreRemoved_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("on disk") << true;
        QTest::newRow("in memory") << false;
    }
    void leftoversOfAKillAreRemoved()
    {
        QFETCH(bool, onDisk);
        // Made for both rows, as the media path below is asked of it; in the memory row it stores
        // nothing.
        StoryLibraryStore disk = makeStore();
        PrivateStoryLibraryStore memory(PrivateStoryLibraryStore::defaultLoadImageData({}));
        StoryLibraryStoring &store = onDisk ? static_cast<StoryLibraryStoring &>(disk) : memory;
        StoryDocument story = storyDocument(u"kept"_s);
        // Stores a small picture for a scene and returns the reference a story would hold: a local
        // path for the disk store, the URL's text for the one in memory.
        const auto picture = [&](const QString &scene) {
            GeneratedImage image;
            image.data = pngImage(2, 2);
            image.mimeType = u"image/png"_s;
            const QUrl url = await(store.storeIllustration(image, story.id, scene));
            return url.isLocalFile() ? url.toLocalFile() : url.toString();
        };
        const QString sceneImage = picture(u"scene-1"_s);
        const QString portrait = picture(u"portrait"_s);
        const QString queued = picture(u"scene-2"_s);
        // The same scene names as before, but stored again, so these pictures have references of
        // their own that nothing will name. What counts is the reference, not the scene it was
        // made for.
        const QStringList leftovers{picture(u"scene-2"_s), picture(u"portrait"_s)};
        story.scenes[0].image = sceneImage;
        // The portrait is named only in an extension of a cast member, so the search must cover
        // the whole document and not just the scenes' image fields.
        story.authorCast[0].extensions.insert(u"ref"_s, JSONValue(portrait));
        store.save(story);
        const QString media = disk.mediaFolder(story.id);
        if (onDisk) {
            // A hidden temporary file, as a write that was cut short leaves it; it must go with
            // the unnamed pictures.
            writeFile(media + u".0A1B2C3D-0000-4000-8000-000000000000.tmp"_s, "cut short");
            writeFile(media + u"inner/kept.png"_s, pngImage(1, 1));
            // A name the story holds only part of (its UUID, in another name) is named by nothing;
            // a name without a UUID is kept when it is written out in full, and only then.
            const QString sceneFile = QFileInfo(sceneImage).fileName();
            // Contains the whole name of a picture in use behind a prefix, UUID included. The
            // story does not name this file, so it must go while the original stays.
            writeFile(media + u"copy-"_s + sceneFile, pngImage(1, 1));
            writeFile(media + u"NAMED.png"_s, pngImage(1, 1));
            writeFile(media + u"stray.png"_s, pngImage(1, 1));
            // The note has NAMED.png in full but only "stray.pn" of stray.png, one letter short,
            // so the first stays and the second goes.
            story.extensions.insert(u"note"_s, JSONValue(u"see NAMED.png, not stray.pn"_s));
            store.save(story);
        }
        const auto holds = [&](const QString &reference) {
            return onDisk ? QFile::exists(reference) : store.mediaData(reference).has_value();
        };

        // The queue is passed as raw JSON bytes, and a reference found in them protects its
        // picture just as one in the story does.
        store.removeUnnamedMedia(story, {"{\"results\":[{\"url\":\"" + queued.toUtf8() + "\"}]}"});

        QVERIFY(holds(sceneImage));
        QVERIFY(holds(portrait));
        QVERIFY(holds(queued));
        for (const QString &leftover : leftovers)
            QVERIFY2(!holds(leftover), qPrintable(leftover));
        if (onDisk) {
            // Ten entries lay here: five stored pictures and five written by hand. Left are the
            // scene's picture, the portrait, the queued one, NAMED.png and the folder inner.
            // Hidden entries are counted so that the temporary file cannot be missed.
            QCOMPARE(QDir(media).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 5);
            QVERIFY(QFile::exists(media + u"inner/kept.png"_s));
            QVERIFY(QFile::exists(media + u"NAMED.png"_s));
        }
        // Cleaning up touches the media only; the saved story reads back unchanged.
        QCOMPARE(store.loadStories().first(), story);
    }

    void keysName_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("key");
        // File names are the Base64 of the id in its URL form without "=" padding, so an id with a
        // slash or other special characters cannot change the path.
        QTest::newRow("story-1") << u"story-1"_qs << u"c3RvcnktMQ"_qs;
        // Three tildes are the bits 011111 100111 111001 111110, that is 31, 39, 57 and 62, or
        // "fn5+" in plain Base64. The URL form writes 62 as "-", and 63 as "_" in the next row.
        QTest::newRow("plus becomes minus") << u"~~~"_qs << u"fn5-"_qs;
        QTest::newRow("slash becomes underscore") << u"???"_qs << u"Pz8_"_qs;
    }
    void keysName()
    {
        QFETCH(QString, id);
        QFETCH(QString, key);
        QCOMPARE(storyFileKey(id), key);
        const StoryLibraryStore store = makeStore();
        QCOMPARE(store.storyFilePath(id), root() + u'/' + key + u".json"_qs);
        // The media folder's path ends in a slash. Other tests append a file name directly to it
        // and chop the last character where a path without the slash is needed.
        QCOMPARE(store.mediaFolder(id), root() + u"/Media/"_qs + key + u'/');
    }

    void listingAMissingFolderCreatesNothing()
    {
        StoryLibraryStore store = makeStore();
        QVERIFY(store.loadStories().isEmpty());
        QVERIFY(!QFileInfo::exists(root()));
    }

    void listingLeavesOutWhatDoesNotReadBack()
    {
        StoryLibraryStore store = makeStore();
        store.save(storyDocument(u"a"_qs, u"A"_qs, 100));
        // Saved before b with the same time, yet expected after it: stories of equal time do not
        // follow the order of saving.
        store.save(storyDocument(u"c"_qs, u"C"_qs, 200));
        store.save(storyDocument(u"b"_qs, u"B"_qs, 200));
        const QByteArray valid = storyJSON();
        // Each of these is left out for one reason: a hidden name, a wrong extension, JSON that is
        // cut off, an empty title, a key given twice, no content, or the name of a temporary file.
        const QMap<QString, QByteArray> leftOut{
            {u".hidden.json"_qs, valid},
            {u"capitals.JSON"_qs, valid},
            {u"other.txt"_qs, valid},
            {u"broken.json"_qs, "{\"schemaVersion\":1,"},
            {u"invalid.json"_qs, withMember(valid, u"title"_qs, "\"\"")},
            {u"twice.json"_qs, "{\"id\":\"a\"," + valid.sliced(1)},
            {u"empty.json"_qs, {}},
            {u"c3RvcnktMQ.json.Ab12Cd"_qs, valid}, // a save cut short
        };
        for (auto it = leftOut.cbegin(); it != leftOut.cend(); ++it)
            writeFile(root() + u'/' + it.key(), it.value());
        // A folder and a link whose names would fit. The link leads to a valid story, so following
        // it would list a twice.
        QVERIFY(QDir().mkpath(root() + u"/folder.json"_qs));
        QVERIFY(QFile::link(root() + u'/' + storyFileKey(u"a"_qs) + u".json"_qs, root() + u"/link.json"_qs));
        // A file copied under another name lists with the id it holds.
        writeFile(root() + u"/copy.json"_qs, withMember(valid, u"updatedAt"_qs, "50"));
        // A valid story inside the media folder must not be found, or story-1 would be listed a
        // second time.
        writeFile(root() + u"/Media/zzz.json"_qs, valid);
        writeFile(root() + u"/Media/.ABC.tmp"_qs, "x");

        // Newest first: b and c at 200, a at 100 and the copied file at 50.
        QCOMPARE(ids(store.loadStories()), (QStringList{u"b"_qs, u"c"_qs, u"a"_qs, u"story-1"_qs}));
        for (auto it = leftOut.cbegin(); it != leftOut.cend(); ++it) {
            // Listing must not repair or delete what it cannot read; these files keep their bytes.
            // The one name containing ".json." is the save cut short, which is treated differently
            // below.
            if (!it.key().contains(u".json."_qs))
                QCOMPARE(readFile(root() + u'/' + it.key()), it.value());
        }
        // The leftover of an interrupted save is the one file that listing clears away.
        QVERIFY(!QFileInfo::exists(root() + u"/c3RvcnktMQ.json.Ab12Cd"_qs));
        // Asks for the link itself, since a check for existence would follow it to the story.
        QVERIFY(QFileInfo(root() + u"/link.json"_qs).isSymLink());
    }

    void listingSkipsFilesOverTheCap()
    {
        StoryLibraryStore store = makeStore();
        store.save(storyDocument(u"a"_qs));
        QFile big(root() + u"/big.json"_qs);
        QVERIFY(big.open(QIODevice::WriteOnly));
        // 134217728 is 128 × 1024 × 1024, so the file is one byte over 128 MiB. Growing it by
        // resize writes no content, which keeps the test quick.
        QVERIFY(big.resize(qint64(134'217'728) + 1)); // sparse
        big.close();
        QCOMPARE(ids(store.loadStories()), QStringList{u"a"_qs});
        // Too large to list, but still the user's file: it stays.
        QVERIFY(QFileInfo::exists(big.fileName()));
    }

    void listingAnUnreadableFolderFails()
    {
        // The permissions taken away below do not bind root, so the listing would succeed there
        // and the test would prove nothing.
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        StoryLibraryStore store = makeStore();
        store.save(storyDocument(u"a"_qs));
        // Without read permission the folder exists but cannot be listed. That must be an error;
        // an empty list would look like a library without stories.
        QFile::setPermissions(root(), QFile::WriteOwner);
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.loadStories());
        // Given back so that init can clear the folder for the next test.
        QFile::setPermissions(root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void saveRoundTripsAndReplaces()
    {
        StoryLibraryStore store = makeStore();
        store.save(storyDocument(u"story-1"_qs, u"First"_qs));
        store.save(storyDocument(u"story-1"_qs, u"Second"_qs));
        const QList<StoryDocument> listed = store.loadStories();
        QCOMPARE(listed.size(), 1);
        // Compares whole documents, so a field lost on the way to disk or back would show, not
        // just the title.
        QCOMPARE(listed.first(), storyDocument(u"story-1"_qs, u"Second"_qs));
        // Masks out everything but the right of other users to read, and expects that it is not
        // set.
        QCOMPARE(QFileInfo(store.storyFilePath(u"story-1"_qs)).permissions() & QFile::ReadOther,
                 QFileDevice::Permissions());
    }

    void saveWritesNoInvalidDocument_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::newRow("no title") << u"title"_qs;
        QTest::newRow("infinite time") << u"updatedAt"_qs;
        QTest::newRow("unsafe extension key") << u"__proto__"_qs;
    }
    // Saves a valid story, then tries to save a broken one under the same id. The row's text picks
    // which field is broken; the refused save must leave the earlier file as it was.
    void saveWritesNoInvalidDocument()
    {
        QFETCH(QString, broken);
        StoryLibraryStore store = makeStore();
        store.save(storyDocument(u"story-1"_qs, u"Kept"_qs));
        StoryDocument document = storyDocument(u"story-1"_qs);
        if (broken == u"title"_qs)
            document.title.clear();
        else if (broken == u"updatedAt"_qs)
            document.updatedAt = std::numeric_limits<double>::infinity();
        else
            document.extensions.insert(u"Constructor"_qs, JSONValue(true));
        // Only std::exception is asked for, because the rows may fail with different types.
        QVERIFY_THROWS_EXCEPTION(std::exception, store.save(document));
        QCOMPARE(store.loadStories().value(0).title, u"Kept"_qs);
    }

    // A save killed at any moment leaves the old file or the new one, never a part.
    void saveKilledMidwayLeavesAWholeFile()
    {
        StoryLibraryStore store = makeStore();
        const StoryDocument older = storyDocument(u"story-1"_qs, u"Older"_qs);
        StoryDocument newer = storyDocument(u"story-1"_qs, u"Newer"_qs);
        // 200,000 characters make the write long enough for a kill to fall into the middle of it.
        newer.opening = QString(200'000, u'n');
        store.save(older);
        const QString path = store.storyFilePath(u"story-1"_qs);
        // The child is a copy of this process with its own copy of the store, and both work on the
        // same folder.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Starts with the newer story, as the older one is already on disk, and then
            // alternates, so every save changes the file.
            for (quint64 round = 0;; ++round) {
                // On an error the child leaves through _exit, which runs no destructors. An
                // ordinary exit could destroy its copy of the temporary folder object and delete
                // the folder the parent still reads.
                try {
                    store.save(round % 2 ? older : newer);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        // Wait until the child has replaced the file a few times, however fast it is.
        int changes = 0;
        QByteArray seen = readFile(path);
        while (changes < 6) {
            int early = 0;
            // With WNOHANG, 0 means the child is still running. Had it stopped after a failed
            // save, the loop would otherwise wait forever for a change.
            QCOMPARE(::waitpid(child, &early, WNOHANG), 0); // the child still saves
            const QByteArray now = readFile(path);
            // An empty read is not counted as a change, and neither is content equal to the last
            // seen.
            if (!now.isEmpty() && now != seen) {
                ++changes;
                seen = now;
            }
        }
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits for the child to be gone, so nothing writes any more while the result is checked,
        // and no zombie is left.
        QCOMPARE(::waitpid(child, &status, 0), child);
        // The child must have died of the signal, not ended by itself with code 3.
        QVERIFY(WIFSIGNALED(status));
        const QList<StoryDocument> listed = store.loadStories();
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed.first() == older || listed.first() == newer);
        // Depends on the listing above: the kill may leave a temporary file, which loadStories
        // removes. After that the story's own file must be alone.
        QCOMPARE(QDir(root()).entryList(QDir::Files | QDir::Hidden), QStringList{u"c3RvcnktMQ.json"_qs});
    }

    // Writes run off the caller's thread, one at a time in the order asked, whether the caller
    // waits for each or not: the last save asked for is the one on disk, a listing sees every
    // write asked before it, and a failed write fails its caller only.
    void writesLandInTheOrderAsked()
    {
        StoryLibraryStore store = makeStore();
        // An id made this way stands for no thread, so the check below also shows that the
        // function really ran.
        std::thread::id writer;
        await(store.inWriteOrder([&writer] { writer = std::this_thread::get_id(); }));
        QVERIFY(writer != std::thread::id() && writer != std::this_thread::get_id());

        // Holds the tasks without awaiting them, so all the writes are asked for before the test
        // waits for any.
        std::vector<QCoro::Task<>> saves;
        for (int take = 1; take <= 12; ++take) {
            StoryDocument story = storyDocument(u"story-1"_qs, u"Take %1"_qs.arg(take));
            // Take 11 is long and Take 12 short. Were writes to run side by side, the short one
            // could finish first and Take 11 would end up on disk.
            story.opening = QString(take % 2 ? 100'000 : 10, u'o'); // long and short writes in turn
            saves.push_back(store.savePreparedApart(store.prepareSave(story)));
        }
        // Asked for just before story-2 is saved. If the delete ran after that save, the story
        // would be missing from the listing.
        store.deleteStory(u"story-2"_qs);
        saves.push_back(store.savePreparedApart(store.prepareSave(storyDocument(u"story-2"_qs, u"Kept"_qs))));
        // No save has been awaited yet. The listing has to wait for its turn behind them, which is
        // why it must show Take 12 and not an earlier one.
        const QList<StoryDocument> listed = store.loadStories();
        QCOMPARE(ids(listed).size(), 2);
        for (const StoryDocument &story : listed)
            QCOMPARE(story.title, story.id == u"story-1"_qs ? u"Take 12"_qs : u"Kept"_qs);
        // Awaited at last so that an error in any of the saves reaches the test.
        for (QCoro::Task<> &save : saves)
            await(std::move(save));

        // The root is a file: the save fails, and the next write is done all the same.
        writeFile(m_folder.path() + u"/Blocked"_qs, "not a folder");
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = m_folder.path() + u"/Blocked"_qs;
        StoryLibraryStore blocked(std::move(configuration));
        bool failed = false;
        try {
            await(blocked.savePreparedApart(blocked.prepareSave(storyDocument(u"story-3"_qs))));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        bool ran = false;
        // Uses the same store whose save just failed: the error went to its own caller, and the
        // queue goes on.
        await(blocked.inWriteOrder([&ran] { ran = true; }));
        QVERIFY(ran);
    }

    void deleteRemovesFileAndMedia()
    {
        StoryLibraryStore store = makeStore();
        store.save(storyDocument(u"a"_qs));
        store.save(storyDocument(u"b"_qs));
        writeFile(store.mediaFolder(u"a"_qs) + u"pic.png"_qs, pngImage(2, 2));
        writeFile(store.mediaFolder(u"b"_qs) + u"pic.png"_qs, pngImage(2, 2));
        store.deleteStory(u"a"_qs);
        // Deleting is allowed to find nothing, so a caller need not check first whether the story
        // is still there.
        store.deleteStory(u"a"_qs);       // gone already: nothing happens
        store.deleteStory(u"unknown"_qs); // never existed
        QCOMPARE(ids(store.loadStories()), QStringList{u"b"_qs});
        QVERIFY(!QFileInfo::exists(store.mediaFolder(u"a"_qs)));
        QVERIFY(QFileInfo::exists(store.mediaFolder(u"b"_qs) + u"pic.png"_qs));
        // Story b still has its media here; the delete takes both, and the library ends up empty.
        store.deleteStory(u"b"_qs); // a story without a media folder after this
        QVERIFY(store.loadStories().isEmpty());
    }

    void removeMediaStaysInTheStorysFolder_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("own picture") << u"own/pic.png"_qs << true;
        QTest::newRow("missing picture") << u"own/none.png"_qs << true;
        QTest::newRow("the folder itself") << u"own"_qs << false;
        QTest::newRow("the folder itself with a slash") << u"own/"_qs << false;
        QTest::newRow("another story's picture") << u"other/pic.png"_qs << false;
        QTest::newRow("climbing out") << u"own/../other/pic.png"_qs << false;
        QTest::newRow("link that points elsewhere") << u"own/out.png"_qs << false;
        // A link is judged by where it leads: in.png points to a picture in the same folder and
        // may go, while out.png points into another story's folder and may not.
        QTest::newRow("link that stays inside") << u"own/in.png"_qs << true;
        QTest::newRow("not a file URL") << u"http"_qs << false;
    }
    void removeMediaStaysInTheStorysFolder()
    {
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        StoryLibraryStore store = makeStore();
        const QString own = store.mediaFolder(u"own"_qs);
        const QString other = store.mediaFolder(u"other"_qs);
        writeFile(own + u"pic.png"_qs, "p");
        writeFile(other + u"pic.png"_qs, "p");
        QVERIFY(QFile::link(other + u"pic.png"_qs, own + u"out.png"_qs));
        QVERIFY(QFile::link(own + u"pic.png"_qs, own + u"in.png"_qs));
        // Turns the short words of the rows into real folders. The trailing slash is chopped
        // because the rows bring their own, so that "own" and "own/" stay two different inputs.
        QString path = target;
        path.replace(u"own"_qs, own.chopped(1)).replace(u"other"_qs, other.chopped(1));
        const QUrl url = target == u"http"_qs ? QUrl(u"http://127.0.0.1/x.png"_qs) : QUrl::fromLocalFile(path);
        if (!allowed) {
            // A refusal must come before anything is deleted, so the other story's picture and the
            // own folder are both checked afterwards.
            expectMediaError([&] { store.removeMedia(url, u"own"_qs); }, MediaCase::unsafeStoragePath);
            QVERIFY(QFileInfo::exists(other + u"pic.png"_qs));
            QVERIFY(QFileInfo::exists(own));
            return;
        }
        store.removeMedia(url, u"own"_qs);
        // Both checks are needed: exists follows links and says no for one whose target is gone,
        // so a link left behind would show only through isSymLink. The row with the missing
        // picture passes without an error.
        QVERIFY(!QFileInfo(path).isSymLink() && !QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(other + u"pic.png"_qs));
    }

    void mediaFileURLAnswersOnlyForUsableFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("answered");
        QTest::newRow("picture") << u"MEDIA/pic.png"_qs << true;
        QTest::newRow("exactly the cap") << u"MEDIA/cap.png"_qs << true;
        // Has none of the words in capitals that the test replaces, so it reaches the store as a
        // relative path.
        QTest::newRow("relative path") << u"Stories/pic.png"_qs << false;
        QTest::newRow("empty file") << u"MEDIA/empty.png"_qs << false;
        QTest::newRow("over the cap") << u"MEDIA/big.png"_qs << false;
        QTest::newRow("folder") << u"MEDIA/sub"_qs << false;
        QTest::newRow("missing") << u"MEDIA/none.png"_qs << false;
        QTest::newRow("outside") << u"OTHER/pic.png"_qs << false;
        QTest::newRow("link to a picture beside it") << u"MEDIA/inside.png"_qs << true;
        QTest::newRow("link out of the folder") << u"MEDIA/outside.png"_qs << false;
        QTest::newRow("through a linked folder") << u"LINKED/pic.png"_qs << false;
    }
    void mediaFileURLAnswersOnlyForUsableFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, answered);
        StoryLibraryStore store = makeStore();
        const QString media = store.mediaFolder(u"s"_qs);
        writeFile(media + u"pic.png"_qs, "p");
        writeFile(media + u"empty.png"_qs, {});
        QVERIFY(QDir().mkpath(media + u"sub"_qs));
        // One file of exactly the largest size and one a byte over. They hold no picture, as this
        // check looks at the file and its place, not at its content.
        for (const auto &[name, size] : {std::pair{u"cap.png"_qs, maximumStoryIllustrationBytes},
                                         std::pair{u"big.png"_qs, maximumStoryIllustrationBytes + 1}}) {
            QFile file(media + name);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        }
        writeFile(store.mediaFolder(u"t"_qs) + u"pic.png"_qs, "p");
        QVERIFY(QFile::link(media + u"pic.png"_qs, media + u"inside.png"_qs));
        QVERIFY(QFile::link(store.mediaFolder(u"t"_qs) + u"pic.png"_qs, media + u"outside.png"_qs));
        // Another story's media folder, a link to one outside the library.
        writeFile(m_folder.path() + u"/Elsewhere/pic.png"_qs, "p");
        // Makes the whole media folder of a story a link. The slash is chopped because a link's
        // name cannot end in one.
        QVERIFY(QFile::link(m_folder.path() + u"/Elsewhere"_qs, store.mediaFolder(u"u"_qs).chopped(1)));
        // The linked folder belongs to story u, so that row has to ask for u; with s it would be
        // refused merely for being another story's.
        const QString story = path.startsWith(u"LINKED/"_qs) ? u"u"_qs : u"s"_qs;
        path.replace(u"MEDIA/"_qs, media)
            .replace(u"OTHER/"_qs, store.mediaFolder(u"t"_qs))
            .replace(u"LINKED/"_qs, store.mediaFolder(u"u"_qs));
        const std::optional<QUrl> url = store.mediaFileURL(path, story);
        QCOMPARE(url.has_value(), answered);
        // The answer is the path as asked, not the target of a link: inside.png gives the URL of
        // inside.png.
        if (answered)
            QCOMPARE(*url, QUrl::fromLocalFile(path));
        // Holds for every row, usable files included: this store hands out pictures as files,
        // never as data.
        QCOMPARE(store.mediaData(path), std::nullopt);
    }

    void eraseAllMovesTheLibraryToTheTrash()
    {
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = root();
        // Kept in a variable because the list of moved paths is read after the store has used the
        // trash.
        const RecordingTrash trash{m_folder.path() + u"/Trash"_qs};
        configuration.trash = trash.trash();
        StoryLibraryStore store(configuration);
        store.save(storyDocument(u"a"_qs));
        store.eraseAll();
        // The root goes in one move, stories and media together, not file by file.
        QCOMPARE(*trash.moved, QStringList{root()});
        QVERIFY(!QFileInfo::exists(root()));
        QVERIFY(store.loadStories().isEmpty());
        // The store stays usable after erasing: the next save creates the folder again.
        store.save(storyDocument(u"b"_qs));
        QCOMPARE(ids(store.loadStories()), QStringList{u"b"_qs});
    }

    void eraseAllFailureKeepsTheLibrary()
    {
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = root();
        configuration.trash = LocalDataTrash::system(); // refuses under the harness
        StoryLibraryStore store(configuration);
        store.save(storyDocument(u"a"_qs));
        QVERIFY_THROWS_EXCEPTION(LocalDataTrashError, store.eraseAll());
        // The error must come before anything is lost. With the move refused, the story still
        // lists.
        QCOMPARE(ids(store.loadStories()), QStringList{u"a"_qs});
    }

    // Pictures stored from the image's bytes or from a file of the app's own.
    void storeIllustrationFromBytesAndFiles_data()
    {
        QTest::addColumn<QString>("source"); // "bytes" or a file name in the app's folder
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QString>("outcome"); // an extension or an error case
        const QByteArray png = pngImage(4, 4);
        const QByteArray jpeg = jpegImage(4, 4);
        QByteArray atCap = png;
        atCap.resize(maximumStoryIllustrationBytes, '\0');
        QByteArray overCap = atCap + '\0';
        QTest::newRow("png bytes") << u"bytes"_qs << png << QString() << u"png"_qs;
        QTest::newRow("webp bytes") << u"bytes"_qs << webpImage(4, 4) << u"image/webp"_qs << u"webp"_qs;
        QTest::newRow("IMAGE/PNG declared") << u"bytes"_qs << png << u"IMAGE/PNG"_qs << u"png"_qs;
        // The registered name is image/jpeg; image/jpg is not accepted for it, even when the bytes
        // are a JPEG.
        QTest::newRow("image/jpg declared") << u"bytes"_qs << jpeg << u"image/jpg"_qs << u"unsupportedImage"_qs;
        QTest::newRow("exactly the cap") << u"bytes"_qs << atCap << QString() << u"png"_qs;
        QTest::newRow("one over the cap") << u"bytes"_qs << overCap << QString() << u"imageTooLarge"_qs;
        // An empty picture is reported as imageTooLarge as well: the case stands for any size
        // outside 1 to the cap. The empty file and the folder below end the same way.
        QTest::newRow("empty bytes") << u"bytes"_qs << QByteArray() << QString() << u"imageTooLarge"_qs;
        QTest::newRow("gif bytes") << u"bytes"_qs << QByteArray("GIF89a......") << QString() << u"unsupportedImage"_qs;
        // The extension .jpeg contradicts the PNG bytes and the picture is refused, whereas .gif
        // in the next row is no obstacle and the file is stored as png, after its content.
        QTest::newRow("file jpeg holding png") << u"picture.jpeg"_qs << png << QString() << u"unsupportedImage"_qs;
        QTest::newRow("file gif holding png") << u"picture.gif"_qs << png << QString() << u"png"_qs;
        QTest::newRow("file jpg") << u"picture.jpg"_qs << jpeg << QString() << u"jpg"_qs;
        QTest::newRow("empty file") << u"picture.png"_qs << QByteArray() << QString() << u"imageTooLarge"_qs;
        QTest::newRow("file over the cap") << u"picture.png"_qs << overCap << QString() << u"imageTooLarge"_qs;
        QTest::newRow("folder") << u"folder"_qs << QByteArray() << QString() << u"imageTooLarge"_qs;
        QTest::newRow("file of someone else") << u"/elsewhere.png"_qs << png << QString() << u"downloadFailed"_qs;
        // The link lies in the app's folder but its target does not, and the target decides.
        QTest::newRow("link out of the app's folder") << u"link.png"_qs << png << QString() << u"downloadFailed"_qs;
    }
    void storeIllustrationFromBytesAndFiles()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, declared);
        QFETCH(QString, outcome);
        const QString appFolder = m_folder.path() + u"/Gallery"_qs;
        // Gallery is the one folder this store may take local pictures from, so a file right
        // beside it counts as someone else's.
        StoryLibraryStore store = makeStore({appFolder});
        GeneratedImage image;
        if (source == u"bytes"_qs) {
            image.data = bytes;
        } else if (source == u"folder"_qs) {
            QVERIFY(QDir().mkpath(appFolder + u"/folder"_qs));
            image.url = QUrl::fromLocalFile(appFolder + u"/folder"_qs);
        } else if (source == u"link.png"_qs) {
            writeFile(m_folder.path() + u"/outside.png"_qs, bytes);
            QVERIFY(QDir().mkpath(appFolder));
            QVERIFY(QFile::link(m_folder.path() + u"/outside.png"_qs, appFolder + u"/link.png"_qs));
            image.url = QUrl::fromLocalFile(appFolder + u"/link.png"_qs);
        } else {
            // A source with a leading slash goes beside the app's folder, any other into it.
            const QString path = source.startsWith(u'/') ? m_folder.path() + source : appFolder + u'/' + source;
            writeFile(path, bytes);
            image.url = QUrl::fromLocalFile(path);
        }
        // No declared type stays unset rather than becoming an empty string, which would be a
        // declaration of its own.
        if (!declared.isEmpty())
            image.mimeType = declared;
        const QString media = store.mediaFolder(u"story-1"_qs);
        try {
            const QUrl url = await(store.storeIllustration(image, u"story-1"_qs, u"scene-1"_qs));
            const QString name = url.fileName();
            // The name is the scene's key, a hyphen and a part that differs with each picture.
            QVERIFY2(name.startsWith(storyFileKey(u"scene-1"_qs) + u'-'), qPrintable(name));
            QCOMPARE(name.section(u'.', -1), outcome);
            QCOMPARE(QFileInfo(url.toLocalFile()).path() + u'/', media);
            QCOMPARE(readFile(url.toLocalFile()), bytes);
            // Exactly one file, hidden ones counted, so no temporary file stays behind after a
            // success.
            QCOMPARE(QDir(media).entryList(QDir::Files | QDir::Hidden), QStringList{name});
            // What was stored must be found again through mediaFileURL, so both must agree on
            // folder, size and form of the URL.
            QCOMPARE(store.mediaFileURL(url.toLocalFile(), u"story-1"_qs), url);
        } catch (const StoryMediaError &error) {
            QCOMPARE(mediaCaseName(error.errorCase()), outcome);
            // A refused picture leaves nothing behind, not even a hidden part. A media folder that
            // was never created lists as empty too.
            QVERIFY(QDir(media).entryList(QDir::Files | QDir::Hidden).isEmpty());
        }
    }

    void storeIllustrationWithoutBytesOrURLFails()
    {
        StoryLibraryStore store = makeStore();
        QVERIFY_THROWS_EXCEPTION(StoryMediaError, await(store.storeIllustration(GeneratedImage{}, u"s"_qs, u"c"_qs)));
    }

    void sameSceneTwiceGivesTwoFiles()
    {
        StoryLibraryStore store = makeStore();
        GeneratedImage image;
        image.data = pngImage(2, 2);
        const QUrl first = await(store.storeIllustration(image, u"s"_qs, u"scene"_qs));
        const QUrl second = await(store.storeIllustration(image, u"s"_qs, u"scene"_qs));
        // A new picture never overwrites the earlier one of its scene, so a story that still names
        // the old file keeps it until removeMedia is called for it.
        QVERIFY(first != second);
        QCOMPARE(QDir(store.mediaFolder(u"s"_qs)).entryList(QDir::Files | QDir::Hidden).size(), 2);
        store.removeMedia(first, u"s"_qs);
        QVERIFY(!QFileInfo::exists(first.toLocalFile()));
        QVERIFY(QFileInfo::exists(second.toLocalFile()));
    }
};

// Starts the tests with a QCoreApplication and no GUI, so they need no display.
QTEST_GUILESS_MAIN(tst_StoryLibraryStore)
#include "tst_StoryLibraryStore.moc"
