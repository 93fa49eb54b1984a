/*
 * Checks how a proc tree is turned into a list of running executables and a set of files open for
 * writing without append. The tests start with the parsing of fdinfo text and the test on open
 * flags, then run the whole probe over a fixture tree of folders and links, and finally over the
 * system's own tree with real child processes. Files are compared by device and inode, so the path
 * by which a process opened them does not matter.
 */
#include "CleanupFixture.h"
#include "LocalDataProcessProbe.h"

#include <QtTest>

using namespace tessary;
using namespace cleanup_test;
using namespace Qt::StringLiterals;

namespace probe_test {

// Follows links, so it names the file itself. It throws on failure because QVERIFY returns without
// a value and cannot be used in a function that returns one.
LocalDataFileID fileID(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw std::runtime_error("stat failed");
    return LocalDataFileID{quint64(st.st_dev), quint64(st.st_ino)};
}

void writeText(const Fixture &f, const QString &relative, const QByteArray &text)
{
    f.file(relative, 0);
    QFile file(f.path(relative));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        throw std::runtime_error("write failed");
}

// Takes the target as raw bytes, since a QString cannot carry a byte sequence that is not valid
// UTF-8 through unchanged.
void linkBytes(const QByteArray &destination, const QString &path)
{
    if (::symlink(destination.constData(), QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error("symlink failed");
}

// One process of a fixture proc tree holding `target` as descriptor `fd` with `flags` (octal text).
void descriptor(const Fixture &f, const QString &pid, int fd, const QString &target, const QByteArray &flags)
{
    f.folder(u"proc/"_s + pid + u"/fd"_s);
    f.link(target, u"proc/%1/fd/%2"_s.arg(pid).arg(fd));
    // Only a null array leaves the fdinfo file out; an empty but non-null one would still write a
    // flags line with no number.
    if (!flags.isNull())
        writeText(f, u"proc/%1/fdinfo/%2"_s.arg(pid).arg(fd), "pos:\t0\nflags:\t" + flags + "\nmnt_id:\t29\n");
}

} // namespace probe_test

using namespace probe_test;

class tst_LocalDataProcessProbe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openFlagsOfAnFdinfoText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("flags"); // -1 for none
        // The value is octal: 0100001 is 32769 in decimal. Lines before and after the flags line
        // must not disturb the result.
        QTest::newRow("the kernel's layout")
            << QByteArray("pos:\t0\nflags:\t0100001\nmnt_id:\t29\nino:\t7\n") << qint64(0100001);
        QTest::newRow("first line, no line end") << QByteArray("flags:\t02") << qint64(2);
        QTest::newRow("a space") << QByteArray("flags: 0\n") << qint64(0);
        // Eleven octal digits reaching 4294967295, the most a quint32 can hold. The "too large"
        // row, 40000000000, is exactly one more and must be refused rather than wrap to 0.
        QTest::newRow("largest") << QByteArray("flags:\t37777777777\n") << qint64(0xffffffff);
        QTest::newRow("only a line that starts with it") << QByteArray("xflags:\t1\nflags:\t3\n") << qint64(3);
        QTest::newRow("none") << QByteArray("pos:\t0\nmnt_id:\t29\n") << qint64(-1);
        QTest::newRow("empty text") << QByteArray() << qint64(-1);
        QTest::newRow("no number") << QByteArray("flags:\t\npos:\t0\n") << qint64(-1);
        // The 9 must void the whole number; stopping at it would wrongly yield 010, which is 8.
        QTest::newRow("not octal") << QByteArray("flags:\t0109\n") << qint64(-1);
        QTest::newRow("signed") << QByteArray("flags:\t-1\n") << qint64(-1);
        QTest::newRow("too large") << QByteArray("flags:\t40000000000\n") << qint64(-1);
        QTest::newRow("trailing text") << QByteArray("flags:\t01 x\n") << qint64(-1);
        // The explicit length of 11 keeps the NUL and the line end. Without it the array would
        // stop at the NUL and hold a valid "01".
        QTest::newRow("a NUL") << QByteArray("flags:\t01\0\n", 11) << qint64(-1);
    }

    void openFlagsOfAnFdinfoText()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, flags);
        const std::optional<quint32> parsed = fdinfoOpenFlags(text);
        QCOMPARE(parsed ? qint64(*parsed) : qint64(-1), flags);
    }

    void writingWithoutAppending_data()
    {
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<bool>("expected");
        QTest::newRow("read only") << quint32(O_RDONLY | O_LARGEFILE) << false;
        QTest::newRow("write only") << quint32(O_WRONLY | O_LARGEFILE | O_CLOEXEC) << true;
        QTest::newRow("read and write") << quint32(O_RDWR) << true;
        QTest::newRow("append") << quint32(O_WRONLY | O_APPEND) << false;
        QTest::newRow("read, write, append") << quint32(O_RDWR | O_APPEND) << false;
        // On Linux O_ACCMODE is 3, neither O_WRONLY (1) nor O_RDWR (2), so testing single bits
        // would wrongly accept it; the masked mode has to be compared as a whole.
        QTest::newRow("no access mode") << quint32(O_ACCMODE) << false;
    }

    void writingWithoutAppending()
    {
        QFETCH(quint32, flags);
        QFETCH(bool, expected);
        QCOMPARE(isOpenForWritingWithoutAppend(flags), expected);
    }

    void aProcTreeIsReadForOneUser()
    {
        Fixture f;
        const QString written = f.file(u"files/written.log"_s);
        const QString appended = f.file(u"files/appended.log"_s);
        const QString read = f.file(u"files/read.log"_s);
        const QString both = f.file(u"files/both.log"_s);
        f.folder(u"files/folder"_s);
        f.link(u"/srv/app/Runtimes/environments/bridge/bin/python"_s, u"proc/41/exe"_s);
        // Of process 41's descriptors, only this one qualifies by its flags and target: 4 carries
        // the append bit (02000), 5 is read only, 6 is a folder despite its read-write flags, and
        // 8 points to a file that does not exist.
        descriptor(f, u"41"_s, 3, written, "0100001");
        descriptor(f, u"41"_s, 4, appended, "0102001");
        descriptor(f, u"41"_s, 5, read, "0100000");
        descriptor(f, u"41"_s, 6, f.path(u"files/folder"_s), "0100002");
        descriptor(f, u"41"_s, 7, both, QByteArray()); // its fdinfo is gone
        descriptor(f, u"41"_s, 8, f.path(u"files/gone.log"_s), "0100001");
        f.folder(u"proc/502"_s);
        linkBytes("/srv/caf\xff/bin/server", f.path(u"proc/502/exe"_s));
        // Opened read-write here, so the file is expected in the result however descriptor 7 of
        // process 41 is judged.
        descriptor(f, u"502"_s, 1, both, "02");
        f.folder(u"proc/77/fd"_s); // no executable to read
        // From here on, entries that must not count as processes: a link, the number 0, a name
        // that is not a number, and a plain file.
        f.link(f.path(u"proc/41"_s), u"proc/self"_s);
        f.link(u"/srv/zero"_s, u"proc/0/exe"_s);
        f.link(u"/srv/named"_s, u"proc/abc/exe"_s);
        writeText(f, u"proc/uptime"_s, "1.0 2.0\n");

        // The fixture's files belong to the user running the test, so the effective user ID
        // selects them and that ID plus one selects none.
        const LocalDataProcessProbe probe(f.path(u"proc"_s), quint32(::geteuid()));
        QStringList executables = probe.runningExecutablePaths();
        // Directory order is not fixed, so the paths are sorted before comparing. The invalid byte
        // 0xff in the second one comes back as U+FFFD.
        executables.sort();
        QCOMPARE(executables,
                 (QStringList{u"/srv/app/Runtimes/environments/bridge/bin/python"_s, u"/srv/caf\uFFFD/bin/server"_s}));
        QCOMPARE(probe.openFileIDs(), (QSet<LocalDataFileID>{fileID(written), fileID(both)}));

        const LocalDataProcessProbe someoneElse(f.path(u"proc"_s), quint32(::geteuid()) + 1);
        QVERIFY(someoneElse.runningExecutablePaths().isEmpty());
        QVERIFY(someoneElse.openFileIDs().isEmpty());
        QVERIFY(LocalDataProcessProbe(f.path(u"missing"_s), quint32(::geteuid())).runningExecutablePaths().isEmpty());
    }

    // The system's proc tree, with child processes of this test.
    void theSystemsProcessesAreRead()
    {
        Fixture f;
        const QString written = f.file(u"written.log"_s);
        const QString appended = f.file(u"appended.log"_s);
        const QString program = f.path(u"bin/sleeper"_s);
        // A private copy gives the child an executable path that no other process on the system is
        // using.
        copySleepProgram(program);
        const SleepingChild writer(program, written, O_WRONLY);
        const SleepingChild appender(u"/bin/sleep"_s, appended, O_WRONLY | O_APPEND);

        const LocalDataProcessProbe probe;
        // Proc reports the resolved path of an executable, so the expected path must be canonical
        // too, in case the temporary folder is reached through a link.
        QVERIFY(probe.runningExecutablePaths().contains(QFileInfo(program).canonicalFilePath()));
        const QSet<LocalDataFileID> open = probe.openFileIDs();
        QVERIFY(open.contains(fileID(written)));
        QVERIFY(!open.contains(fileID(appended)));
    }
};

QTEST_GUILESS_MAIN(tst_LocalDataProcessProbe)
#include "tst_LocalDataProcessProbe.moc"
