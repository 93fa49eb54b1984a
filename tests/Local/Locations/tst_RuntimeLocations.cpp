/*
 * Checks where the application looks for its data folder, managed runtimes, bundled resources and
 * the ollama program, and how it creates folders marked as caches. Each test that touches files
 * lays them out in a QTemporaryDir. Where a lookup depends on XDG_DATA_HOME, a DataHome object
 * redirects the variable for its scope and then restores it. Most lookups share one pattern:
 * candidates are tried in order, and a file that should be a program counts only if it is
 * executable.
 */
#include "ApplicationSupportDirectory.h"
#include "FileSystemError.h"
#include "RuntimeLocations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Creates missing parent folders first. The permissions are set explicitly, so whether the owner
// may run the file depends only on `executable`. A failing QVERIFY returns from this helper alone:
// the failure is recorded, but the calling test carries on.
void writeFile(const QString &path, const QByteArray &content = {}, bool executable = false)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        permissions |= QFileDevice::ExeOwner;
    QVERIFY(file.setPermissions(permissions));
}

void writeExecutable(const QString &path)
{
    writeFile(path, "#!/bin/sh\n", true);
}

QUrl folderURL(const QTemporaryDir &dir, const QString &relative)
{
    return QUrl::fromLocalFile(dir.filePath(relative));
}

// Points the data folder at `path` for the test's lifetime; unset when `path` is null.
class DataHome {
public:
    explicit DataHome(const QString &path)
        : m_saved(qgetenv("XDG_DATA_HOME"))
        , m_wasSet(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    {
        // Null and empty differ: an empty, non-null path would set the variable to an empty value
        // instead of removing it.
        if (path.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", QFile::encodeName(path));
    }
    ~DataHome()
    {
        if (m_wasSet)
            qputenv("XDG_DATA_HOME", m_saved);
        else
            qunsetenv("XDG_DATA_HOME");
    }

private:
    QByteArray m_saved;
    bool m_wasSet;
};

} // namespace

class tst_RuntimeLocations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void applicationFolderIsUnderTheDataFolderAndNeverCreated()
    {
        QTemporaryDir data;
        {
            // The "share" folder does not exist yet. Asking for the path twice must give the same
            // answer, and the folder must still be absent afterwards.
            DataHome home(data.filePath(u"share"_s));
            const QUrl folder = applicationSupportDirectory();
            QCOMPARE(folder, QUrl::fromLocalFile(data.filePath(u"share/Tessary"_s)));
            QCOMPARE(applicationSupportDirectory(), folder);
            QVERIFY(!QFileInfo::exists(data.filePath(u"share"_s)));
        }
        {
            // The braces matter: with parentheses, DataHome unset(QString()) would declare a
            // function, and the variable would stay as it was.
            DataHome unset{QString()};
            QCOMPARE(applicationSupportDirectory().toLocalFile(), QDir::homePath() + u"/.local/share/Tessary"_s);
        }
    }

    void runtimePathsHangBelowTheApplicationFolder()
    {
        QTemporaryDir data;
        DataHome home(data.path());
        const QString runtimes = data.filePath(u"Tessary/Runtimes/environments/"_s);
        QCOMPARE(bridgePythonURL().toLocalFile(), runtimes + u"bridge/bin/python"_s);
        QCOMPARE(imageEnvironmentBinDirectory().toLocalFile(), runtimes + u"image/bin"_s);
        QCOMPARE(flux3RuntimeBinDirectory().toLocalFile(), runtimes + u"image-flux3/bin"_s);
        QCOMPARE(speechPythonURL().toLocalFile(), runtimes + u"speech/bin/python"_s);
    }

    void resourcesBesideTheExecutableThenUnderThePrefix()
    {
        QTemporaryDir prefix;
        const QStringList folders = applicationResourceFolders(prefix.filePath(u"bin"_s));
        // Installed, the helpers are in the library folder beside the modules, never under share.
        const QString installed =
            QDir::cleanPath(prefix.filePath(u"bin/"_s + QStringLiteral(TESSARY_INSTALLED_HELPER_FOLDER)));
        QCOMPARE(folders, QStringList({prefix.filePath(u"bin/resources"_s), installed}));
        QVERIFY2(installed.startsWith(prefix.filePath(u"lib"_s) + u'/') && installed.endsWith(u"/tessary"_s),
                 qPrintable(installed));
        const QString relative = QDir(prefix.path()).relativeFilePath(installed);

        // Nothing has been written yet, so a lookup answers nullopt rather than a path that does
        // not exist.
        QCOMPARE(resourceBootstrapScript(folders), std::nullopt);
        QCOMPARE(resourceRuntimeSupportDirectory(folders), std::nullopt);

        writeFile(installed + u"/quenra-runtime-bootstrap.sh"_s);
        writeFile(installed + u"/server.py"_s);
        writeFile(installed + u"/quenra-speech-server.py"_s);
        QCOMPARE(resourceBootstrapScript(folders), folderURL(prefix, relative + u"/quenra-runtime-bootstrap.sh"_s));
        QCOMPARE(resourceRuntimeSupportDirectory(folders), folderURL(prefix, relative));
        QCOMPARE(resourceBridgeServerScript(folders), folderURL(prefix, relative + u"/server.py"_s));
        QCOMPARE(resourceSpeechServerScript(folders), folderURL(prefix, relative + u"/quenra-speech-server.py"_s));

        // A folder of the name is no resource; a file beside the executable comes first.
        QVERIFY(QDir().mkpath(prefix.filePath(u"bin/resources/server.py"_s)));
        QCOMPARE(resourceBridgeServerScript(folders), folderURL(prefix, relative + u"/server.py"_s));
        // One script beside the executable is enough to move the support directory there, although
        // the installed folder still holds a full set.
        writeFile(prefix.filePath(u"bin/resources/quenra-runtime-bootstrap.sh"_s));
        QCOMPARE(resourceRuntimeSupportDirectory(folders), folderURL(prefix, u"bin/resources"_s));

        // The bridge program counts only when it can be run.
        const QString bridge = prefix.filePath(u"bin/resources/tessary-bridge"_s);
        // Written without the execute permission first; the same file is found as soon as the
        // owner may run it.
        writeFile(bridge);
        QCOMPARE(resourceBridgeProgram(folders), std::nullopt);
        QVERIFY(QFile::setPermissions(bridge, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(resourceBridgeProgram(folders), folderURL(prefix, u"bin/resources/tessary-bridge"_s));
    }

    void imageRuntimeDetection_data()
    {
        QTest::addColumn<QStringList>("executables");
        QTest::addColumn<QStringList>("plainFiles");
        QTest::addColumn<bool>("useOverride");
        QTest::addColumn<QString>("expectedFolder");
        QTest::addColumn<bool>("installed");

        // Relative to the temporary root, where the test points XDG_DATA_HOME at "data".
        const QString managed = u"data/Tessary/Runtimes/environments/image/bin"_s;
        // With nothing installed, the managed folder is still the answer for the location, and
        // only the installed flag is false.
        QTest::newRow("nothing installed") << QStringList() << QStringList() << false << managed << false;
        QTest::newRow("managed first choice")
            << QStringList{managed + u"/mflux-generate-flux2"_s} << QStringList() << false << managed << true;
        // Either generator alone marks the runtime as installed; the rows for the older layout
        // check the same for its folder.
        QTest::newRow("managed second generator only")
            << QStringList{managed + u"/mflux-generate-z-image-turbo"_s} << QStringList() << false << managed << true;
        QTest::newRow("older layout") << QStringList{u"stack/image/venv/bin/mflux-generate-flux2"_s} << QStringList()
                                      << false << u"stack/image/venv/bin"_s << true;
        QTest::newRow("older layout, second generator")
            << QStringList{u"stack/image/venv/bin/mflux-generate-z-image-turbo"_s} << QStringList() << false
            << u"stack/image/venv/bin"_s << true;
        QTest::newRow("managed first choice wins over older layout")
            << QStringList{managed + u"/mflux-generate-flux2"_s, u"stack/image/venv/bin/mflux-generate-flux2"_s}
            << QStringList() << false << managed << true;
        // The file exists in the managed folder but cannot be run, so the outcome matches the row
        // with nothing installed.
        QTest::newRow("not executable does not count")
            << QStringList() << QStringList{managed + u"/mflux-generate-flux2"_s} << false << managed << false;
        QTest::newRow("override") << QStringList{u"custom/mflux-generate-flux2"_s} << QStringList() << true
                                  << u"custom"_s << true;
    }
    void imageRuntimeDetection()
    {
        QFETCH(QStringList, executables);
        QFETCH(QStringList, plainFiles);
        QFETCH(bool, useOverride);
        QFETCH(QString, expectedFolder);
        QFETCH(bool, installed);

        QTemporaryDir root;
        // Must be in place before any lookup. It is declared after `root`, so the variable is
        // restored before the temporary folder is deleted.
        DataHome home(root.filePath(u"data"_s));
        for (const QString &path : executables)
            writeExecutable(root.filePath(path));
        for (const QString &path : plainFiles)
            writeFile(root.filePath(path));
        const QUrl stackRoot = folderURL(root, u"stack"_s);
        // Without an override the argument is nullopt, which leaves the choice between the managed
        // folder and the older layout under stackRoot.
        const std::optional<QUrl> override = useOverride ? std::optional(folderURL(root, u"custom"_s)) : std::nullopt;

        QCOMPARE(imageRuntimeBinDirectory(stackRoot, override), folderURL(root, expectedFolder));
        QCOMPARE(imageRuntimeIsInstalled(stackRoot, override), installed);
    }

    void flux3RuntimeNeedsBothExecutables()
    {
        QTemporaryDir root;
        const QUrl bin = folderURL(root, u"bin"_s);
        writeExecutable(root.filePath(u"bin/mflux-generate-flux3"_s));
        QVERIFY(!flux3ImageRuntimeIsInstalled(bin));
        // The second program is present but not executable, so the runtime still counts as
        // incomplete. Rewriting it with the execute permission is what completes the pair.
        writeFile(root.filePath(u"bin/python"_s));
        QVERIFY(!flux3ImageRuntimeIsInstalled(bin));
        writeExecutable(root.filePath(u"bin/python"_s));
        QVERIFY(flux3ImageRuntimeIsInstalled(bin));
    }

    void ollamaIsLookedUpInTheLinuxPlaces()
    {
        // The order is part of the check, since the first usable candidate wins.
        QCOMPARE(ollamaExecutableCandidates(u"/home/someone"_s),
                 QStringList({u"/usr/local/bin/ollama"_s, u"/usr/bin/ollama"_s, u"/snap/bin/ollama"_s,
                              u"/home/someone/.local/bin/ollama"_s}));

        QTemporaryDir root;
        const QStringList candidates{root.filePath(u"a/ollama"_s), root.filePath(u"b/ollama"_s),
                                     root.filePath(u"c/ollama"_s)};
        QCOMPARE(locateOllamaExecutable(candidates), std::nullopt);
        writeFile(candidates[0]); // present but not executable
        writeExecutable(candidates[1]);
        writeExecutable(candidates[2]);
        // The first candidate is passed over because it cannot be run, and the second wins over
        // the third, which would also do.
        QCOMPARE(locateOllamaExecutable(candidates), QUrl::fromLocalFile(candidates[1]));
    }

    void speechServerPackages_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("complete");

        // A trailing slash asks the test to create a folder, anything else a file. Python can
        // import a package from a folder or from a single .py module, so both forms must count.
        const QStringList all{u"fastapi/"_s, u"uvicorn/"_s, u"webrtcvad.py"_s, u"multipart/"_s, u"en_core_web_sm/"_s};
        QTest::newRow("all as folders and modules") << u"python3.11"_s << all << true;
        QTest::newRow("multipart as a module file")
            << u"python3.11"_s
            << QStringList{u"fastapi/"_s, u"uvicorn/"_s, u"webrtcvad/"_s, u"multipart.py"_s, u"en_core_web_sm/"_s}
            << true;
        QTest::newRow("another Python version") << u"python3.12"_s << all << true;
        // The entry left out is en_core_web_sm; one gap is enough for the check to fail.
        QTest::newRow("one package missing")
            << u"python3.11"_s << QStringList{u"fastapi/"_s, u"uvicorn/"_s, u"webrtcvad/"_s, u"multipart/"_s} << false;
        // The same complete set of packages, but under lib/python2.7, so only the version folder
        // can cause the refusal.
        QTest::newRow("not a Python 3 folder") << u"python2.7"_s << all << false;
    }
    void speechServerPackages()
    {
        QFETCH(QString, version);
        QFETCH(QStringList, entries);
        QFETCH(bool, complete);

        QTemporaryDir root;
        // Follows the layout of a Python environment on Linux: lib, then the version folder, then
        // site-packages.
        const QString packages = root.filePath(u"lib/"_s + version + u"/site-packages/"_s);
        for (const QString &entry : entries) {
            if (entry.endsWith(u'/'))
                QVERIFY(QDir().mkpath(packages + entry));
            else
                writeFile(packages + entry);
        }
        QCOMPARE(checkSpeechServerPackages(QUrl::fromLocalFile(root.path())), complete);
    }

    void backupExcludedFolderIsTaggedAsACache()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(u"Tessary/Outputs"_s);
        const QString tag = folder + u"/CACHEDIR.TAG"_s;

        // The parent "Tessary" does not exist either, so the call has to create the whole chain.
        createBackupExcludedDirectory(QUrl::fromLocalFile(folder));
        QVERIFY(QFileInfo(folder).isDir());
        QFile file(tag);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Tools that honour cache tags recognise the file by this opening text, so it must come at
        // the very start.
        QVERIFY(file.readAll().startsWith("Signature: 8a477f597d28d172789f06886806bc55"));
        file.close();

        // Again over an existing folder: fine, and a damaged tag is written anew.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.close();
        createBackupExcludedDirectory(QUrl::fromLocalFile(folder));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("Signature: "));
        file.close();

        // A link in the tag's place is replaced, never written through.
        const QString elsewhere = root.filePath(u"elsewhere"_s);
        writeFile(elsewhere, "keep");
        QVERIFY(QFile::remove(tag));
        QVERIFY(QFile::link(elsewhere, tag));
        // Opening the tag for writing in place would follow the link and overwrite "keep". The
        // checks below therefore look at both sides: the tag is no longer a link, and the other
        // file is unchanged.
        createBackupExcludedDirectory(QUrl::fromLocalFile(folder));
        QVERIFY(!QFileInfo(tag).isSymLink());
        QFile kept(elsewhere);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
    }

    void backupExcludedFolderReportsWhatIsInTheWay()
    {
        QTemporaryDir root;
        writeFile(root.filePath(u"Outputs"_s), "a file");
        try {
            createBackupExcludedDirectory(QUrl::fromLocalFile(root.filePath(u"Outputs/inner"_s)));
            // Without this line the test would pass silently if no exception came.
            QFAIL("created a folder below a file");
        } catch (const FileSystemError &error) {
            // The error must name the obstacle, the plain file "Outputs", and not the "inner"
            // folder that was asked for, so that the message points to what is in the way.
            QCOMPARE(error.code(), ENOTDIR);
            QCOMPARE(error.path(), root.filePath(u"Outputs"_s));
            QVERIFY2(error.message().startsWith(u"Could not create the folder \"Outputs\": "_s),
                     qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(tst_RuntimeLocations)
#include "tst_RuntimeLocations.moc"
