/*
 * Runs the file store against a real folder in a temporary directory and checks both the errors it
 * throws and the bytes it leaves on disk. Tests write library.json directly or through a store,
 * load or save, and then look at the library, at the Recovery folder beside it, or at what a newly
 * built store reads back. Several keep one store object across a failed load and a later save,
 * because a file that could not be read or moved must block that save. init() empties the folder
 * between tests, since the temporary directory itself is shared by them all.
 */
#include "FileSystemError.h"
#include "PromptLibraryFileStore.h"
#include "PromptLibraryStorageError.h"
#include "PromptLibraryTestSupport.h"
#include "WithoutAccessOverride.h"
#include "TestPaths.h"
#include "ProcessState.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using Case = PromptLibraryStorageError::Case;

// Lets the enum be a column in the data tables and be read with QFETCH. It has to stand at global
// scope, outside any namespace.
Q_DECLARE_METATYPE(tessary::PromptLibraryStorageError::Case)

namespace {

// A prompt object in its stored form, with one key replaced or left out.
QByteArray promptObject(const QByteArray &replacedKey = {}, const QByteArray &replacement = {})
{
    // Values are raw JSON, so strings carry their own quotes. The list, unlike a hash, keeps the
    // keys in this order.
    const QList<std::pair<QByteArray, QByteArray>> fields{{"id", "\"7C9E6679-7425-40DE-944B-E07FC1F90AE7\""},
                                                          {"category", "\"chat\""},
                                                          {"name", "\"Summary\""},
                                                          {"text", "\"Summarise this.\""},
                                                          {"useCount", "3"},
                                                          {"createdAt", "700000000.5"},
                                                          {"updatedAt", "700000001.25"}};
    QByteArrayList parts;
    // With no arguments no key matches the empty name and all fields are kept.
    // promptObject("useCount") drops that key, and promptObject("useCount", "\"3\"") keeps it with
    // a string in place of the number.
    for (const auto &[key, value] : fields) {
        if (key != replacedKey)
            parts << '"' + key + "\":" + value;
        else if (!replacement.isEmpty())
            parts << '"' + key + "\":" + replacement;
    }
    return '{' + parts.join(',') + '}';
}

// Runs the work and returns the case of the error it throws. An exception of another type passes
// through to the caller, and if nothing is thrown qFatal ends the whole program, since there is no
// case to return.
PromptLibraryStorageError::Case errorCaseOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const PromptLibraryStorageError &error) {
        return error.errorCase();
    }
    qFatal("no PromptLibraryStorageError was thrown");
}

// Uses lstat, which looks at the link itself; stat would follow it and report on the target. A
// path that does not exist gives false.
bool isLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// The prompt library's file: reading what is there, moving an unreadable file aside without
// ever writing over the only copy, the limits on names, texts and size, atomic saves.
class tst_PromptLibraryFileStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Paths handed to the trash, in order, so a test can check both which folder went and that it
    // went once.
    QList<QString> m_trashed;

    // A folder inside the temporary directory and not the directory itself, so a test can start
    // with it missing or put a plain file in its place.
    QString root() const { return m_dir.filePath(u"Prompt Library"_s); }
    QString library() const { return root() + u"/library.json"_s; }
    QString recovery() const { return root() + u"/Recovery"_s; }
    // Builds a new store on each call, so store().load() after a save shows what is on disk and
    // not what an object remembers. The trash records the path and really deletes the folder, as
    // later loads expect it gone.
    PromptLibraryFileStore store(qint64 maximumBytes = PromptLibraryFileStore::defaultMaximumBytes)
    {
        return PromptLibraryFileStore(root(), LocalDataTrash{[this](const QString &path) {
                                          m_trashed << path;
                                          QDir(path).removeRecursively();
                                      }},
                                      maximumBytes);
    }
    QStringList recoveryCopies() const
    {
        // Includes system entries so that a link with a missing target is listed as well. A
        // Recovery folder that does not exist gives an empty list.
        return QDir(recovery()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }
    void writeLibrary(const QByteArray &bytes)
    {
        QDir().mkpath(root());
        // A failure here leaves only this helper; the calling test is marked as failed but carries
        // on.
        QVERIFY(writeBytes(library(), bytes));
    }

private Q_SLOTS:
    void init()
    {
        // One test puts a regular file where the folder belongs. This removes such a file, and the
        // next line removes a folder. Files placed beside root() stay until the temporary
        // directory is deleted.
        QFile::remove(root());
        QDir(root()).removeRecursively();
        m_trashed.clear();
    }

    void aMissingFolderLoadsEmptyAndTheFirstSaveCreatesIt()
    {
        PromptLibraryFileStore files = store();
        QCOMPARE(files.load(), PromptLibraryDocument{});
        // Loading from nothing must not create the folder; only a save may.
        QVERIFY(!QFileInfo::exists(root()));

        PromptLibraryDocument document;
        document.prompts << savedPrompt(u"Summary"_s, u"Summarise / shorten."_s);
        document.imagePresets << imagePreset(u"Dusk"_s);
        files.save(document);
        QCOMPARE(store().load(), document);
        // Other users of the machine must not be able to read the folder.
        QCOMPARE(QFileInfo(root()).permissions() & QFileDevice::ReadOther, QFileDevice::Permissions{});
    }

    void theStoredFormIsCompactWithTheKeysInOrder()
    {
        PromptLibraryDocument document;
        document.prompts << savedPrompt(u"A"_s, u"B"_s);
        document.imagePresets << imagePreset(u"P"_s);
        // Both optional fields are cleared so that the checks below can tell an omitted key from
        // one written as null.
        document.imagePresets.last().modelID.reset();
        document.imagePresets.last().quality.reset();
        store().save(document);
        const QByteArray bytes = fileBytes(library());
        // Compares raw bytes, since a JSON parser would accept the keys in any order and hide a
        // change of layout.
        QVERIFY(bytes.startsWith("{\"prompts\":[{\"id\":\""));
        QVERIFY(bytes.contains("}],\"imagePresets\":[{\"id\":\""));
        QVERIFY(!bytes.contains('\n'));
        // Absent optionals are left out, and read back absent.
        QVERIFY(!bytes.contains("modelID"));
        QVERIFY(!bytes.contains("quality"));
        QCOMPARE(store().load(), document);
    }

    void aPresetWithoutOptionalKeysReadsThemAsAbsent()
    {
        // Several tolerances are tested in one file: the two lists come in reverse order, modelID
        // is missing, quality is null, unknown keys appear at both levels, and guidance is a whole
        // number that must read as 7.0.
        writeLibrary("{\"imagePresets\":[{\"id\":\"16FD2706-8BAF-433B-82EB-8C7FADA847DA\",\"name\":\"P\","
                     "\"prompt\":\"p\",\"negativePrompt\":\"\",\"steps\":20,\"size\":\"512x512\",\"guidance\":7,"
                     "\"imageCount\":1,\"seed\":\"\",\"useCount\":0,\"createdAt\":1,\"updatedAt\":2,"
                     "\"quality\":null,\"extra\":true}],\"prompts\":[],\"unknown\":1}");
        const PromptLibraryDocument document = store().load();
        QCOMPARE(document.imagePresets.size(), 1);
        QVERIFY(!document.imagePresets[0].modelID);
        QVERIFY(!document.imagePresets[0].quality);
        QCOMPARE(document.imagePresets[0].guidance, 7.0);
    }

    // Whatever cannot be taken is moved into "Recovery" under its own name, and the load
    // says why; the next save writes a fresh library.
    void unreadableFilesAreMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Case>("expected");
        const QByteArray good = promptObject();
        QTest::newRow("zero bytes") << QByteArray() << Case::corruptManifest;
        QTest::newRow("not JSON") << QByteArray("{\"prompts\":[") << Case::corruptManifest;
        // Both lists are required: leaving one out counts as damage and not as an empty list.
        QTest::newRow("no imagePresets") << "{\"prompts\":[" + good + "]}" << Case::corruptManifest;
        QTest::newRow("no prompts") << QByteArray("{\"imagePresets\":[]}") << Case::corruptManifest;
        QTest::newRow("unknown category")
            << "{\"prompts\":[" + promptObject("category", "\"video\"") + "],\"imagePresets\":[]}"
            << Case::corruptManifest;
        QTest::newRow("missing key") << "{\"prompts\":[" + promptObject("useCount") + "],\"imagePresets\":[]}"
                                     << Case::corruptManifest;
        QTest::newRow("wrong type") << "{\"prompts\":[" + promptObject("useCount", "\"3\"") + "],\"imagePresets\":[]}"
                                    << Case::corruptManifest;
        // QUuid itself accepts braces around an id, so this row holds the reader to the stricter
        // plain form.
        QTest::newRow("braced UUID") << "{\"prompts\":["
                                            + promptObject("id", "\"{7C9E6679-7425-40DE-944B-E07FC1F90AE7}\"")
                                            + "],\"imagePresets\":[]}"
                                     << Case::corruptManifest;
        QTest::newRow("129-character name")
            << "{\"prompts\":[" + promptObject("name", '"' + QByteArray(129, 'n') + '"') + "],\"imagePresets\":[]}"
            << Case::nameTooLong;
        // An empty name is reported under the same case as one that is too long.
        QTest::newRow("empty name") << "{\"prompts\":[" + promptObject("name", "\"\"") + "],\"imagePresets\":[]}"
                                    << Case::nameTooLong;
        // The limit is 256 * 1024 = 262144 bytes, and this text has 262145, one too many.
        QTest::newRow("text over 256 KiB")
            << "{\"prompts\":[" + promptObject("text", '"' + QByteArray(262'145, 't') + '"') + "],\"imagePresets\":[]}"
            << Case::promptTooLarge;
    }
    void unreadableFilesAreMovedAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(Case, expected);
        writeLibrary(content);
        PromptLibraryFileStore files = store();
        // The file has already been moved when the error arrives, so the library path must be free
        // right after this.
        QCOMPARE(errorCaseOf([&] { files.load(); }), expected);
        QVERIFY(!QFileInfo::exists(library()));
        const QStringList copies = recoveryCopies();
        QCOMPARE(copies.size(), 1);
        // The name is a number followed by an upper-case UUID in groups of 8, 4, 4, 4 and 12
        // hexadecimal digits.
        static const QRegularExpression name(
            u"^prompt-library-corrupt-\\d+-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.json$"_s);
        QVERIFY2(name.match(copies[0]).hasMatch(), qPrintable(copies[0]));
        // The copy must hold the original bytes, unreadable or not, because it is now the only
        // one.
        QCOMPARE(fileBytes(recovery() + u'/' + copies[0]), content);

        PromptLibraryDocument fresh;
        fresh.prompts << savedPrompt(u"Fresh"_s, u"text"_s);
        // The same store that failed to load may save, as the way is clear once the old file has
        // been moved.
        files.save(fresh);
        QCOMPARE(store().load(), fresh);
    }

    void aFolderNamedLikeTheLibraryIsMovedAside()
    {
        // Creates library.json itself as a folder with another one inside, so the move must take a
        // whole tree.
        QDir().mkpath(library() + u"/inside"_s);
        QCOMPARE(errorCaseOf([this] { store().load(); }), Case::corruptManifest);
        QCOMPARE(recoveryCopies().size(), 1);
        QVERIFY(QFileInfo(recovery() + u'/' + recoveryCopies()[0] + u"/inside"_s).isDir());
    }

    // A link is never followed: the link itself is moved aside, its target untouched.
    void aSymbolicLinkIsMovedAsideAsALink()
    {
        // The target is a valid library, so the load would succeed if the link were followed. The
        // expected error can come only from its being a link.
        PromptLibraryDocument elsewhere;
        elsewhere.prompts << savedPrompt(u"Elsewhere"_s, u"text"_s);
        const QString target = m_dir.filePath(u"target.json"_s);
        QVERIFY(writeBytes(target, json::encode(elsewhere)));
        QDir().mkpath(root());
        QVERIFY(QFile::link(target, library()));

        QCOMPARE(errorCaseOf([this] { store().load(); }), Case::corruptManifest);
        QCOMPARE(recoveryCopies().size(), 1);
        // The entry in Recovery must still be a link; a copy of the target's content would not do.
        QVERIFY(isLink(recovery() + u'/' + recoveryCopies()[0]));
        QCOMPARE(fileBytes(target), json::encode(elsewhere));
    }

    // The size is checked before anything is read: a sparse file far larger than memory
    // is refused at once.
    void anOversizedFileIsRefusedWithoutReadingIt()
    {
        QDir().mkpath(root());
        QFile file(library());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sets the length to 64 GiB without writing any data, so on a file system with sparse
        // files it takes hardly any space.
        QVERIFY(file.resize(qint64(64) * 1024 * 1024 * 1024));
        file.close();
        QCOMPARE(errorCaseOf([this] { store().load(); }), Case::libraryTooLarge);
        QCOMPARE(recoveryCopies().size(), 1);
    }

    void aSaveOverTheSizeLimitIsRefusedAndWritesNothing()
    {
        // A small limit keeps the test quick. The added text of 5000 characters exceeds 4096 by
        // itself, whatever the rest of the document takes.
        PromptLibraryFileStore files = store(4096);
        PromptLibraryDocument small;
        small.prompts << savedPrompt(u"Small"_s, u"text"_s);
        files.save(small);
        // Taken after a good save, so the comparison at the end shows that the refused one did not
        // even truncate the file.
        const QByteArray before = fileBytes(library());

        PromptLibraryDocument large = small;
        large.prompts << savedPrompt(u"Large"_s, QString(5000, u'x'));
        QCOMPARE(errorCaseOf([&] { files.save(large); }), Case::saveTooLarge);
        QCOMPARE(fileBytes(library()), before);
    }

    // D1: when the unreadable file cannot be moved aside, the load says it stayed in place
    // and no save writes over it until it is gone.
    void anUnreadableFileThatCannotBeMovedIsNeverOverwritten()
    {
        writeLibrary("not a library");
        // A regular file takes the name of the Recovery folder, so the folder cannot be created
        // and the move has to fail.
        QVERIFY(writeBytes(recovery(), "a file where the folder would go"));
        PromptLibraryFileStore files = store();
        QCOMPARE(errorCaseOf([&] { files.load(); }), Case::corruptManifestKeptInPlace);
        // The message must not promise that a copy was preserved, since none was made.
        QVERIFY(!PromptLibraryStorageError(Case::corruptManifestKeptInPlace).message().contains(u"preserved"_s));

        PromptLibraryDocument document;
        document.prompts << savedPrompt(u"New"_s, u"text"_s);
        // Goes through the store that failed to load, and the save must be refused although the
        // document itself is valid.
        QCOMPARE(errorCaseOf([&] { files.save(document); }), Case::libraryBlocked);
        QCOMPARE(fileBytes(library()), QByteArray("not a library"));

        // Once the user has moved it away, saving works again.
        QVERIFY(QFile::rename(library(), m_dir.filePath(u"kept.json"_s)));
        // Recovery is still blocked by the plain file, but the library path is free again, and
        // that is all a save needs. No new load is necessary in between.
        files.save(document);
        QCOMPARE(store().load(), document);
    }

    // A library that cannot be read for lack of permission is no corrupt one: the load fails
    // with the system's reason, nothing is moved, and no save replaces it.
    void aLibraryWithoutReadPermissionStaysWhereItIs()
    {
        PromptLibraryDocument document;
        document.prompts << savedPrompt(u"Kept"_s, u"text"_s);
        store().save(document);
        const QByteArray before = fileBytes(library());
        // Takes away all permissions, the owner's included. For root this alone would not stop a
        // read, hence the guard in the block below.
        QCOMPARE(::chmod(QFile::encodeName(library()).constData(), 0), 0);
        PromptLibraryFileStore files = store();
        {
            const WithoutAccessOverride asAnyUser;
            try {
                files.load();
                // Reached only if load() returns normally. The try block is written out here
                // because the message is checked as well as the case.
                QFAIL("the load did not fail");
            } catch (const PromptLibraryStorageError &error) {
                QCOMPARE(error.errorCase(), Case::libraryUnreadable);
                QVERIFY2(error.message().contains(u"Permission denied"_s), qPrintable(error.message()));
            }
            // An empty document would be valid to save, so the refusal comes from the unread
            // library and protects its prompts.
            QCOMPARE(errorCaseOf([&] { files.save(PromptLibraryDocument()); }), Case::libraryBlocked);
        }
        // Permissions are restored before the file is read again for the comparison.
        QCOMPARE(::chmod(QFile::encodeName(library()).constData(), 0600), 0);
        QVERIFY(!QFileInfo::exists(recovery()));
        QCOMPARE(fileBytes(library()), before);
        // The same store recovers by itself once the file can be read; the earlier failure does
        // not stick to it.
        QCOMPARE(files.load(), document);
    }

    void twoQuarantinesInOneSecondGetDistinctNames()
    {
        for (int i = 0; i < 2; ++i) {
            // Each round writes different content and quarantines it. Both can fall in the same
            // second, so a time alone would not keep the names apart.
            writeLibrary("broken " + QByteArray::number(i));
            QCOMPARE(errorCaseOf([this] { store().load(); }), Case::corruptManifest);
        }
        const QStringList copies = recoveryCopies();
        QCOMPARE(copies.size(), 2);
        QVERIFY(copies[0] != copies[1]);
    }

    void anInvalidSaveLeavesTheFileByteForByte_data()
    {
        QTest::addColumn<PromptLibraryDocument>("invalid");
        QTest::addColumn<Case>("expected");
        PromptLibraryDocument longName;
        longName.prompts << savedPrompt(QString(129, u'n'), u"t"_s);
        QTest::newRow("name") << longName << Case::nameTooLong;
        PromptLibraryDocument longNegative;
        longNegative.imagePresets << imagePreset(u"P"_s);
        // The limit on texts also covers a preset's negative prompt. 262145 ASCII characters are
        // one byte more than 256 KiB.
        longNegative.imagePresets[0].negativePrompt = QString(262'145, u'n');
        QTest::newRow("negative prompt") << longNegative << Case::promptTooLarge;
    }
    void anInvalidSaveLeavesTheFileByteForByte()
    {
        QFETCH(PromptLibraryDocument, invalid);
        QFETCH(Case, expected);
        PromptLibraryFileStore files = store();
        PromptLibraryDocument valid;
        valid.prompts << savedPrompt(u"Valid"_s, u"text"_s);
        files.save(valid);
        const QByteArray before = fileBytes(library());
        // The document is refused before the existing file is touched, which the comparison of
        // bytes confirms.
        QCOMPARE(errorCaseOf([&] { files.save(invalid); }), expected);
        QCOMPARE(fileBytes(library()), before);
    }

    void aFailedWriteReportsTheSystemsReason()
    {
        // A regular file where the library folder would go: no user, root included, can
        // create the folder.
        QVERIFY(writeBytes(root(), "in the way"));
        PromptLibraryDocument document;
        document.prompts << savedPrompt(u"A"_s, u"b"_s);
        // The expected type is FileSystemError, which errorCaseOf() does not catch, so the handler
        // is written out.
        try {
            store().save(document);
            QFAIL("the save did not fail");
        } catch (const FileSystemError &error) {
            // The wording depends on which step meets the plain file first, so any of three
            // reasons is accepted.
            QVERIFY2(error.message().contains(u"Not a directory"_s) || error.message().contains(u"File exists"_s)
                         || error.message().contains(u"not a folder"_s),
                     qPrintable(error.message()));
        }
        QCOMPARE(fileBytes(root()), QByteArray("in the way"));
    }

    void eraseHandsTheWholeFolderToTheTrash()
    {
        PromptLibraryFileStore files = store();
        PromptLibraryDocument document;
        document.prompts << savedPrompt(u"A"_s, u"b"_s);
        files.save(document);
        files.eraseLibrary();
        // The trash receives the folder as a whole and once, not file by file.
        QCOMPARE(m_trashed, QList<QString>{root()});
        // After erasing, the state is the same as before the first save: an empty document and no
        // error.
        QCOMPARE(store().load(), PromptLibraryDocument{});
    }

    // A save killed at any moment leaves the old or the new library, never a partial one,
    // and the next load tidies away the unnamed file a kill can leave.
    void aKilledSaveLeavesTheOldOrTheNewLibrary()
    {
        // One kill hits one random moment, so the test is repeated to reach different stages of a
        // save.
        for (int round = 0; round < 12; ++round) {
            QDir(root()).removeRecursively();
            QProcess saver;
            saver.setProgram(tessary::test::builtPath(PROMPT_LIBRARY_SAVE_LOOP_BINARY));
            // The child process saves into the same folder that this test reads once the child is
            // dead.
            saver.setArguments({root()});
            saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            saver.start();
            // Waits generously, so that a slow machine does not look like a failed save.
            QVERIFY(saver.waitForStarted(60000));
            // Its first line comes once the first save is complete.
            QVERIFY(saver.waitForReadyRead(60000));
            // The upper bound is exclusive, so the pause lasts from 1 to 39 milliseconds.
            QTest::qWait(int(QRandomGenerator::global()->bounded(1, 40)));
            // SIGKILL cannot be caught, so the child has no chance to finish or tidy up.
            signalChild(saver, SIGKILL);
            // The child must have ended before the folder is read, or it could still be writing.
            QVERIFY(saver.waitForFinished(60000));

            // This load has to come before the folder is listed below, because it is the load that
            // removes leftovers.
            const PromptLibraryDocument loaded = store().load();
            QCOMPARE(loaded.prompts.size(), 1);
            const QString name = loaded.prompts[0].name;
            QVERIFY2(name == u"Old"_s || name == u"New"_s, qPrintable(name));
            // Name and length have to belong together: "Old" has 1000 characters of text and "New"
            // has 200000. A mixture of the two would pass the check on the name alone.
            QCOMPARE(loaded.prompts[0].text.size(), name == u"Old"_s ? 1000 : 200'000);
            // Hidden files are listed too, so a leftover whose name starts with a dot would show.
            QCOMPARE(QDir(root()).entryList(QDir::Files | QDir::Hidden), QStringList{u"library.json"_s});
        }
    }
};

// The store needs no widgets, so this starts only a QCoreApplication and the tests run without a
// display.
QTEST_GUILESS_MAIN(tst_PromptLibraryFileStore)
#include "tst_PromptLibraryFileStore.moc"
