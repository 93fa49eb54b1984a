/*
 * Runs the real filesystem inspector against folders built in a temporary directory, and pins down
 * the value types and error texts around it. The inspection test is table driven: a row names a
 * path below the fixture root and what the inspector has to report there. Its outcomes depend on
 * permission bits, so initTestCase first has to get past a check on root privileges. The remaining
 * tests build no folders: they compare storage values, decode runtime identifiers, and turn
 * directory states and failed choices into messages.
 */
#include "StorageTestDoubles.h"

#include "JsonCoding.h"
#include "LocalModelStorageError.h"
#include "LocalRuntimeID.h"
#include "StorageLocation.h"
#include "SystemLocalStorageFilesystemInspector.h"

#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {
// Entries can still be listed and entered but not created, which separates the notWritable row
// from the unavailable one.
constexpr auto readOnlyMode = QFile::ReadOwner | QFile::ExeOwner;
// Without the read bit the folder can be entered, but its entries cannot be listed.
constexpr auto writeOnly = QFile::WriteOwner | QFile::ExeOwner;
// Given back to the restricted folders after the inspection, so that the temporary directory can
// list and delete what they hold.
constexpr auto usualMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
} // namespace

// The table columns carry the enum as a Qt metatype. The declaration has to stand outside any
// namespace, hence the qualified name.
Q_DECLARE_METATYPE(tessary::StorageDirectoryState)

class tst_StorageFolderInspection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Root passes permission checks whatever the mode bits say, so the restricted rows would give
    // other states. QtTest calls this first and runs none of the tests if it fails.
    void initTestCase() { QVERIFY(continueWithoutRootPrivileges()); }

    // Only the available and notWritable rows expect a free-space figure; the rows of the other
    // states expect neither a figure nor entries.
    void statesOfFixtureFolders_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<StorageDirectoryState>("state");
        QTest::addColumn<bool>("isNonempty");
        QTest::addColumn<bool>("hasFreeSpace");

        using S = StorageDirectoryState;
        QTest::newRow("empty and writable") << u"empty"_s << S::available << false << true;
        // A dot file counts as content: a folder holding just .keep is nonempty.
        QTest::newRow("only a hidden entry") << u"hidden"_s << S::available << true << true;
        QTest::newRow("read-only with entries") << u"read-only"_s << S::notWritable << true << true;
        QTest::newRow("a regular file") << u"file"_s << S::notDirectory << false << false;
        QTest::newRow("cannot be read") << u"unreadable"_s << S::unavailable << false << false;
        QTest::newRow("nothing there") << u"absent"_s << S::missing << false << false;
        // The parent is a regular file, so nothing can exist below it; the answer is the same as
        // for an absent path.
        QTest::newRow("below a file") << u"file/inner"_s << S::missing << false << false;
        // The inner folder does exist, but the lookup stops at its parent for lack of permission.
        // That leaves its existence unknown, hence unavailable and not missing.
        QTest::newRow("behind a folder that cannot be entered")
            << u"closed/inner"_s << S::unavailable << false << false;
        // The link is followed: state and contents are those of its target, the folder with the
        // hidden entry.
        QTest::newRow("a link to a folder") << u"link"_s << S::available << true << true;
    }
    // Builds the whole fixture tree afresh for each row, although the row inspects just one path
    // of it.
    void statesOfFixtureFolders()
    {
        QFETCH(QString, path);
        QFETCH(StorageDirectoryState, state);
        QFETCH(bool, isNonempty);
        QFETCH(bool, hasFreeSpace);

        QTemporaryDir root;
        const auto at = [&](const QString &relative) { return root.filePath(relative); };
        QVERIFY(makeFolder(at(u"empty"_s)));
        QVERIFY(makeFolder(at(u"hidden"_s)) && writeFile(at(u"hidden/.keep"_s)));
        // The entry is written while the folder still has its write bit; after the next line
        // creating it would be refused.
        QVERIFY(makeFolder(at(u"read-only"_s)) && writeFile(at(u"read-only/model.gguf"_s)));
        QVERIFY(QFile::setPermissions(at(u"read-only"_s), readOnlyMode));
        QVERIFY(writeFile(at(u"file"_s)));
        QVERIFY(makeFolder(at(u"unreadable"_s), writeOnly));
        // Passing through a folder takes the execute bit, which ReadOwner alone lacks. The inner
        // folder therefore has to be made before its parent is closed.
        QVERIFY(makeFolder(at(u"closed/inner"_s)) && QFile::setPermissions(at(u"closed"_s), QFile::ReadOwner));
        QVERIFY(QFile::link(at(u"hidden"_s), at(u"link"_s)));

        const StorageDirectoryMetadata metadata =
            SystemLocalStorageFilesystemInspector().inspectDirectory(fileURL(at(path)));
        // Restored before the first comparison: a failed QCOMPARE returns at once, and the
        // temporary directory could then not clear the restricted folders.
        QFile::setPermissions(at(u"closed"_s), usualMode);
        QFile::setPermissions(at(u"read-only"_s), usualMode);
        QFile::setPermissions(at(u"unreadable"_s), usualMode);

        QCOMPARE(metadata.state, state);
        QCOMPARE(metadata.isNonempty, isNonempty);
        // No value means that the figure is unknown, which is not the same as a full volume with 0
        // bytes.
        QCOMPARE(metadata.freeSpaceBytes.has_value(), hasFreeSpace);
        if (hasFreeSpace) {
            // The volume's own figure; other work on the machine may move it a little.
            const qint64 reported = QStorageInfo(root.path()).bytesAvailable();
            // The tolerance is 1 GiB either way: against a reported 50 GiB, 49.5 GiB passes and 48
            // GiB fails.
            QVERIFY2(qAbs(*metadata.freeSpaceBytes - reported) < (qint64(1) << 30),
                     qPrintable(u"%1 vs %2"_s.arg(*metadata.freeSpaceBytes).arg(reported)));
        }
    }

    void valuesCompareInFull()
    {
        // Starts from 0 free bytes, so a comparison that took 0 and no value for equal would be
        // caught.
        const StorageDirectoryMetadata known{StorageDirectoryState::available, false, 0};
        QVERIFY(known != StorageDirectoryMetadata({StorageDirectoryState::available, false, std::nullopt}));
        QVERIFY(known != StorageDirectoryMetadata({StorageDirectoryState::available, false, 1}));

        StorageLocation a;
        a.url = fileURL(u"/models"_s);
        a.source = StorageLocationSource::appPreference;
        a.configuredAssignments = {StorageAssignment::make(StorageAssignmentVariable::hfHome, u"/h"_s),
                                   StorageAssignment::make(StorageAssignmentVariable::hfHubCache, u"/c"_s)};
        StorageLocation reordered = a;
        // The same two assignments remain, so the order alone makes the locations differ.
        std::swap(reordered.configuredAssignments[0], reordered.configuredAssignments[1]);
        StorageLocation withIssue = a;
        withIssue.preferenceIssue = StoragePreferenceIssue::staleBookmarkCouldNotBeRepaired;
        QVERIFY(a != reordered);
        QVERIFY(a != withIssue);
        QVERIFY(a == StorageLocation(a));

        // The variable decides the semantics, not the path: hfHubCache names the cache folder
        // itself, hfHome a root above it.
        QCOMPARE(StorageAssignment::make(StorageAssignmentVariable::hfHubCache, u"/x/../c/"_s).semantics(),
                 StorageAssignmentSemantics::directCache);
        QCOMPARE(StorageAssignment::make(StorageAssignmentVariable::hfHome, u"/h"_s).semantics(),
                 StorageAssignmentSemantics::root);
        // The ".." segment and the trailing slash drop out: "/x/../c/" becomes "/c".
        QCOMPARE(StorageAssignment::make(StorageAssignmentVariable::hfHubCache, u"/x/../c/"_s).url(), fileURL(u"/c"_s));
    }

    void runtimesDecodeOnlyFromTheirExactRawValue()
    {
        using Runtimes = QList<LocalRuntimeID>;
        QCOMPARE(json::decode<Runtimes>("[\"huggingFaceMLX\"]"), Runtimes{LocalRuntimeID::huggingFaceMLX});
        // One capital letter is enough to make decoding throw; the element is neither matched
        // loosely nor dropped from the list.
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, json::decode<Runtimes>("[\"HuggingFaceMLX\"]"));
        QCOMPARE(json::encode(LocalRuntimeID::imageDiffusers), QByteArray("\"imageDiffusers\""));
        // Lists compare in order, so this fixes the sequence of the runtimes as well as the set. A
        // new runtime has to be added here.
        QCOMPARE(allCases<LocalRuntimeID>(),
                 QList<LocalRuntimeID>({LocalRuntimeID::ollama, LocalRuntimeID::huggingFaceMLX,
                                        LocalRuntimeID::imageDiffusers, LocalRuntimeID::speech}));
        QCOMPARE(displayName(LocalRuntimeID::huggingFaceMLX), u"Hugging Face"_s);
        QCOMPARE(displayName(LocalRuntimeID::imageDiffusers), u"Image generation"_s);
    }

    void errorsOfStatesThatMustBeAvailable_data()
    {
        QTest::addColumn<StorageDirectoryState>("state");
        QTest::addColumn<QString>("message");

        using S = StorageDirectoryState;
        // The empty message stands for no error at all.
        QTest::newRow("available") << S::available << QString();
        QTest::newRow("missing") << S::missing << u"The selected folder does not exist."_s;
        QTest::newRow("not a folder") << S::notDirectory << u"The selected location is not a folder."_s;
        QTest::newRow("not writable") << S::notWritable << u"The selected folder is not writable."_s;
        // A check still under way has no text of its own and reads like an unavailable folder.
        QTest::newRow("checking") << S::checking << u"The selected folder is unavailable."_s;
        QTest::newRow("unavailable") << S::unavailable << u"The selected folder is unavailable."_s;
    }
    void errorsOfStatesThatMustBeAvailable()
    {
        QFETCH(StorageDirectoryState, state);
        QFETCH(QString, message);
        const auto error = LocalModelStorageError::forState(state);
        // An absent error becomes an empty string, so the row for the available state fits the
        // same comparison.
        QCOMPARE(error ? error->message() : QString(), message);
    }

    // These cases are built directly, since they do not come from the state of a directory.
    void errorsOfChoices()
    {
        using Case = LocalModelStorageError::Case;
        QCOMPARE(LocalModelStorageError(Case::explicitBookmarkUnavailable).message(),
                 u"The selected model folder needs to be reconnected or reset."_s);
        QCOMPARE(LocalModelStorageError(Case::securityScopeDenied).message(),
                 u"The app could not access the selected model folder. Reconnect it in Settings."_s);
    }
};

// Starts a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_StorageFolderInspection)
#include "tst_StorageFolderInspection.moc"
