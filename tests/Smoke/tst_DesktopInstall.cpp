#include "LaunchedTessary.h"
#include "TestPaths.h"

#include <QDirIterator>
#include <QImage>
#include <QSettings>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace tessary::test;

namespace {

const QString appID = u"com.vandrel.tessary"_s;

struct Run {
    int exitCode = -1;
    QByteArray output;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(30000)) {
        result.output = program.toUtf8() + ": " + process.errorString().toUtf8();
        return result;
    }
    process.waitForFinished(120000);
    result.output = process.readAll();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// The cmake that configured the build tree, from its cache.
QString cmakeOfTheBuildTree()
{
    QFile cache(QDir(buildTreeFolder()).filePath(u"CMakeCache.txt"_s));
    if (!cache.open(QIODevice::ReadOnly))
        return {};
    const QByteArray key = "CMAKE_COMMAND:INTERNAL=";
    while (!cache.atEnd()) {
        const QByteArray line = cache.readLine().trimmed();
        if (line.startsWith(key))
            return QFile::decodeName(line.mid(key.size()));
    }
    return {};
}

// The first word of an Exec value as a launcher reads it: the string's escapes first, then the
// quoting of the Exec key. Empty when the value is malformed.
QString execProgram(const QString &exec)
{
    QString unescaped;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] != u'\\' || i + 1 == exec.size()) {
            unescaped += exec[i];
            continue;
        }
        const QChar next = exec[++i];
        unescaped += next == u's' ? u' ' : next == u'n' ? u'\n' : next == u't' ? u'\t' : next == u'r' ? u'\r' : next;
    }
    QString program;
    if (!unescaped.startsWith(u'"'))
        return unescaped.section(u' ', 0, 0).replace(u"%%"_s, u"%"_s);
    for (qsizetype i = 1; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (c == u'"')
            return program.replace(u"%%"_s, u"%"_s);
        if (c == u'\\' && i + 1 < unescaped.size())
            program += unescaped[++i];
        else
            program += c;
    }
    return {};
}

// The version of the metadata's release, and how many releases it has.
std::pair<QString, int> releaseOf(const QString &metainfo)
{
    QFile file(metainfo);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    QString version;
    int releases = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"release"_s) {
            ++releases;
            version = xml.attributes().value(u"version"_s).toString();
        }
    }
    if (xml.hasError())
        return {};
    return {version, releases};
}

} // namespace

// `cmake --install` of the build tree into a prefix gives a desktop application: a launcher
// entry and metadata that the desktop's own tools accept, the icon in the hicolor theme, the
// helpers in the library folder beside the modules and nothing built for one machine under
// share, and an entry that starts the installed program. The prefix holds a space and
// characters that the entry's Exec key quotes.
class tst_DesktopInstall : public QObject {
    Q_OBJECT

    QTemporaryDir m_parent;
    QString m_prefix;

    QString installed(const QString &relative) const { return m_prefix + u'/' + relative; }
    QString libraryFolder() const
    {
        return QDir::cleanPath(installed(u"bin/"_s + QStringLiteral(TESSARY_INSTALLED_MODULE_FOLDER)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_parent.isValid());
        m_prefix = m_parent.filePath(u"Tessary prefix $HOME \"1\""_s);
        const QString cmake = cmakeOfTheBuildTree();
        QVERIFY(!cmake.isEmpty());
        // Copies what the build made; builds nothing.
        const Run install = run(cmake, {u"--install"_s, buildTreeFolder(), u"--prefix"_s, m_prefix});
        QVERIFY2(install.exitCode == 0, install.output.constData());
    }

    void laysTheFilesOutWhereADistributionPutsThem_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        const QString library = QDir(m_prefix).relativeFilePath(libraryFolder());
        QTest::newRow("program") << u"bin/tessary"_s << true;
        for (const char *module : {"tessary-app.so", "tessary-audio.so", "tessary-video-media.so"})
            QTest::newRow(module) << library + u'/' + QLatin1String(module) << false;
        for (const char *helper : {"tessary-bridge", "tessary-worker", "tessary-speech-server",
                                   "quenra-runtime-bootstrap.sh", "quenra-speech-server.py"})
            QTest::newRow(helper) << library + u'/' + QLatin1String(helper) << true;
        QTest::newRow("entry") << u"share/applications/"_s + appID + u".desktop"_s << false;
        QTest::newRow("metadata") << u"share/metainfo/"_s + appID + u".metainfo.xml"_s << false;
        QTest::newRow("scalable icon") << u"share/icons/hicolor/scalable/apps/"_s + appID + u".svg"_s << false;
    }
    void laysTheFilesOutWhereADistributionPutsThem()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(installed(path));
        QVERIFY2(file.isFile(), qPrintable(file.filePath()));
        QCOMPARE(file.isExecutable(), executable);
    }

    void theIconComesAtTheUsualSizes_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {16, 24, 32, 48, 64, 128, 256, 512})
            QTest::addRow("%d", size) << size;
    }
    void theIconComesAtTheUsualSizes()
    {
        QFETCH(int, size);
        const QString path = installed(u"share/icons/hicolor/%1x%1/apps/"_s.arg(size) + appID + u".png"_s);
        const QImage icon(path);
        QVERIFY2(!icon.isNull(), qPrintable(path));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
        // Drawn, not blank: the corner is clear and the middle is not.
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
    }

    // Under share only data: no program, no library, nothing executable.
    void nothingBuiltForOneMachineIsUnderShare()
    {
        QVERIFY(!QFileInfo::exists(installed(u"share/tessary"_s)));
        QDirIterator files(installed(u"share"_s), QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            ++count;
            QVERIFY2(!file.fileName().endsWith(u".so"_s), qPrintable(file.fileName()));
            QVERIFY2(!QFileInfo(file).isExecutable(), qPrintable(file.fileName()));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.read(4).startsWith("\x7f"
                                              "ELF"),
                     qPrintable(file.fileName()));
        }
        QVERIFY(count > 0);
    }

    void theDesktopToolsAcceptTheEntryAndTheMetadata()
    {
        const QString entry = installed(u"share/applications/"_s + appID + u".desktop"_s);
        const Run entryCheck = run(u"desktop-file-validate"_s, {entry});
        QVERIFY2(entryCheck.exitCode == 0 && entryCheck.output.trimmed().isEmpty(),
                 ("desktop-file-validate (Debian package desktop-file-utils): " + entryCheck.output).constData());

        const QString metainfo = installed(u"share/metainfo/"_s + appID + u".metainfo.xml"_s);
        const Run metadataCheck = run(u"appstreamcli"_s, {u"validate"_s, u"--no-net"_s, u"--pedantic"_s, metainfo});
        QVERIFY2(metadataCheck.exitCode == 0,
                 ("appstreamcli (Debian package appstream): " + metadataCheck.output).constData());

        // The entry names the icon as installed and the window class the program gives its windows.
        QSettings desktop(entry, QSettings::IniFormat);
        desktop.beginGroup(u"Desktop Entry"_s);
        QCOMPARE(desktop.value(u"Icon"_s).toString(), appID);
        QCOMPARE(desktop.value(u"StartupWMClass"_s).toString(), u"Tessary"_s);
        QFile metadata(metainfo);
        QVERIFY(metadata.open(QIODevice::ReadOnly));
        QVERIFY(
            metadata.readAll().contains("<launchable type=\"desktop-id\">" + appID.toUtf8() + ".desktop</launchable>"));
    }

    // The entry's Exec line starts the installed program, which paints its window and tells the
    // version and build of the metadata's one release.
    void theEntryStartsTheInstalledProgram()
    {
        QFile entry(installed(u"share/applications/"_s + appID + u".desktop"_s));
        QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
        QString exec;
        while (!entry.atEnd()) {
            const QString line = QString::fromUtf8(entry.readLine()).trimmed();
            if (line.startsWith(u"Exec="_s))
                exec = line.mid(5);
        }
        const QString program = execProgram(exec);
        QCOMPARE(program, installed(u"bin/tessary"_s));

        const auto [version, releases] = releaseOf(installed(u"share/metainfo/"_s + appID + u".metainfo.xml"_s));
        QCOMPARE(releases, 1);
        QVERIFY(!version.isEmpty());

        const auto home = makeHome();
        LaunchedTessary tessary(home->path(), {}, program);
        QVERIFY2(tessary.waitForOutput("tessary: first paint"), tessary.output().constData());
        QVERIFY2(tessary.output().contains("tessary: Version " + version.toUtf8() + " (" TESSARY_BUILD_NUMBER ")\n"),
                 tessary.output().constData());
        QVERIFY2(tessary.output().contains("tessary: audio module " + libraryFolder().toUtf8() + "/tessary-audio.so\n"),
                 tessary.output().constData());
        tessary.signal(SIGTERM);
        QVERIFY(tessary.process().waitForFinished(60000));
        QCOMPARE(tessary.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(tessary.process().exitCode(), 0);
        QVERIFY2(!tessary.output().contains("Sanitizer") && !tessary.output().contains("runtime error:"),
                 tessary.output().constData());
    }
};

QTEST_GUILESS_MAIN(tst_DesktopInstall)
#include "tst_DesktopInstall.moc"
