/*
 * Checks that application data is written so that only its owner can read it, and that a failed
 * write never costs the old file. Each test works in a fresh temporary folder, calls PrivateFiles,
 * then looks at the result through plain system calls and QFile, independent of the code under
 * test. Failures are provoked for real, with a full device, a file size limit or a producer that
 * throws, and must arrive with the right error code and message. Umask and file size limit belong
 * to the whole process, so scoped objects confine them to the calls that need them.
 */
#include "FileSizeLimit.h"
#include "FileSystemError.h"
#include "PrivateFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <stdexcept>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Does not follow links, so a link reports its own mode and not that of its target. The mask 07777
// keeps the sticky bit along with the permissions, as the 01777 check needs. A failed lstat()
// gives mode_t(-1), which no masked mode can equal, so a missing path fails the comparison.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// The mode is set by chmod() after writing, because the mode of a newly created file is cut down
// by the umask. A failed check in here returns from this helper only; the calling test carries on,
// though it is marked as failed.
void writePlainFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray contentsOf(const QString &path)
{
    // The marker keeps a file that cannot be opened apart from an empty one.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Sets the process's umask for one scope.
class UmaskScope {
public:
    // umask() sets the new mask and returns the previous one, so one call both applies and saves.
    explicit UmaskScope(mode_t mask)
        : m_saved(::umask(mask))
    {}
    // Runs when an exception leaves the scope too, so a throwing PrivateFiles call cannot pass a
    // strange mask on to later tests.
    ~UmaskScope() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

} // namespace

class tst_PrivateFiles : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

private Q_SLOTS:
    void init()
    {
        // Qt calls init() before every test function and every data row. Replacing the pointer
        // deletes the previous folder with its contents, so no row sees files of another.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void dataFolderIsTessaryInTheUsersDataFolder()
    {
        // Relies on XDG_DATA_HOME being set for the test run; with it unset the expected path
        // would shrink to "/Tessary".
        QCOMPARE(PrivateFiles::appDataFolder(), qEnvironmentVariable("XDG_DATA_HOME") + u"/Tessary"_s);
    }

    void umasks_data()
    {
        QTest::addColumn<int>("umask");
        QTest::newRow("usual 022") << 0022;
        QTest::newRow("none") << 0000;
        // This mask takes away the owner's write bit: a folder asked for as 0700 would come out as
        // 0500, and nothing could be created inside it. A file asked for as 0600 would come out as
        // 0400.
        QTest::newRow("owner read only 277") << 0277;
    }

    // New folders and files are exactly private whatever the umask: a permissive one must not
    // open them to others, a strict one must not lock the user out.
    void foldersAndFilesArePrivateWhateverTheUmask_data() { umasks_data(); }
    void foldersAndFilesArePrivateWhateverTheUmask()
    {
        QFETCH(int, umask);
        const mode_t parentMode = modeOf(m_dir->path());
        {
            // The mask is back to normal at the end of this block, before the modes are inspected.
            const UmaskScope scope(mode_t(umask & 0777));
            PrivateFiles::makeFolder(path(u"data/Tessary/Chat"_s));
            PrivateFiles::writeAtomically(path(u"data/Tessary/Chat/new.json"_s), {"[", "1", "]"});
        }
        // Every level created on the way down must be private, not just the last one.
        for (const QString &folder : {u"data"_s, u"data/Tessary"_s, u"data/Tessary/Chat"_s})
            QCOMPARE(modeOf(path(folder)), mode_t(0700));
        QCOMPARE(modeOf(path(u"data/Tessary/Chat/new.json"_s)), mode_t(0600));
        QCOMPARE(contentsOf(path(u"data/Tessary/Chat/new.json"_s)), QByteArray("[1]"));
        // A folder above the ones made is not ours to change.
        QCOMPARE(modeOf(m_dir->path()), parentMode);
    }

    // What an older version made is made private; a folder behind a link is left as it is.
    void existingFoldersAndFilesBecomePrivate()
    {
        QVERIFY(QDir().mkpath(path(u"open/inner"_s)));
        // mkpath() creates folders subject to the umask, so the starting modes are set explicitly
        // to make them certain.
        QCOMPARE(::chmod(QFile::encodeName(path(u"open"_s)).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(path(u"open/inner"_s)).constData(), 0775), 0);
        writePlainFile(path(u"open/old.json"_s), "old", 0644);
        QVERIFY(QDir().mkpath(path(u"elsewhere"_s)));
        QCOMPARE(::chmod(QFile::encodeName(path(u"elsewhere"_s)).constData(), 0755), 0);
        // The first argument is the target, the second the name of the link.
        QVERIFY(QFile::link(path(u"elsewhere"_s), path(u"linked"_s)));
        // Shared like /tmp, which root owns: writing a file straight into it must not close it.
        QVERIFY(QDir().mkpath(path(u"shared"_s)));
        QCOMPARE(::chmod(QFile::encodeName(path(u"shared"_s)).constData(), 01777), 0);

        PrivateFiles::makeFolder(path(u"open"_s));
        // The folder belongs to the user running the test, so a check of ownership alone would not
        // spare it.
        PrivateFiles::restrictFolder(path(u"shared"_s));
        PrivateFiles::restrictFolder(path(u"open/inner"_s));
        PrivateFiles::makeFolder(path(u"linked"_s));
        PrivateFiles::restrictFolder(path(u"linked"_s));
        // A missing folder must neither raise an error nor be created; the check for its absence
        // comes further down.
        PrivateFiles::restrictFolder(path(u"missing"_s));
        // Read access is enough, since changing a file's mode depends on owning it and not on how
        // it was opened.
        const int fd = ::open(QFile::encodeName(path(u"open/old.json"_s)).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        PrivateFiles::restrictFile(fd);
        ::close(fd);

        QCOMPARE(modeOf(path(u"open"_s)), mode_t(0700));
        QCOMPARE(modeOf(path(u"open/inner"_s)), mode_t(0700));
        QCOMPARE(modeOf(path(u"open/old.json"_s)), mode_t(0600));
        // Looks at the target itself, which both makeFolder() and restrictFolder() were given
        // through the link.
        QCOMPARE(modeOf(path(u"elsewhere"_s)), mode_t(0755));
        QCOMPARE(modeOf(path(u"shared"_s)), mode_t(01777));
        QVERIFY(!QFileInfo::exists(path(u"missing"_s)));

        // Writing over an older file leaves a private one.
        PrivateFiles::writeAtomically(path(u"open/old.json"_s), {"new"});
        QCOMPARE(modeOf(path(u"open/old.json"_s)), mode_t(0600));
        QCOMPARE(contentsOf(path(u"open/old.json"_s)), QByteArray("new"));
    }

    void aFileInPlaceOfAFolderIsRefused()
    {
        writePlainFile(path(u"blocker"_s), "x", 0600);
        // Covers a file at the very place of the folder and a file where a parent should be. A
        // bare mkdir() reports EEXIST for the first and ENOTDIR for the second; callers must see
        // ENOTDIR for both. The message carries the last path component only, so "blocker/below"
        // is named as "below".
        for (const QString &folder : {u"blocker"_s, u"blocker/below"_s}) {
            try {
                PrivateFiles::makeFolder(path(folder));
                QFAIL("a file was taken for a folder");
            } catch (const FileSystemError &error) {
                QCOMPARE(error.code(), ENOTDIR);
                QCOMPARE(error.message(),
                         u"Could not create the folder \"%1\": Not a directory."_s.arg(folder.section(u'/', -1)));
            }
        }
    }

    // The system's reason reaches the message: a full disk reads as one.
    void aFullDiskReadsAsAFullDisk()
    {
        // This Linux device opens normally and fails every write with ENOSPC, which gives a full
        // disk without filling one.
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            QSKIP("/dev/full is not available");
        try {
            // The bytes go to fd; the path serves only to name the file in the message. The test
            // closes fd on both ways out.
            PrivateFiles::writeAll(fd, QByteArray(64 * 1024, 'x'), path(u"Chat/conversations.json"_s));
            ::close(fd);
            QFAIL("the write did not fail");
        } catch (const FileSystemError &error) {
            ::close(fd);
            QCOMPARE(error.code(), ENOSPC);
            QCOMPARE(error.message(), u"Could not write \"conversations.json\": No space left on device."_s);
        }
    }

    // A caller that lost errno still reports a failure, never "Success".
    void aLostErrnoStillReadsAsAFailure()
    {
        const FileSystemError error = FileSystemError::fromErrno(u"write"_s, path(u"a/b.json"_s), 0);
        QCOMPARE(error.code(), EIO);
        QCOMPARE(error.message(), u"Could not write \"b.json\": Input/output error."_s);
    }

    // A write that fails half-way (a short write first, then the error) keeps the old file
    // and leaves nothing else in the folder.
    void aFailedWriteKeepsTheOldFileAndNoTemporaryFile()
    {
        QVERIFY(QDir().mkpath(path(u"Chat"_s)));
        PrivateFiles::writeAtomically(path(u"Chat/conversations.json"_s), {"old"});
        try {
            // Of the 64 KiB only the first 16 KiB fit, so the failure comes after some bytes are
            // already written. The limit ends with the try block, before the handler and the
            // checks below run.
            const FileSizeLimit limit(16 * 1024);
            PrivateFiles::writeAtomically(path(u"Chat/conversations.json"_s), {QByteArray(64 * 1024, 'n')});
            QFAIL("the write did not fail");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.code(), EFBIG);
            QCOMPARE(error.message(), u"Could not write \"conversations.json\": File too large."_s);
        }
        QCOMPARE(contentsOf(path(u"Chat/conversations.json"_s)), QByteArray("old"));
        // Hidden entries are listed as well, so a leftover whose name starts with a dot would also
        // be noticed.
        QCOMPARE(QDir(path(u"Chat"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"conversations.json"_s});
    }

    // Bytes handed over as they are made: the file holds them all once the producer returns, and
    // a producer that gives up part way leaves the old file and no temporary one.
    void aProducedFileIsWholeOrNotThere()
    {
        QVERIFY(QDir().mkpath(path(u"Chat"_s)));
        const QString file = path(u"Chat/conversations.json"_s);
        PrivateFiles::writeAtomically(file, {"old"});
        // The producer's own exception must come through with its type unchanged, not turned into
        // a FileSystemError. It is thrown after 64 KiB have been handed over, so there is
        // unfinished output to clear away.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 PrivateFiles::writeAtomically(file, [](const PrivateFiles::ChunkWriter &write) {
                                     write(QByteArray(64 * 1024, 'n'));
                                     throw std::runtime_error("the record could not be encoded");
                                 }));
        QCOMPARE(contentsOf(file), QByteArray("old"));
        QCOMPARE(QDir(path(u"Chat"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"conversations.json"_s});

        // Forty chunks of 64 KiB make 2,621,440 bytes. Neighbouring chunks differ in their letter,
        // and the last one has index 39, where 39 % 26 = 13 gives 'n', so both a lost tail and a
        // short file are caught.
        PrivateFiles::writeAtomically(file, [](const PrivateFiles::ChunkWriter &write) {
            for (int i = 0; i < 40; ++i)
                write(QByteArray(64 * 1024, char('a' + i % 26)));
        });
        const QByteArray written = contentsOf(file);
        QCOMPARE(written.size(), 40 * 64 * 1024);
        QCOMPARE(written.back(), char('a' + 39 % 26));
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void temporaryNames_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("temporary");
        // The rule is the exact file name, a dot, then exactly six letters or digits. Each row
        // below breaks one part of it.
        QTest::newRow("six letters and digits") << QByteArray("conversations.json.k3Zq9T") << true;
        QTest::newRow("the file itself") << QByteArray("conversations.json") << false;
        QTest::newRow("five") << QByteArray("conversations.json.k3Zq9") << false;
        QTest::newRow("seven") << QByteArray("conversations.json.k3Zq9Tx") << false;
        QTest::newRow("not a letter") << QByteArray("conversations.json.k3Z-9T") << false;
        // The length is right, but an X stands where the dot must be.
        QTest::newRow("no dot") << QByteArray("conversations.jsonXk3Zq9T") << false;
        QTest::newRow("another file") << QByteArray("notes.json.k3Zq9T") << false;
        QTest::newRow("a prefix of the name") << QByteArray("conversations.js.k3Zq9T") << false;
    }

    void temporaryNames()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, temporary);
        QCOMPARE(PrivateFiles::isTemporaryFileFor(entry, "conversations.json"), temporary);
    }
};

QTEST_GUILESS_MAIN(tst_PrivateFiles)
#include "tst_PrivateFiles.moc"
