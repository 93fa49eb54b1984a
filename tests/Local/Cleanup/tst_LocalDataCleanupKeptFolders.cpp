/*
 * Checks that the cleanup leaves a kept model folder alone when a mount or a symbolic link shows
 * it under a second path. The overlap rule is first tested against a mount table written as text,
 * and the table's parser on its own, neither needing privileges. The last test builds real links
 * and bind mounts in a Fixture, then measures and cleans, expecting the target that touches the
 * kept folder to be skipped and its sibling removed. Its bind mounts rely on the private mount
 * namespace set up in initTestCase(), and those rows are skipped where that fails.
 */
#include "CleanupFixture.h"
#include "LocalDataCleanupMeasurement.h"
#include "LocalDataCleanupPaths.h"
#include "LocalDataCleanupRemoval.h"

#include <QtTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>

using namespace tessary;
using namespace cleanup_test;
using namespace Qt::StringLiterals;

namespace {

using Category = LocalDataCleanupCategory;

// Mount tables hold resolved paths, so a temporary root reached through a link has to be resolved
// first. The result is empty for a path that doesn't exist, so the folders must be created before
// this is called.
QString realOf(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// A mount line as "/proc/self/mountinfo" writes it, a space in a path escaped.
QByteArray mountLine(int id, dev_t device, const QString &root, const QString &mountPoint)
{
    // Fields are separated by spaces, so a space inside a path has to be written as an octal
    // escape: "a b" becomes "a\040b".
    const auto escaped = [](const QString &path) { return QFile::encodeName(path).replace(" ", "\\040"); };
    // The fields are id, parent id, major:minor, the folder within the device, then the mount
    // point; the file system's type comes after the lone dash.
    return QByteArray::number(id) + " 1 " + QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device))
           + ' ' + escaped(root) + ' ' + escaped(mountPoint) + " rw,relatime shared:1 - ext4 /dev/x rw\n";
}

// A bind mount made for one test, gone with it.
class BindMount {
public:
    // A failed mount is recorded, not thrown, so the caller has to ask isMounted() before relying
    // on it.
    BindMount(const QString &source, const QString &target)
        : m_target(QFile::encodeName(target))
    {
        m_mounted =
            ::mount(QFile::encodeName(source).constData(), m_target.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount()
    {
        // Unmounting only what was mounted here keeps a failed attempt from detaching something
        // else at that path. The lazy detach works even while the mount is in use.
        if (m_mounted)
            ::umount2(m_target.constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }

private:
    QByteArray m_target;
    bool m_mounted = false;
};

} // namespace

class tst_LocalDataCleanupKeptFolders : public QObject {
    Q_OBJECT

    // Why bind mounts cannot be made here; none when they can.
    std::optional<QString> m_noBindMounts;

private Q_SLOTS:
    // Each step runs only if the one before it succeeded, and the first failure is kept as the
    // skip reason. The namespace must be separated before the mounts are made private, or the
    // change would hit the mounts shared with the rest of the system.
    void initTestCase()
    {
        // Mounts of this process's own, private, so that none leaves it.
        if (::geteuid() != 0)
            m_noBindMounts = u"bind mounts need root"_s;
        else if (::unshare(CLONE_NEWNS) != 0)
            m_noBindMounts = u"no mount namespace of its own: "_s + QString::fromLocal8Bit(::strerror(errno));
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            m_noBindMounts = u"mounts cannot be made private: "_s + QString::fromLocal8Bit(::strerror(errno));
    }

    // A kept folder shown under a second path by a mount is the same folder: the target that
    // holds it, is it or lies in it is skipped, whichever path names it. Read from a mount table
    // written for the test, so it runs without mounting anything.
    void aFolderShownByAMountIsKnownByItsPlace_data()
    {
        QTest::addColumn<QString>("mountedFrom"); // the folder a mount shows
        QTest::addColumn<QString>("mountedAt");   // where it shows it
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("overlaps");
        // Here outside/shown stands for tools/models, which lies in the target tools.
        QTest::newRow("kept under a second path") << u"app/Runtimes/tools/models"_s << u"outside/shown"_s
                                                  << u"outside/shown"_s << u"app/Runtimes/tools"_s << true;
        QTest::newRow("a target shows the kept folder")
            << u"outside/models"_s << u"app/Runtimes/tools"_s << u"outside/models"_s << u"app/Runtimes/tools"_s << true;
        QTest::newRow("kept, mounted inside a target") << u"outside/models"_s << u"app/Runtimes/tools/models"_s
                                                       << u"outside/models"_s << u"app/Runtimes"_s << true;
        // The reverse nesting: tools/cache stands for outside/models/cache, so the target lies
        // inside the kept folder.
        QTest::newRow("a target in a folder that shows it")
            << u"outside/models"_s << u"app/Runtimes/tools"_s << u"outside/models"_s << u"app/Runtimes/tools/cache"_s
            << true;
        QTest::newRow("a folder beside it") << u"outside/models"_s << u"app/Runtimes/tools/models"_s
                                            << u"outside/models"_s << u"app/Runtimes/python"_s << false;
        // The kept folder stands for tools/models, and tools/models2 merely begins with the same
        // letters. A path comparison that ignores the slash would wrongly report an overlap.
        QTest::newRow("a name sharing its start") << u"app/Runtimes/tools/models"_s << u"outside/shown"_s
                                                  << u"outside/shown"_s << u"app/Runtimes/tools/models2"_s << false;
    }

    void aFolderShownByAMountIsKnownByItsPlace()
    {
        QFETCH(QString, mountedFrom);
        QFETCH(QString, mountedAt);
        QFETCH(QString, kept);
        QFETCH(QString, target);
        QFETCH(bool, overlaps);
        Fixture f;
        for (const QString &folder :
             {u"app/Runtimes/tools/models"_s, u"app/Runtimes/tools/cache"_s, u"app/Runtimes/tools/models2"_s,
              u"app/Runtimes/python"_s, u"outside/shown"_s, u"outside/models"_s})
            f.folder(folder);
        // The table has to carry the device number the fixture really has, so that its entries
        // match the folders on disk.
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(f.path(u"app"_s)).constData(), &st) == 0);
        // The first line maps the root onto itself, so a path outside the second mount keeps its
        // own place. That also lets the real path of the shown folder serve as its path within the
        // device.
        const QByteArray table = mountLine(1, st.st_dev, u"/"_s, u"/"_s)
                                 + mountLine(2, st.st_dev, realOf(f.path(mountedFrom)), realOf(f.path(mountedAt)));
        const LocalDataKeptModelFolders folders({f.url(kept)}, LocalDataMounts::parsed(table));
        QCOMPARE(folders.overlaps(f.url(target)), overlaps);
        // By their paths and inodes alone, none of them is kept: the mount is what tells.
        QVERIFY(!LocalDataKeptModelFolders({f.url(kept)}, LocalDataMounts()).overlaps(f.url(target)));
    }

    // The mount table's own forms: escaped names, mounts stacked on one point, lines that do not read.
    void theMountTable()
    {
        const LocalDataMounts mounts =
            LocalDataMounts::parsed("1 0 8:1 / / rw - ext4 /dev/a rw\n"
                                    "2 1 8:2 /srv/data\\040set /mnt/data\\040set rw - ext4 /dev/b rw\n"
                                    "3 1 8:3 /other /mnt/data\\040set rw - ext4 /dev/c rw\n"
                                    "4 1 8:4 relative /mnt/bad rw - ext4 /dev/d rw\n"
                                    "not a mount line\n");
        // Two mounts are stacked on this point and the later one hides the earlier, so the place
        // is on 8:3. The mount point is cut off and the rest put behind "/other", giving
        // "/other/x".
        QCOMPARE(mounts.placeOf("/mnt/data set/x"), (LocalDataFolderPlace{makedev(8, 3), "/other/x"}));
        // The mount point must end at a slash or at the path's end, so "setx" falls back to the
        // root mount.
        QCOMPARE(mounts.placeOf("/mnt/data setx"), (LocalDataFolderPlace{makedev(8, 1), "/mnt/data setx"}));
        // The line with a relative root is dropped, which leaves this path to the root mount as
        // well.
        QCOMPARE(mounts.placeOf("/mnt/bad"), (LocalDataFolderPlace{makedev(8, 1), "/mnt/bad"}));
        // Both stacked mounts count here, the hidden one included.
        QCOMPARE(mounts.placesMountedInside("/mnt").size(), 2);
        // Without any mount, not even a root, a path has no place.
        QVERIFY(!LocalDataMounts().placeOf("/x"));
    }

    // A kept folder named through a link, by a path that resolves into a target: the same
    // folder by device and inode, skipped and left whole.
    void aKeptFolderUnderAnotherPathStays_data()
    {
        // The layout's text picks the branch in the test below, and a text that matches none of
        // the first three ends in the last branch. Renaming a layout means changing both.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("weights"); // what must stay
        QTest::newRow("a link to it") << u"link"_s << u"outside/linked"_s << u"app/Runtimes/tools/models/weights.bin"_s;
        QTest::newRow("a bind mount of it")
            << u"kept shows the target's folder"_s << u"outside/shown"_s << u"app/Runtimes/tools/models/weights.bin"_s;
        QTest::newRow("a target that is a bind mount of it")
            << u"target shows the kept folder"_s << u"outside/models"_s << u"outside/models/weights.bin"_s;
        QTest::newRow("mounted inside a target")
            << u"kept mounted inside the target"_s << u"outside/models"_s << u"outside/models/weights.bin"_s;
    }

    void aKeptFolderUnderAnotherPathStays()
    {
        QFETCH(QString, layout);
        QFETCH(QString, kept);
        QFETCH(QString, weights);
        // The link row needs no privileges, so it runs even where bind mounts can't be made.
        if (layout != u"link" && m_noBindMounts)
            QSKIP(qPrintable(*m_noBindMounts));
        Fixture f;
        // This sibling has nothing to do with the kept folder. Its removal at the end proves that
        // the cleanup ran and didn't just skip everything.
        f.file(u"app/Runtimes/python/bin/python3"_s);
        // Declared after the fixture so that it is destroyed first: the mount is gone before the
        // temporary tree is deleted, and that deletion can't reach through it into the source.
        std::optional<BindMount> mount;
        if (layout == u"link") {
            f.file(u"app/Runtimes/tools/models/weights.bin"_s);
            f.link(f.path(u"app/Runtimes/tools/models"_s), u"outside/linked"_s);
        } else if (layout == u"kept shows the target's folder") {
            f.file(u"app/Runtimes/tools/models/weights.bin"_s);
            f.folder(u"outside/shown"_s);
            mount.emplace(f.path(u"app/Runtimes/tools/models"_s), f.path(u"outside/shown"_s));
        } else if (layout == u"target shows the kept folder") {
            f.file(u"outside/models/weights.bin"_s);
            f.folder(u"app/Runtimes/tools"_s);
            // The target itself is the mount point here, so it and the kept folder are one folder
            // under two paths.
            mount.emplace(f.path(u"outside/models"_s), f.path(u"app/Runtimes/tools"_s));
        } else {
            f.file(u"outside/models/weights.bin"_s);
            f.folder(u"app/Runtimes/tools/models"_s);
            mount.emplace(f.path(u"outside/models"_s), f.path(u"app/Runtimes/tools/models"_s));
        }
        // A mount that failed would leave two unrelated folders and a test of nothing, so it
        // counts as a failure. The link layout has no mount to check.
        QVERIFY(!mount || mount->isMounted());

        const QList<QUrl> keptFolders{f.url(kept)};
        const LocalDataCleanupMeasurement measured = measureLocalData(f.locations(), keptFolders);
        // The whole target is reported, not just the models folder within it, and the cleanup must
        // come to the same answer below.
        QCOMPARE(measured.keptForModelFolders, QList<QUrl>{f.url(u"app/Runtimes/tools"_s)});
        // The bin sits under the fixture's root because the recording Trash moves by renaming,
        // which can't cross file systems.
        RecordingTrash trash(f.path(u"Trash"_s));
        const LocalDataCleanupResult result =
            performLocalDataCleanup(LocalDataCleanupSelection{categories({Category::managedRuntimes})}, f.locations(),
                                    keptFolders, trash.trash(), QuietProbes().probes());
        // Skipping a kept folder is reported separately and isn't a failure.
        QVERIFY(result.failures.isEmpty());
        QCOMPARE(result.skippedModelFolders, QList<QUrl>{f.url(u"app/Runtimes/tools"_s)});
        // The weights are looked up at their real place and not through the link or mount, so this
        // shows that the content itself survived.
        QVERIFY(f.exists(weights));
        QVERIFY(!f.exists(u"app/Runtimes/python"_s));
    }
};

QTEST_GUILESS_MAIN(tst_LocalDataCleanupKeptFolders)
#include "tst_LocalDataCleanupKeptFolders.moc"
