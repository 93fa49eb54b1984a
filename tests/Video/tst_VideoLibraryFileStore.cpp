#include "FileSizeLimit.h"
#include "FileSystemError.h"
#include "LibplistBridge.h"
#include "VideoError.h"
#include "VideoFixtures.h"
#include "VideoLibraryFileStore.h"
#include "TestPaths.h"
#include "ProcessState.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

using DiskChange = std::function<void(const QString &folder)>;
Q_DECLARE_METATYPE(DiskChange)

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QString mediaName(const QByteArray &bytes, const char *extension)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) + u'.'
           + QLatin1StringView(extension);
}

// Every item under the folder with its bytes (links by their target), to show a load or a
// failed save changed nothing.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> items;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        items.insert(QDir(folder).relativeFilePath(path), info.isSymLink()
                                                              ? ("-> " + info.symLinkTarget().toUtf8())
                                                              : (info.isDir() ? QByteArray("/") : fileBytes(path)));
    }
    return items;
}

VideoLibrary storedLibrary()
{
    VideoLibrary library;
    library.shots = {validShot(0xff010203), validShot(0xff040506)};
    library.pending = {samplePending()};
    library.pending[0].resultURL = clipURL();
    library.pending[0].cost = 0.25;
    library.clips = {sampleClip(0xff0a0b0c)};
    return library;
}

QString damageOf(const std::function<void()> &work)
{
    try {
        work();
        return u"none"_s;
    } catch (const VideoError &error) {
        return error.errorCase() == VideoError::Case::damagedLibrary ? u"damagedLibrary"_s : u"other video error"_s;
    } catch (const FileSystemError &) {
        return u"file system"_s;
    } catch (const PropertyListError &) {
        return u"property list"_s;
    }
}

} // namespace

class tst_VideoLibraryFileStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    QString folder() const { return m_dir->filePath(u"Videos"_s); }
    QString libraryPath() const { return folder() + u"/library.plist"_s; }
    QString files() const { return folder() + u"/Files"_s; }
    VideoLibraryFileStore store(qint64 maximumBytes = VideoLibraryFileStore::defaultMaximumLibraryBytes) const
    {
        return VideoLibraryFileStore(libraryPath(), testVideoOrigin(), maximumBytes);
    }
    PropertyList diskRoot() const { return PropertyList::fromBinary(fileBytes(libraryPath())); }
    void writeDiskRoot(const PropertyList &root) const { writeFile(libraryPath(), root.toBinary()); }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void noFileGivesAnEmptyLibraryAndCreatesNothing()
    {
        QCOMPARE(withMediaInMemory(store().load()), VideoLibrary{});
        QVERIFY(!QFileInfo::exists(folder()));
    }

    // A binary list of version 2 that libplist reads too, private files and folders, and a
    // library that loads back equal, its clips pointing at their files.
    void saveAndLoadRoundTrip()
    {
        const VideoLibrary library = storedLibrary();
        store().save(library);
        QVERIFY(fileBytes(libraryPath()).startsWith("bplist00"));
        QCOMPARE(modeOf(folder()), mode_t(0700));
        QCOMPARE(modeOf(files()), mode_t(0700));
        QCOMPARE(modeOf(libraryPath()), mode_t(0600));
        for (const QString &name : QDir(files()).entryList(QDir::Files))
            QCOMPARE(modeOf(files() + u'/' + name), mode_t(0600));

        const PlistNode read = libplistRead(fileBytes(libraryPath()));
        QVERIFY(read);
        const PropertyList root = fromLibplist(plist_t(read.get()));
        QCOMPARE(root.at(u"version"_s).toInteger(), 2);
        const PropertyList &diskShot = root.at(u"shots"_s).items().at(0);
        QCOMPARE(diskShot.keys(), (QStringList{u"recipe"_s, u"file"_s}));
        QCOMPARE(diskShot.at(u"recipe"_s).at(u"image"_s).toData(), QByteArray());
        QCOMPARE(diskShot.at(u"file"_s).toString(), mediaName(library.shots[0].image, "png"));
        const PropertyList &diskClip = root.at(u"clips"_s).items().at(0);
        QCOMPARE(diskClip.at(u"file"_s).toString(), mediaName(library.clips[0].data, "mp4"));
        QCOMPARE(root.at(u"pending"_s).items().at(0).at(u"state"_s).toString(), u"accepted"_s);

        const VideoLibrary loaded = store().load();
        // The clip and its starting image stay in their files until they are needed; the
        // plan's shots come back with their images.
        QVERIFY(loaded.clips[0].data.isEmpty() && loaded.clips[0].shot.image.isEmpty());
        QCOMPARE(loaded.clips[0].dataFile->path, loaded.clips[0].storageURL->toLocalFile());
        QCOMPARE(loaded.shots[0].image, library.shots[0].image);
        QCOMPARE(withMediaInMemory(loaded), library);
        QCOMPARE(loaded.clips[0].createdAt.secondsSinceReferenceDate,
                 library.clips[0].createdAt.secondsSinceReferenceDate);
        QCOMPARE(loaded.clips[0].storageURL,
                 QUrl::fromLocalFile(files() + u'/' + mediaName(library.clips[0].data, "mp4")));

        // A loaded clip keeps its file: saved again, nothing is rewritten.
        struct stat before {};
        const QByteArray clipPath = QFile::encodeName(loaded.clips[0].storageURL->toLocalFile());
        QCOMPARE(::stat(clipPath.constData(), &before), 0);
        store().save(loaded);
        struct stat after {};
        QCOMPARE(::stat(clipPath.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(withMediaInMemory(store().load()), library);
    }

    void identicalImagesAreStoredOnce()
    {
        VideoLibrary library;
        library.shots = {validShot(), validShot()};
        library.pending = {samplePending(0xff336699)};
        library.clips = {sampleClip(0xff336699)};
        store().save(library);
        const QString png = mediaName(validShot().image, "png");
        QStringList expected{png, mediaName(fixtureClip(), "mp4")};
        expected.sort();
        QCOMPARE(QDir(files()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        const PropertyList root = diskRoot();
        QCOMPARE(root.at(u"shots"_s).items().at(1).at(u"file"_s).toString(), png);
        QCOMPARE(root.at(u"pending"_s).items().at(0).at(u"shot"_s).at(u"file"_s).toString(), png);
        QCOMPARE(withMediaInMemory(store().load()), library);
    }

    void aBarePendingTaskHoldsOnlyItsIDAndShot()
    {
        VideoLibrary library;
        PendingVideo task;
        task.id = QUuid::createUuid();
        task.shot = validShot();
        library.pending = {task};
        store().save(library);
        QCOMPARE(diskRoot().at(u"pending"_s).items().at(0).keys(), (QStringList{u"id"_s, u"shot"_s}));
        QCOMPARE(withMediaInMemory(store().load()), library);
    }

    // Whatever is wrong on disk, a load throws damagedLibrary and leaves every file as it was.
    void damagedDisks_data()
    {
        QTest::addColumn<DiskChange>("change");
        // The first shot's image renamed by `rename` (given its digest) and named so.
        const auto renameShotFile = [](std::function<QString(const QString &)> rename) {
            return DiskChange([rename](const QString &folder) {
                const QString files = folder + u"/Files/"_s;
                PropertyList root = PropertyList::fromBinary(fileBytes(folder + u"/library.plist"_s));
                PropertyList first = root.at(u"shots"_s).items().at(0);
                const QString from = first.at(u"file"_s).toString();
                const QString name = rename(from.left(64));
                QVERIFY(QFile::rename(files + from, files + name));
                first.insert(u"file"_s, PropertyList::string(name));
                root.insert(u"shots"_s, PropertyList::array({first}));
                writeFile(folder + u"/library.plist"_s, root.toBinary());
            });
        };
        QTest::newRow("upper-case digits") << renameShotFile([](const QString &h) { return h.toUpper() + u".png"_s; });
        QTest::newRow("65 digits") << renameShotFile([](const QString &h) { return h + u"0.png"_s; });
        QTest::newRow("two extensions") << renameShotFile([](const QString &h) { return h + u".png.png"_s; });
        QTest::newRow("another extension") << renameShotFile([](const QString &h) { return h + u".jpg"_s; });
        QTest::newRow("63 digits") << DiskChange([=](const QString &folder) {
            PropertyList root = PropertyList::fromBinary(fileBytes(folder + u"/library.plist"_s));
            PropertyList first = root.at(u"shots"_s).items().at(0);
            first.insert(u"file"_s, PropertyList::string(first.at(u"file"_s).toString().mid(1)));
            root.insert(u"shots"_s, PropertyList::array({first}));
            writeFile(folder + u"/library.plist"_s, root.toBinary());
        });
        QTest::newRow("a path") << DiskChange([](const QString &folder) {
            PropertyList root = PropertyList::fromBinary(fileBytes(folder + u"/library.plist"_s));
            PropertyList first = root.at(u"shots"_s).items().at(0);
            first.insert(u"file"_s, PropertyList::string(u"../library.plist"_s));
            root.insert(u"shots"_s, PropertyList::array({first}));
            writeFile(folder + u"/library.plist"_s, root.toBinary());
        });
        QTest::newRow("no Files folder") << DiskChange(
            [](const QString &folder) { QVERIFY(QDir(folder + u"/Files"_s).removeRecursively()); });
        QTest::newRow("a missing media file") << DiskChange([](const QString &folder) {
            for (const QString &name : QDir(folder + u"/Files"_s).entryList(QDir::Files))
                QFile::remove(folder + u"/Files/"_s + name);
        });
        QTest::newRow("an empty image file") << DiskChange([](const QString &folder) {
            for (const QString &name : QDir(folder + u"/Files"_s).entryList({u"*.png"_s}))
                writeFile(folder + u"/Files/"_s + name, {});
        });
        QTest::newRow("an image of 8 MiB + 1") << DiskChange([](const QString &folder) {
            for (const QString &name : QDir(folder + u"/Files"_s).entryList({u"*.png"_s})) {
                QFile file(folder + u"/Files/"_s + name);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.resize(8'388'609));
            }
        });
        QTest::newRow("a clip of 32 MiB + 1") << DiskChange([](const QString &folder) {
            for (const QString &name : QDir(folder + u"/Files"_s).entryList({u"*.mp4"_s})) {
                QFile file(folder + u"/Files/"_s + name);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.resize(33'554'433));
            }
        });
        // The clips' files are checked without being read whole: the header of the image, the
        // boxes of the movie.
        QTest::newRow("a clip that is no MP4") << DiskChange([](const QString &folder) {
            for (const QString &name : QDir(folder + u"/Files"_s).entryList({u"*.mp4"_s}))
                writeFile(folder + u"/Files/"_s + name, QByteArray(1000, 'x'));
        });
        QTest::newRow("a clip whose last box runs past its end") << DiskChange([](const QString &folder) {
            for (const QString &name : QDir(folder + u"/Files"_s).entryList({u"*.mp4"_s})) {
                QFile file(folder + u"/Files/"_s + name);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.resize(file.size() - 1));
            }
        });
        QTest::newRow("an image that is no PNG") << DiskChange([](const QString &folder) {
            for (const QString &name : QDir(folder + u"/Files"_s).entryList({u"*.png"_s}))
                writeFile(folder + u"/Files/"_s + name, jpegImage(8, 8));
        });
        QTest::newRow("an image wider than 4096") << DiskChange([](const QString &folder) {
            for (const QString &name : QDir(folder + u"/Files"_s).entryList({u"*.png"_s}))
                writeFile(folder + u"/Files/"_s + name, pngImage(4097, 1));
        });
        QTest::newRow("a link for the library file") << DiskChange([](const QString &folder) {
            QVERIFY(QFile::rename(folder + u"/library.plist"_s, folder + u"/real.plist"_s));
            QVERIFY(QFile::link(folder + u"/real.plist"_s, folder + u"/library.plist"_s));
        });
        QTest::newRow("a link for a media file") << DiskChange([](const QString &folder) {
            for (const QString &name : QDir(folder + u"/Files"_s).entryList({u"*.mp4"_s})) {
                QVERIFY(QFile::rename(folder + u"/Files/"_s + name, folder + u"/clip.mp4"_s));
                QVERIFY(QFile::link(folder + u"/clip.mp4"_s, folder + u"/Files/"_s + name));
            }
        });
        QTest::newRow("a link for the media folder") << DiskChange([](const QString &folder) {
            QVERIFY(QDir(folder).rename(u"Files"_s, u"Elsewhere"_s));
            QVERIFY(QFile::link(folder + u"/Elsewhere"_s, folder + u"/Files"_s));
        });
        QTest::newRow("a folder for the library file") << DiskChange([](const QString &folder) {
            QVERIFY(QFile::remove(folder + u"/library.plist"_s));
            QVERIFY(QDir(folder).mkdir(u"library.plist"_s));
        });
        QTest::newRow("version 3") << DiskChange([](const QString &folder) {
            PropertyList root = PropertyList::fromBinary(fileBytes(folder + u"/library.plist"_s));
            root.insert(u"version"_s, PropertyList::integer(3));
            writeFile(folder + u"/library.plist"_s, root.toBinary());
        });
        QTest::newRow("no version") << DiskChange([](const QString &folder) {
            PropertyList root;
            root.insert(u"shots"_s, PropertyList::array());
            writeFile(folder + u"/library.plist"_s, root.toBinary());
        });
        QTest::newRow("not a property list")
            << DiskChange([](const QString &folder) { writeFile(folder + u"/library.plist"_s, "{\"version\":2}"); });
        QTest::newRow("a library that fails validation") << DiskChange([](const QString &folder) {
            PropertyList root = PropertyList::fromBinary(fileBytes(folder + u"/library.plist"_s));
            PropertyList shots = root.at(u"shots"_s);
            root.insert(u"shots"_s, PropertyList::array({shots.items().at(0), shots.items().at(0)}));
            writeFile(folder + u"/library.plist"_s, root.toBinary());
        });
    }

    void damagedDisks()
    {
        QFETCH(DiskChange, change);
        store().save(storedLibrary());
        change(folder());
        const QMap<QString, QByteArray> before = snapshot(m_dir->path());
        QCOMPARE(damageOf([&] { store().load(); }), u"damagedLibrary"_s);
        QCOMPARE(snapshot(m_dir->path()), before);
    }

    // Exactly 8 MiB of image and 32 MiB of clip pass; an image file named ".mp4" is read too.
    void sizeLimitsAndNamesThatPass()
    {
        VideoLibrary library;
        library.shots = {validShot()};
        QByteArray image = pngImage(2, 2);
        image.append(QByteArray(8'388'608 - image.size(), '\0'));
        library.shots[0].image = image;
        library.clips = {sampleClip(0xff336699, minimalMP4(33'554'432 - 32))};
        store().save(library);
        QCOMPARE(withMediaInMemory(store().load()), library);

        PropertyList root = diskRoot();
        PropertyList shot = root.at(u"shots"_s).items().at(0);
        const QString png = shot.at(u"file"_s).toString();
        const QString asMP4 = png.left(64) + u".mp4"_s;
        QVERIFY(QFile::copy(files() + u'/' + png, files() + u'/' + asMP4));
        shot.insert(u"file"_s, PropertyList::string(asMP4));
        root.insert(u"shots"_s, PropertyList::array({shot}));
        writeDiskRoot(root);
        QCOMPARE(withMediaInMemory(store().load()), library);
    }

    // The version 1 form, written by libplist from its own nodes, is read; the first save
    // copies it once to the backup and moves its media out, later saves leave the backup.
    void versionOneIsReadAndBackedUpOnce()
    {
        VideoLibrary library = storedLibrary();
        // libplist keeps dates to the microsecond.
        library.clips[0].createdAt = Timestamp{787654321.5};
        QVERIFY(QDir().mkpath(folder()));
        const QByteArray v1 = libplistBinary(library.toPropertyList());
        writeFile(libraryPath(), v1);
        const VideoLibrary loaded = store().load();
        QCOMPARE(loaded, library);
        QVERIFY(!loaded.clips[0].storageURL);
        QVERIFY(!QFileInfo::exists(files()));

        store().save(loaded);
        const QString backup = folder() + u"/library-v1-backup.plist"_s;
        QCOMPARE(fileBytes(backup), v1);
        QCOMPARE(modeOf(backup), mode_t(0600));
        QCOMPARE(diskRoot().at(u"version"_s).toInteger(), 2);
        QVERIFY(QFileInfo::exists(files() + u'/' + mediaName(library.clips[0].data, "mp4")));

        // Back to a version 1 file: the backup there is never replaced.
        writeFile(libraryPath(), libplistBinary(VideoLibrary{}.toPropertyList()));
        store().save(library);
        QCOMPARE(fileBytes(backup), v1);
        QCOMPARE(withMediaInMemory(store().load()), library);
    }

    // Whatever the media folder holds that the library does not name goes; a link inside a
    // stray folder is removed, not followed.
    void strayMediaIsPruned()
    {
        store().save(storedLibrary());
        const QString outside = m_dir->filePath(u"keep.txt"_s);
        writeFile(outside, "mine");
        writeFile(files() + u"/stray.png"_s, "x");
        writeFile(files() + u"/.hidden"_s, "x");
        QVERIFY(QDir(files()).mkpath(u"sub/deeper"_s));
        writeFile(files() + u"/sub/deeper/file"_s, "x");
        QVERIFY(QFile::link(outside, files() + u"/sub/link"_s));
        QVERIFY(QFile::link(m_dir->path(), files() + u"/folder-link"_s));
        VideoLibrary smaller = storedLibrary();
        smaller.clips.clear();
        smaller.pending.clear();
        smaller.shots.removeLast();
        store().save(smaller);
        QCOMPARE(QDir(files()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{mediaName(smaller.shots[0].image, "png")});
        QCOMPARE(fileBytes(outside), QByteArray("mine"));
        QCOMPARE(withMediaInMemory(store().load()), smaller);
    }

    // A failed save leaves the old library loadable; what it wrote goes at the next save.
    void failedSavesKeepTheOldLibrary()
    {
        const VideoLibrary old = storedLibrary();
        store().save(old);
        const QByteArray oldFile = fileBytes(libraryPath());

        // A media file whose name matches new bytes but whose size differs.
        VideoLibrary next = old;
        next.shots.append(validShot(0xff778899));
        writeFile(files() + u'/' + mediaName(next.shots.last().image, "png"), "short");
        QCOMPARE(damageOf([&] { store().save(next); }), u"damagedLibrary"_s);
        QCOMPARE(fileBytes(libraryPath()), oldFile);
        QFile::remove(files() + u'/' + mediaName(next.shots.last().image, "png"));

        // A link where a media file would be written.
        QVERIFY(QFile::link(m_dir->filePath(u"nowhere"_s), files() + u'/' + mediaName(next.shots.last().image, "png")));
        QCOMPARE(damageOf([&] { store().save(next); }), u"damagedLibrary"_s);
        QVERIFY(!QFileInfo::exists(m_dir->filePath(u"nowhere"_s)));
        QCOMPARE(fileBytes(libraryPath()), oldFile);
        QFile::remove(files() + u'/' + mediaName(next.shots.last().image, "png"));

        // A loaded clip whose file went before the save.
        VideoLibrary loaded = store().load();
        QFile::remove(loaded.clips[0].storageURL->toLocalFile());
        QCOMPARE(damageOf([&] { store().save(loaded); }), u"file system"_s);
        QCOMPARE(fileBytes(libraryPath()), oldFile);
        store().save(old);

        // A full disk while a new clip is written.
        VideoLibrary bigger = old;
        bigger.clips.prepend(sampleClip(0xff010101, minimalMP4(4 * 1024 * 1024)));
        {
            const FileSizeLimit limit(1024 * 1024);
            QCOMPARE(damageOf([&] { store().save(bigger); }), u"file system"_s);
        }
        QCOMPARE(withMediaInMemory(store().load()), old);

        // A library that breaks a rule touches nothing.
        VideoLibrary invalid = old;
        invalid.shots[0].duration = 12.5;
        const QMap<QString, QByteArray> before = snapshot(m_dir->path());
        QCOMPARE(damageOf([&] { store().save(invalid); }), u"other video error"_s);
        QCOMPARE(snapshot(m_dir->path()), before);

        // A link in place of the library file is never written through or replaced.
        QVERIFY(QFile::rename(libraryPath(), m_dir->filePath(u"real.plist"_s)));
        QVERIFY(QFile::link(m_dir->filePath(u"real.plist"_s), libraryPath()));
        QCOMPARE(damageOf([&] { store().save(old); }), u"damagedLibrary"_s);
        QVERIFY(QFileInfo(libraryPath()).isSymLink());
        QCOMPARE(fileBytes(m_dir->filePath(u"real.plist"_s)), oldFile);
        QVERIFY(QFile::remove(libraryPath()));

        // A library file whose header does not decode blocks every save.
        writeFile(libraryPath(), "garbage");
        QCOMPARE(damageOf([&] { store().save(old); }), u"property list"_s);
        QCOMPARE(fileBytes(libraryPath()), QByteArray("garbage"));

        writeFile(libraryPath(), oldFile);
        store().save(old);
        QCOMPARE(QDir(files()).entryList(QDir::Files | QDir::Hidden).size(), 5);
        QCOMPARE(withMediaInMemory(store().load()), old);
    }

    // A library file over the read limit is damaged and kept.
    void aLibraryFileOverTheLimitIsRefused()
    {
        const VideoLibrary library = storedLibrary();
        store().save(library);
        const qint64 size = QFileInfo(libraryPath()).size();
        QCOMPARE(withMediaInMemory(store(size).load()), library);
        QCOMPARE(damageOf([&] { store(size - 1).load(); }), u"damagedLibrary"_s);
    }

    void theVolatileStoreKeepsTheLastValidLibrary()
    {
        const std::shared_ptr<VideoLibraryStoring> volatileStore = makeVideoLibraryStore();
        QVERIFY(dynamic_cast<VolatileVideoLibraryStore *>(volatileStore.get()));
        QCOMPARE(volatileStore->load(), VideoLibrary{});
        VideoLibrary library;
        library.shots = {validShot()};
        volatileStore->save(library);
        VideoLibrary invalid = library;
        invalid.version = 2;
        QVERIFY_THROWS_EXCEPTION(VideoError, volatileStore->save(invalid));
        QCOMPARE(volatileStore->load(), library);
        QVERIFY(!QFileInfo::exists(VideoLibraryFileStore::defaultPath()));
    }

    // A save killed at any moment leaves the old or the new library, never a broken one.
    void aKilledSaveLeavesTheOldOrTheNewLibrary()
    {
        QRandomGenerator random(67);
        for (int round = 0; round < 10; ++round) {
            QDir(folder()).removeRecursively();
            QProcess saver;
            saver.setProgram(tessary::test::builtPath(VIDEO_LIBRARY_SAVE_LOOP_BINARY));
            saver.setArguments({libraryPath()});
            saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            saver.start();
            QVERIFY(saver.waitForStarted(60000));
            // Its first line comes once the first save is complete.
            QVERIFY(saver.waitForReadyRead(60000));
            QTest::qWait(int(random.bounded(1, 60)));
            signalChild(saver, SIGKILL);
            QVERIFY(saver.waitForFinished(60000));

            const VideoLibrary loaded = store().load();
            QVERIFY2(loaded.clips.size() == 1 || loaded.clips.size() == 2,
                     qPrintable(QString::number(loaded.clips.size())));
            QCOMPARE(loaded.shots.size(), loaded.clips.size());
        }
    }
};

QTEST_MAIN(tst_VideoLibraryFileStore)
#include "tst_VideoLibraryFileStore.moc"
