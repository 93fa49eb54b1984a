/*
 * Drives the queue file store against a real folder and checks what it leaves on disk: bytes,
 * permissions, folder entries and the error it reports. Tests put a state in place either through
 * the store or by writing files past it, then call load and save. A store object remembers a
 * failed load, so what is on disk is often read back through a second, new store. The anonymous
 * helpers turn modes, errors and job lists into values that can be compared, and the class helpers
 * fix the one path that tests and store share. Failures come from limits, failing system calls or
 * a killed child process.
 */
#include "MediaQueueFileStore.h"
#include "TestPaths.h"
#include "ProcessState.h"

#include "FailingSystemCalls.h"
#include "FileSizeLimit.h"
#include "JsonCodingError.h"
#include "MediaJobFixtures.h"
#include "MediaQueueError.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using Case = MediaQueueError::Case;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. A path that cannot be read
// gives 0, which fails a comparison with 0700 or 0600. The mask keeps the set-id and sticky bits
// too, so an equal result also shows that none of those is set.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The case of the MediaQueueError the work throws, by name; "none" when it throws none.
QString errorOf(const std::function<void()> &work)
{
    try {
        // Only MediaQueueError is turned into a name. An exception of another type passes through
        // to the caller and is not mistaken for "none".
        work();
    } catch (const MediaQueueError &error) {
        switch (error.errorCase()) {
        case Case::damaged:
            return u"damaged"_s;
        case Case::saveFailed:
            return u"saveFailed"_s;
        case Case::capacity:
            return u"capacity"_s;
        case Case::noLookUp:
            return u"noLookUp"_s;
        }
    }
    return u"none"_s;
}

// Encodes a snapshot without going through the store. The version can be set freely, so a test can
// write a file of a version the store refuses.
QByteArray queueBytes(const QList<MediaImageJob> &jobs, std::int64_t version = 1)
{
    return json::encode(MediaQueueFileStore::Snapshot{version, jobs});
}

// Calls sampleJob once per entry, not once for the list, because two jobs with one id make a queue
// damaged.
QList<MediaImageJob> unsentJobs(int count)
{
    QList<MediaImageJob> jobs;
    for (int i = 0; i < count; ++i)
        jobs << sampleJob(1, 1);
    return jobs;
}

} // namespace

// The media queue file: nothing made until the first save, private folder and file, a
// damaged file kept byte for byte with every later save refused, and saves that leave the
// old or the new queue whatever fails or kills them.
class tst_MediaQueueFileStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    // Two levels below the temporary folder, neither made by init(), so tests can see whether the
    // store creates both and with which modes.
    QString folder() const { return m_dir->filePath(u"Images/Gallery"_s); }
    QString queue() const { return folder() + u"/image-queue.json"_s; }
    // Hidden and System bring in dot files and broken links, so a leftover of any such kind shows
    // up in a comparison. The names come sorted.
    QStringList folderEntries() const
    {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Writes the bytes as given, past the store's own checks. It can be called again in one test
    // to replace the file, since mkpath also succeeds on a folder that exists.
    void writeQueue(const QByteArray &bytes)
    {
        QVERIFY(QDir().mkpath(folder()));
        QVERIFY(writeBytes(queue(), bytes));
    }

private Q_SLOTS:
    // Runs before every test function and every data row. Replacing the pointer destroys the
    // previous QTemporaryDir, which removes its files, so no row sees another's queue.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void nothingIsMadeUntilTheFirstSaveWhichIsPrivate()
    {
        MediaQueueFileStore store(queue());
        QCOMPARE(store.load(), QList<MediaImageJob>{});
        // Looks at the upper of the two folders, so a load that had made only part of the path
        // would be caught too.
        QVERIFY(!QFileInfo::exists(m_dir->filePath(u"Images"_s)));

        // With a umask of 0 the system strips no permission bits, so the modes below are the ones
        // the store sets itself. Under a umask of 077 a folder made with 0777 would also come out
        // as 0700 and the check would prove nothing. The old mask is put back before the checks,
        // since a failing QCOMPARE returns at once.
        const mode_t saved = ::umask(0);
        const QList<MediaImageJob> jobs{sampleJob(2, 3), sampleJob(1, 1, MediaJobState::accepted)};
        store.save(jobs);
        ::umask(saved);
        QCOMPARE(modeOf(m_dir->filePath(u"Images"_s)), mode_t(0700));
        QCOMPARE(modeOf(folder()), mode_t(0700));
        QCOMPARE(modeOf(queue()), mode_t(0600));
        QCOMPARE(fileBytes(queue()), queueBytes(jobs));
        // Pins the literal layout, with the version first and no spaces. The comparison above uses
        // the same encoder on both sides and would not notice a change of format.
        QVERIFY(fileBytes(queue()).startsWith("{\"version\":1,\"jobs\":[{"));
        QCOMPARE(MediaQueueFileStore(queue()).load(), jobs);
    }

    // The link's target does not exist, so loading gives an empty queue and saving is allowed. The
    // save has to replace the link itself: writing through it would create "nowhere", which the
    // last check rules out. A link that loops is a different case and is refused in damaged().
    void aLinkToNothingCountsAsNoFile()
    {
        QVERIFY(QDir().mkpath(folder()));
        QVERIFY(QFile::link(m_dir->filePath(u"nowhere"_s), queue()));
        MediaQueueFileStore store(queue());
        QCOMPARE(store.load(), QList<MediaImageJob>{});
        const QList<MediaImageJob> jobs{sampleJob()};
        store.save(jobs);
        QCOMPARE(MediaQueueFileStore(queue()).load(), jobs);
        QVERIFY(!QFileInfo::exists(m_dir->filePath(u"nowhere"_s)));
    }

    void twoSavesLeaveTheSecondList()
    {
        MediaQueueFileStore store(queue());
        store.save({sampleJob(), sampleJob()});
        const QList<MediaImageJob> second{sampleJob(3, 1)};
        store.save(second);
        QCOMPARE(MediaQueueFileStore(queue()).load(), second);
        // One entry only: the second save replaced the file and neither save left a temporary file
        // behind.
        QCOMPARE(folderEntries(), QStringList{u"image-queue.json"_s});
    }

    // Widens both modes by hand first, so the private modes afterwards can only come from the
    // load.
    void loadingMakesTheFolderAndFilePrivate()
    {
        writeQueue(queueBytes({sampleJob()}));
        QCOMPARE(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(queue()).constData(), 0644), 0);
        QCOMPARE(MediaQueueFileStore(queue()).load().size(), 1);
        QCOMPARE(modeOf(folder()), mode_t(0700));
        QCOMPARE(modeOf(queue()), mode_t(0600));
    }

    void thirtyFourUnsentJobsLoad()
    {
        // The file holds 35 jobs, 34 unsent and one completed. It loads, while 35 unsent jobs are
        // refused in damaged(), so the completed job does not count towards the limit.
        const QList<MediaImageJob> jobs = unsentJobs(34) << sampleJob(1, 1, MediaJobState::completed);
        writeQueue(queueBytes(jobs));
        QCOMPARE(MediaQueueFileStore(queue()).load(), jobs);
    }

    // The row name is also the value that damaged() compares, so a new row needs a branch there
    // with exactly the same text. Without one the valid queue stays in place, the load succeeds
    // and the row fails.
    void damaged_data()
    {
        QTest::addColumn<QString>("damage");
        for (const char *damage :
             {"version 2", "35 unsent jobs", "two jobs with one id", "a job that is not well formed",
              "a job that cannot be read", "no JSON", "an empty file", "a file over the read cap",
              "the file is a link to a valid queue", "the file is a link that loops", "the file is a folder",
              "the file belongs to another user", "the queue folder is a link to a real folder",
              "the queue folder belongs to another user", "a folder above is a link",
              "a file in place of a folder above"})
            QTest::newRow(damage) << QString::fromLatin1(damage);
    }

    // A file the store refuses is left byte for byte (only its permissions are tightened
    // first), and no later save of this store writes.
    void damaged()
    {
        QFETCH(QString, damage);
        const QList<MediaImageJob> valid{sampleJob()};
        // Starts from a valid queue that each branch then spoils in one way, so that one change is
        // the reason for the refusal.
        writeQueue(queueBytes(valid));
        qint64 maximumBytes = MediaQueueFileStore::defaultMaximumBytes;
        // path is what the store opens and kept is the file whose bytes must survive. They start
        // out equal and part where a branch moves the real file or puts another file in the way.
        QString path = queue();
        QString kept = queue();
        // Moves the real item aside and leaves a link at its old place. The valid queue can still
        // be reached through the link, so a refusal can only be due to the link.
        const auto linkInPlaceOf = [this](const QString &item, const QString &target) {
            QVERIFY(QDir(m_dir->path()).rename(item, target));
            QVERIFY(QFile::link(target, item));
        };
        const auto needsRoot = [] {
            if (::geteuid() != 0)
                QSKIP("changing an owner needs root");
        };

        if (damage == u"version 2"_s) {
            writeQueue(queueBytes(valid, 2));
        } else if (damage == u"35 unsent jobs"_s) {
            writeQueue(queueBytes(unsentJobs(35)));
        } else if (damage == u"two jobs with one id"_s) {
            MediaImageJob twin = sampleJob();
            twin.id = valid[0].id;
            writeQueue(queueBytes({valid[0], twin}));
        } else if (damage == u"a job that is not well formed"_s) {
            MediaImageJob job = sampleJob();
            job.nextRequest = 2;
            writeQueue(queueBytes({job}));
        } else if (damage == u"a job that cannot be read"_s) {
            // Edits the encoded bytes, because a job value cannot hold a state name that does not
            // exist.
            writeQueue(queueBytes(valid).replace("\"unsent\"", "\"done\""));
        } else if (damage == u"no JSON"_s) {
            writeQueue("{\"version\":1,\"jobs\":[");
        } else if (damage == u"an empty file"_s) {
            // An empty file is damage, whereas a missing file is an empty queue.
            writeQueue({});
        } else if (damage == u"a file over the read cap"_s) {
            // The file itself stays valid. For a file of N bytes the cap is N - 1, so it is
            // exactly one byte too long.
            maximumBytes = fileBytes(queue()).size() - 1;
        } else if (damage == u"the file is a link to a valid queue"_s) {
            kept = m_dir->filePath(u"elsewhere.json"_s);
            linkInPlaceOf(queue(), kept);
        } else if (damage == u"the file is a link that loops"_s) {
            // Not a missing file: a save must not replace what cannot be read.
            QVERIFY(QFile::remove(queue()));
            QVERIFY(QFile::link(queue(), queue()));
        } else if (damage == u"the file is a folder"_s) {
            QVERIFY(QFile::remove(queue()));
            QVERIFY(QDir().mkpath(queue()));
        } else if (damage == u"the file belongs to another user"_s) {
            needsRoot();
            QCOMPARE(::chown(QFile::encodeName(queue()).constData(), 4242, 4242), 0);
        } else if (damage == u"the queue folder is a link to a real folder"_s) {
            kept = m_dir->filePath(u"RealGallery/image-queue.json"_s);
            linkInPlaceOf(folder(), m_dir->filePath(u"RealGallery"_s));
        } else if (damage == u"the queue folder belongs to another user"_s) {
            needsRoot();
            QCOMPARE(::chown(QFile::encodeName(folder()).constData(), 4242, 4242), 0);
        } else if (damage == u"a folder above is a link"_s) {
            kept = m_dir->filePath(u"RealImages/Gallery/image-queue.json"_s);
            linkInPlaceOf(m_dir->filePath(u"Images"_s), m_dir->filePath(u"RealImages"_s));
        } else if (damage == u"a file in place of a folder above"_s) {
            // A plain file stands where the path needs a folder, so nothing can exist below it.
            // That must not pass for a missing queue, and the plain file must stay as it is.
            QVERIFY(writeBytes(m_dir->filePath(u"Plain"_s), "plain"));
            path = m_dir->filePath(u"Plain/Gallery/image-queue.json"_s);
            kept = m_dir->filePath(u"Plain"_s);
        }
        // Read after the branch has done its work, so it holds the damaged bytes and not the valid
        // ones.
        const QByteArray before = fileBytes(kept);

        MediaQueueFileStore store(path, maximumBytes);
        QCOMPARE(errorOf([&] { store.load(); }), u"damaged"_s);
        QVERIFY(!store.isReadable());
        QCOMPARE(errorOf([&] { store.save(valid); }), u"damaged"_s);
        // An empty list is refused like any other, as writing it would replace the damaged file
        // just the same.
        QCOMPARE(errorOf([&] { store.save({}); }), u"damaged"_s);
        QCOMPARE(fileBytes(kept), before);
    }

    // A save after a failed load is refused even once the file reads again: only a new store
    // (the next start) writes.
    void aFailedLoadKeepsTheStoreFromSaving()
    {
        writeQueue("not a queue");
        MediaQueueFileStore store(queue());
        QCOMPARE(errorOf([&] { store.load(); }), u"damaged"_s);
        writeQueue(queueBytes({sampleJob()}));
        QCOMPARE(store.load().size(), 1);
        QCOMPARE(errorOf([&] { store.save({}); }), u"damaged"_s);
        MediaQueueFileStore next(queue());
        QCOMPARE(next.load().size(), 1);
        next.save({});
        QCOMPARE(next.load(), QList<MediaImageJob>{});
    }

    // Saves through a linked folder are refused before anything is made or written.
    void aSaveRefusesALinkedFolder()
    {
        QVERIFY(QDir().mkpath(m_dir->filePath(u"Real"_s)));
        QVERIFY(QDir().mkpath(m_dir->filePath(u"Images"_s)));
        QVERIFY(QFile::link(m_dir->filePath(u"Real"_s), folder()));
        // No load comes first, so the refusal has to come from the save's own look at the folder.
        MediaQueueFileStore store(queue());
        QCOMPARE(errorOf([&] { store.save({sampleJob()}); }), u"damaged"_s);
        QVERIFY(QDir(m_dir->filePath(u"Real"_s)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // Such a save is no failed load: once the link is gone, the store writes again.
        QVERIFY(QFile::remove(folder()));
        store.save({sampleJob()});
        QCOMPARE(MediaQueueFileStore(queue()).load().size(), 1);
    }

    // Above the app's data folder links are the user's layout and are followed; inside it a
    // linked folder is still refused.
    void linksAboveTheAppDataFolderAreFollowed()
    {
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        // The guard puts the variable back even when a check fails and returns early, so later
        // tests see the earlier value.
        const auto restore = qScopeGuard([&dataHome] { qputenv("XDG_DATA_HOME", dataHome); });
        QVERIFY(QDir().mkpath(m_dir->filePath(u"RealData"_s)));
        QVERIFY(QFile::link(m_dir->filePath(u"RealData"_s), m_dir->filePath(u"LinkedData"_s)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(u"LinkedData"_s)));
        const QString gallery = m_dir->filePath(u"LinkedData/Tessary/Images/Gallery"_s);
        MediaQueueFileStore store(gallery + u"/image-queue.json"_s);
        store.save({sampleJob()});
        QCOMPARE(MediaQueueFileStore(gallery + u"/image-queue.json"_s).load().size(), 1);

        QVERIFY(QDir().mkpath(m_dir->filePath(u"Elsewhere"_s)));
        QVERIFY(QDir(gallery).removeRecursively());
        // The folder behind the link is empty. If the link were followed, the load would find no
        // file and return an empty queue, so the error shows that the link itself is refused.
        QVERIFY(QFile::link(m_dir->filePath(u"Elsewhere"_s), gallery));
        QCOMPARE(errorOf([&] { MediaQueueFileStore(gallery + u"/image-queue.json"_s).load(); }), u"damaged"_s);
    }

    // A crash can leave a complete temporary file; it is never read and the next load
    // removes it, and only it.
    void aLeftoverTemporaryFileIsIgnoredAndRemoved()
    {
        const QList<MediaImageJob> jobs{sampleJob()};
        writeQueue(queueBytes(jobs));
        // A complete, valid queue of three jobs: if the load read it, the result would differ from
        // the single job in the real file.
        QVERIFY(writeBytes(folder() + u"/image-queue.json.Ab3dE9"_s, queueBytes(unsentJobs(3))));
        // Shares the queue file's name as a prefix but must survive, so a cleanup that went by the
        // prefix alone would fail here.
        QVERIFY(writeBytes(folder() + u"/image-queue.json.bak"_s, "keep"));
        QVERIFY(writeBytes(folder() + u"/gallery.json"_s, "keep"));
        MediaQueueFileStore store(queue());
        QCOMPARE(store.load(), jobs);
        QCOMPARE(folderEntries(), (QStringList{u"gallery.json"_s, u"image-queue.json"_s, u"image-queue.json.bak"_s}));
        store.save(unsentJobs(2));
        QCOMPARE(MediaQueueFileStore(queue()).load().size(), 2);
    }

    void failedWrites_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("short write") << u"short write"_s;
        QTest::newRow("flush") << u"flush"_s;
        QTest::newRow("rename") << u"rename"_s;
    }

    // A save that cannot write, flush or rename keeps the old file and leaves nothing else;
    // the store stays usable.
    void failedWrites()
    {
        QFETCH(QString, failure);
        const QList<MediaImageJob> old{sampleJob()};
        MediaQueueFileStore store(queue());
        store.save(old);
        const QByteArray before = fileBytes(queue());
        QList<MediaImageJob> bigger = unsentJobs(3);
        // Adds 256 KiB of image data, well over the 64 KiB file limit below, so the write breaks
        // off before the new queue is complete.
        bigger[0].requests[0].references << ImageReference{QByteArray(256 * 1024, 'r'), u"image/png"_s};

        // Declared outside the branches so that the limit or the failing call ends with its block.
        // The checks and the repeated save below then run under normal conditions.
        QString error;
        if (failure == u"short write"_s) {
            const FileSizeLimit limit(64 * 1024);
            error = errorOf([&] { store.save(bigger); });
        } else {
            const FailingSystemCallScope failing(failure == u"flush"_s ? FailingSystemCallScope::Call::fsync
                                                                       : FailingSystemCallScope::Call::rename);
            error = errorOf([&] { store.save(bigger); });
        }
        QCOMPARE(error, u"saveFailed"_s);
        QCOMPARE(fileBytes(queue()), before);
        QCOMPARE(folderEntries(), QStringList{u"image-queue.json"_s});
        // Unlike a failed load, a failed save does not block the store: the same list is written
        // by the next call.
        QVERIFY(store.isReadable());
        store.save(bigger);
        QCOMPARE(store.load(), bigger);
    }

    void aQueueOverTheCapIsNotWritten()
    {
        MediaQueueFileStore store(queue(), 4096);
        store.save({sampleJob()});
        const QByteArray before = fileBytes(queue());
        MediaImageJob large = sampleJob();
        // The prompt alone is as long as the cap of 4096 bytes, and the JSON around it takes the
        // queue over. The error is saveFailed and not damaged, since the file on disk is still
        // good.
        large.requests[0].prompt = QString(4096, u'p');
        QCOMPARE(errorOf([&] { store.save({large}); }), u"saveFailed"_s);
        QCOMPARE(fileBytes(queue()), before);
    }

    // A job the codec cannot write fails with the codec's error before anything is made.
    void aJobThatCannotBeWrittenMakesNothing()
    {
        MediaImageJob job = sampleJob();
        // JSON has no way to write NaN, so encoding fails. The error is not a MediaQueueError,
        // which is why errorOf is not used here.
        job.requests[0].guidance = std::nan("");
        MediaQueueFileStore store(queue());
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, store.save({job}));
        // No folder exists, so the encoding comes before any change on disk.
        QVERIFY(!QFileInfo::exists(m_dir->filePath(u"Images"_s)));
        QVERIFY(store.isReadable());
    }

    // A save killed at any moment leaves the old or the new queue, never an empty or partial
    // one, and the next load tidies away what the kill left.
    void aKilledSaveLeavesTheOldOrTheNewQueue()
    {
        // The fixed seed gives the same row of waits in each run, though the point a save has
        // reached when the kill lands still varies.
        QRandomGenerator random(51);
        for (int round = 0; round < 12; ++round) {
            // Clears the last round's queue, so what is loaded below was written in this round.
            QDir(m_dir->filePath(u"Images"_s)).removeRecursively();
            QProcess saver;
            saver.setProgram(tessary::test::builtPath(MEDIA_QUEUE_SAVE_LOOP_BINARY));
            saver.setArguments({queue()});
            saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            saver.start();
            QVERIFY(saver.waitForStarted(60000));
            // Its first line comes once the first save is complete.
            QVERIFY(saver.waitForReadyRead(60000));
            // Waits 1 to 39 ms, as the upper bound is excluded, to let the kill land at different
            // points of a save.
            QTest::qWait(int(random.bounded(1, 40)));
            // SIGKILL cannot be caught, so the child gets no chance to finish or to clean up.
            signalChild(saver, SIGKILL);
            QVERIFY(saver.waitForFinished(60000));

            // A partial or empty file would make this load throw. It also has to come before the
            // check of the folder's entries, because loading is what removes a leftover temporary
            // file.
            const QList<MediaImageJob> loaded = MediaQueueFileStore(queue()).load();
            QVERIFY2(loaded.size() == 1 || loaded.size() == 3, qPrintable(QString::number(loaded.size())));
            // Checks that content and length belong together: one job must end with a count of 1
            // and three jobs with a count of 4, so a mix of the two lists would fail.
            QCOMPARE(loaded.last().requests[0].count, loaded.size() == 1 ? 1 : 4);
            QCOMPARE(folderEntries(), QStringList{u"image-queue.json"_s});
            QCOMPARE(modeOf(queue()), mode_t(0600));
        }
    }
};

// Runs on a core application without a display. The moc output is included after it because the
// Q_OBJECT class is defined in this source file and must be complete by then.
QTEST_GUILESS_MAIN(tst_MediaQueueFileStore)
#include "tst_MediaQueueFileStore.moc"
