#include "DesktopTrash.h"
#include "FileDescriptor.h"
#include "FileNameBytes.h"
#include "FileSystemError.h"
#include "LocalDataTrash.h"
#include "LocalDataTrashError.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// A scratch home: a data folder whose Trash the test reads, never the user's.
struct Home {
    QTemporaryDir dir;
    QString trash() const { return dir.filePath(u"data/Trash"_s); }

    QByteArray bytes(const QString &relative) const { return QFile::encodeName(dir.filePath(relative)); }

    void file(const QByteArray &relative, const QByteArray &content = "x") const
    {
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + relative;
        QDir().mkpath(QFileInfo(QFile::decodeName(path)).path());
        const FileDescriptor fd(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        QVERIFY(fd.isOpen());
        QCOMPARE(::write(fd.get(), content.constData(), size_t(content.size())), ssize_t(content.size()));
    }

    bool exists(const QByteArray &relative) const
    {
        struct stat st {};
        return ::lstat((QFile::encodeName(dir.path()) + '/' + relative).constData(), &st) == 0;
    }

    // By the name's bytes, which need not be text.
    QByteArray read(const QByteArray &relative) const
    {
        const FileDescriptor fd(::open((QFile::encodeName(dir.path()) + '/' + relative).constData(), O_RDONLY));
        QByteArray content(4096, '\0');
        const ssize_t n = fd.isOpen() ? ::read(fd.get(), content.data(), size_t(content.size())) : -1;
        return n > 0 ? content.left(n) : QByteArray();
    }

    // Moves the entry `name` of the folder `folder` to the Trash.
    void trashEntry(const QString &folder, const QByteArray &name) const
    {
        const FileDescriptor parent(::open(bytes(folder).constData(), O_RDONLY | O_DIRECTORY));
        QVERIFY(parent.isOpen());
        DesktopTrash(trash()).moveToTrash({parent.get(), name, dir.filePath(folder) + u'/' + decodedFileName(name)});
    }
};

// The info file's two keys.
QMap<QString, QByteArray> infoOf(const QByteArray &content)
{
    QMap<QString, QByteArray> keys;
    const QList<QByteArray> lines = content.split('\n');
    if (lines.value(0) != "[Trash Info]")
        return keys;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            keys.insert(QString::fromLatin1(line.left(equals)), line.mid(equals + 1));
    }
    return keys;
}

} // namespace

class tst_DesktopTrash : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theInfoFile()
    {
        const QDateTime when(QDate(2024, 3, 9), QTime(7, 5, 2));
        QCOMPARE(DesktopTrash::infoFileContent("/home/ana/My Files/caf\xE9+100%.png", when),
                 QByteArray("[Trash Info]\nPath=/home/ana/My%20Files/caf%E9%2B100%25.png\n"
                            "DeletionDate=2024-03-09T07:05:02\n"));
    }

    // A folder goes to "files" under its own name, its info file beside in "info", both in
    // trash folders only this user may enter; a second of the same name gets a name of its own.
    void aFolderAndItsNamesake()
    {
        Home home;
        home.file("data/app/Images/Gallery/gallery.json", "first");
        home.trashEntry(u"data/app/Images"_s, "Gallery");
        home.file("data/app/Images/Gallery/gallery.json", "second");
        home.trashEntry(u"data/app/Images"_s, "Gallery");

        QVERIFY(!home.exists("data/app/Images/Gallery"));
        QCOMPARE(home.read("data/Trash/files/Gallery/gallery.json"), QByteArray("first"));
        QCOMPARE(home.read("data/Trash/files/Gallery.2/gallery.json"), QByteArray("second"));
        const QByteArray original = home.bytes(u"data/app/Images/Gallery"_s).toPercentEncoding("/");
        for (const QByteArray &name : {QByteArray("Gallery"), QByteArray("Gallery.2")}) {
            const QMap<QString, QByteArray> info = infoOf(home.read("data/Trash/info/" + name + ".trashinfo"));
            QCOMPARE(info.value(u"Path"_s), original);
            QVERIFY(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"_s)
                        .match(QString::fromLatin1(info.value(u"DeletionDate"_s)))
                        .hasMatch());
        }
        for (const QString &folder : {u"data/Trash"_s, u"data/Trash/files"_s, u"data/Trash/info"_s}) {
            struct stat st {};
            QVERIFY(::lstat(home.bytes(folder).constData(), &st) == 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
    }

    // A name that is not UTF-8 keeps its bytes in "files" and is recorded byte for byte.
    void aNameThatIsNotText()
    {
        Home home;
        home.file("data/app/Outputs/caf\xE9.png", "render");
        home.trashEntry(u"data/app/Outputs"_s, "caf\xE9.png");
        QCOMPARE(home.read("data/Trash/files/caf\xE9.png"), QByteArray("render"));
        const QMap<QString, QByteArray> info = infoOf(home.read("data/Trash/info/caf\xE9.png.trashinfo"));
        QVERIFY2(info.value(u"Path"_s).endsWith("/data/app/Outputs/caf%E9.png"), info.value(u"Path"_s).constData());
    }

    // The entry is what goes: a link as the link, its destination where it is.
    void aLinkGoesAsTheLink()
    {
        Home home;
        home.file("outside/keep.txt", "kept");
        QDir().mkpath(home.dir.filePath(u"data/app"_s));
        QVERIFY(::symlink(home.bytes(u"outside"_s).constData(), home.bytes(u"data/app/linked"_s).constData()) == 0);
        home.trashEntry(u"data/app"_s, "linked");
        QCOMPARE(home.read("outside/keep.txt"), QByteArray("kept"));
        struct stat st {};
        QVERIFY(::lstat(home.bytes(u"data/Trash/files/linked"_s).constData(), &st) == 0 && S_ISLNK(st.st_mode));
    }

    // An item that cannot move leaves no info file behind, and the item stays.
    void aFailedMoveLeavesNothing()
    {
        Home home;
        home.file("data/app/Chat/manifest.json");
        const FileDescriptor parent(::open(home.bytes(u"data/app"_s).constData(), O_RDONLY | O_DIRECTORY));
        QVERIFY_THROWS_EXCEPTION(FileSystemError,
                                 DesktopTrash(home.trash()).moveToTrash({parent.get(), "missing", u"missing"_s}));
        home.trashEntry(u"data/app"_s, "Chat");
        QCOMPARE(QDir(home.trash() + u"/info"_s).entryList(QDir::Files), QStringList{u"Chat.trashinfo"_s});
    }

    // The stores' step: a store's folder through the desktop's Trash; its link refused.
    void aStoreFolder()
    {
        Home home;
        home.file("data/app/Stories/story.json");
        home.file("outside/Stories/other.json");
        QVERIFY(::symlink(home.bytes(u"outside/Stories"_s).constData(), home.bytes(u"data/app/Linked"_s).constData())
                == 0);
        const LocalDataTrash trash = LocalDataTrash::desktop(home.trash());
        trash.moveFolderToTrash(home.dir.filePath(u"data/app/Stories"_s));
        QVERIFY(home.exists("data/Trash/files/Stories/story.json"));
        QVERIFY_THROWS_EXCEPTION(LocalDataTrashError, trash.moveFolderToTrash(home.dir.filePath(u"data/app/Linked"_s)));
        QVERIFY(home.exists("outside/Stories/other.json"));
        trash.moveFolderToTrash(home.dir.filePath(u"data/app/Stories"_s)); // gone already: fine
    }

    // A store's folder inside the trusted root is reached from the root down: a folder on the
    // way that is a link (to an outside folder of the same name) or not a folder sends nothing
    // to the Trash; the root itself may be reached through a link, and an item outside it is
    // reached from the folder above it.
    void aStoreFolderBelowTheTrustedRoot_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QByteArray>("trashed");
        QTest::newRow("a store folder") << u""_s << u"data/app/Images/Gallery"_s << u"moved"_s
                                        << QByteArray("data/Trash/files/Gallery/own.png");
        QTest::newRow("a folder on the way is a link")
            << u"Images"_s << u"data/app/Images/Gallery"_s << u"symbolicLink"_s << QByteArray();
        QTest::newRow("the store folder is a link")
            << u"Gallery"_s << u"data/app/Images/Gallery"_s << u"symbolicLink"_s << QByteArray();
        QTest::newRow("a file on the way")
            << u"file"_s << u"data/app/Plain/Gallery"_s << u"unreachable"_s << QByteArray();
        QTest::newRow("gone") << u""_s << u"data/app/Images/Gone"_s << u"nothing"_s << QByteArray();
        QTest::newRow("a folder on the way gone")
            << u""_s << u"data/app/Gone/Gallery"_s << u"nothing"_s << QByteArray();
        QTest::newRow("the root through a link") << u""_s << u"data/linked-app/Images/Gallery"_s << u"moved"_s
                                                 << QByteArray("data/Trash/files/Gallery/own.png");
        QTest::newRow("outside the root")
            << u""_s << u"outside/Images/Gallery"_s << u"moved"_s << QByteArray("data/Trash/files/Gallery/other.png");
    }

    void aStoreFolderBelowTheTrustedRoot()
    {
        QFETCH(QString, layout);
        QFETCH(QString, folder);
        QFETCH(QString, outcome);
        QFETCH(QByteArray, trashed);
        Home home;
        home.file("data/app/Images/Gallery/own.png");
        home.file("data/app/Plain");
        home.file("outside/Images/Gallery/other.png");
        const auto link = [&](const QString &to, const QString &at) {
            QVERIFY(::symlink(home.bytes(to).constData(), home.bytes(at).constData()) == 0);
        };
        link(u"data/app"_s, u"data/linked-app"_s);
        if (layout == u"Images") {
            QVERIFY(QDir(home.dir.filePath(u"data/app/Images"_s)).removeRecursively());
            link(u"outside/Images"_s, u"data/app/Images"_s);
        } else if (layout == u"Gallery") {
            QVERIFY(QDir(home.dir.filePath(u"data/app/Images/Gallery"_s)).removeRecursively());
            link(u"outside/Images/Gallery"_s, u"data/app/Images/Gallery"_s);
        }
        const LocalDataTrash trash =
            LocalDataTrash::desktop(home.trash()).trusting(home.dir.filePath(u"data/linked-app"_s));
        // The root as named and as its link resolves are the same folder.
        const LocalDataTrash resolved = trash.trusting(home.dir.filePath(u"data/app"_s));
        const LocalDataTrash &used = folder.startsWith(u"data/linked-app") ? trash : resolved;
        QString happened = u"nothing"_s;
        try {
            used.moveFolderToTrash(home.dir.filePath(folder));
            if (QDir(home.trash() + u"/files"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() == 1)
                happened = u"moved"_s;
        } catch (const LocalDataTrashError &error) {
            happened =
                error.errorCase() == LocalDataTrashError::Case::symbolicLink ? u"symbolicLink"_s : u"unreachable"_s;
        }
        QCOMPARE(happened, outcome);
        if (!trashed.isEmpty())
            QVERIFY(home.exists(trashed));
        if (!folder.startsWith(u"outside"))
            QVERIFY(home.exists("outside/Images/Gallery/other.png"));
    }
};

QTEST_GUILESS_MAIN(tst_DesktopTrash)
#include "tst_DesktopTrash.moc"
