#include "LaunchedTessary.h"
#include "TestPaths.h"
#include "ProcessState.h"

#include <QDirIterator>
#include <QtTest>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace tessary::test;

namespace {

// The instance lock in a home's runtime folder, where a run under the harness keeps it so as
// to write nothing into the data folder; empty when there is none.
QString instanceLock(const QString &home)
{
    const QStringList locks =
        QDir(home + u"/runtime"_s).entryList({u"tessary-*.lock"_s}, QDir::Files | QDir::Hidden | QDir::System);
    return locks.size() == 1 ? home + u"/runtime/"_s + locks.first() : QString();
}

} // namespace

// The real executable under the test harness: it shows its main window, quits cleanly on
// SIGTERM with every object torn down, and leaves no trace in the user's folders. One
// instance runs per data folder.
class tst_TessaryLaunch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsTheMainWindowAndQuitsCleanly()
    {
        QVERIFY(qEnvironmentVariableIsSet("TESSARY_TEST_HARNESS"));
        QProcess tessary;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSARY_STARTUP_TRACE"), QStringLiteral("1"));
        tessary.setProcessEnvironment(environment);
        tessary.setProgram(tessary::test::builtPath(TESSARY_BINARY));
        tessary.start();
        QVERIFY(tessary.waitForStarted());

        QByteArray output;
        // What the program said is shown when it never paints, to tell a slow start from a hang.
        QTRY_VERIFY2_WITH_TIMEOUT((output += tessary.readAllStandardError()).contains("tessary: first paint"),
                                  output.constData(), 60000);

        tessary::test::signalChild(tessary, SIGTERM);
        QVERIFY(tessary.waitForFinished(60000));
        output += tessary.readAllStandardError();
        QCOMPARE(tessary.exitStatus(), QProcess::NormalExit);
        QVERIFY2(tessary.exitCode() == 0, output.constData());
        QVERIFY2(!output.contains("Sanitizer") && !output.contains("runtime error:"), output.constData());

        // Nothing of the user's data or settings was created, not even a folder.
        for (const char *variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            QDirIterator entries(qEnvironmentVariable(variable),
                                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                 QDirIterator::Subdirectories);
            QVERIFY2(!entries.hasNext(), qPrintable(entries.hasNext() ? entries.next() : QString()));
        }
    }

    // A second launch for the same data folder hands over to the running instance, which
    // brings its window forward, and ends without opening anything; another data folder
    // gets an instance of its own.
    void aSecondLaunchHandsOverToTheRunningInstance()
    {
        const auto home = makeHome();
        LaunchedTessary first(home->path());
        QVERIFY(first.waitForOutput("tessary: first paint"));
        // Under the harness nothing goes into the data folder: the lock is in the runtime folder.
        QVERIFY(QDir(home->filePath(u"data"_s)).isEmpty());
        const QString lock = instanceLock(home->path());
        QVERIFY(!lock.isEmpty());
        QCOMPARE(modeOf(lock), mode_t(0600));

        LaunchedTessary second(home->path(), "launcher-token_1");
        QVERIFY(second.process().waitForFinished(60000));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(!second.output().contains("first paint"), second.output().constData());
        QVERIFY2(first.waitForOutput("tessary: brought the main window forward"), first.output().constData());

        const auto otherHome = makeHome();
        LaunchedTessary other(otherHome->path());
        QVERIFY(other.waitForOutput("tessary: first paint"));
        other.signal(SIGTERM);
        QVERIFY(other.process().waitForFinished(60000));
        QCOMPARE(other.process().exitCode(), 0);

        first.signal(SIGTERM);
        QVERIFY(first.process().waitForFinished(60000));
        QCOMPARE(first.process().exitCode(), 0);
        QVERIFY2(!first.output().contains("Sanitizer") && !first.output().contains("runtime error:"),
                 first.output().constData());
        QVERIFY(!QFileInfo::exists(lock));
        QVERIFY(QDir(home->filePath(u"data"_s)).isEmpty());
    }

    // Installed, the program finds the app's module in the library folder, and the app its
    // audio and video modules beside it; without the app's module it says so and ends.
    void findsItsModuleWhereItIsInstalled_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("in the library folder") << true;
        QTest::newRow("missing") << false;
    }
    void findsItsModuleWhereItIsInstalled()
    {
        QFETCH(bool, installed);
        const auto home = makeHome();
        QTemporaryDir prefix;
        QVERIFY(QDir(prefix.path()).mkpath(u"bin"_s));
        const QString program = prefix.filePath(u"bin/tessary"_s);
        QVERIFY(QFile::copy(tessary::test::builtPath(TESSARY_BINARY), program));
        if (installed) {
            const QString folder =
                QDir(prefix.filePath(u"bin"_s)).filePath(QStringLiteral(TESSARY_INSTALLED_MODULE_FOLDER));
            QVERIFY(QDir().mkpath(folder));
            for (const QString &path :
                 {tessary::test::builtPath(TESSARY_APP_MODULE), tessary::test::builtPath(TESSARY_AUDIO_MODULE),
                  tessary::test::builtPath(TESSARY_VIDEO_MEDIA_MODULE)}) {
                const QFileInfo module(path);
                QVERIFY(QFile::link(module.absoluteFilePath(), folder + u'/' + module.fileName()));
            }
        }

        LaunchedTessary run(home->path(), {}, program);
        if (installed) {
            QVERIFY2(run.waitForOutput("tessary: first paint"), run.output().constData());
            const auto installedAt = [&prefix](const char *module) {
                return QDir::cleanPath(QFileInfo(prefix.filePath(u"bin"_s)).canonicalFilePath() + u'/'
                                       + QStringLiteral(TESSARY_INSTALLED_MODULE_FOLDER) + u'/'
                                       + QFileInfo(tessary::test::builtPath(module)).fileName())
                    .toUtf8();
            };
            QVERIFY2(run.output().contains("tessary: audio module " + installedAt(TESSARY_AUDIO_MODULE) + '\n'),
                     run.output().constData());
            QVERIFY2(run.output().contains("tessary: video module " + installedAt(TESSARY_VIDEO_MEDIA_MODULE) + '\n'),
                     run.output().constData());
            run.signal(SIGTERM);
        }
        QVERIFY(run.process().waitForFinished(60000));
        QCOMPARE(run.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process().exitCode(), installed ? 0 : 1);
        if (!installed)
            QVERIFY2(run.output().contains("tessary: the application module tessary-app.so is missing"),
                     run.output().constData());
    }

    // A lock (and socket) left by an instance that crashed does not keep the next one out.
    void aLockLeftByACrashDoesNotBlockTheNextStart()
    {
        const auto home = makeHome();
        QString lock;
        {
            LaunchedTessary crashed(home->path());
            QVERIFY(crashed.waitForOutput("tessary: first paint"));
            lock = instanceLock(home->path());
            crashed.signal(SIGKILL);
            QVERIFY(crashed.process().waitForFinished(60000));
            QCOMPARE(crashed.process().exitStatus(), QProcess::CrashExit);
        }
        QVERIFY(!lock.isEmpty());
        QVERIFY(QFileInfo::exists(lock));

        LaunchedTessary next(home->path());
        QVERIFY2(next.waitForOutput("tessary: first paint"), next.output().constData());
        // It is the instance now: a later launch hands over to it.
        LaunchedTessary later(home->path());
        QVERIFY(later.process().waitForFinished(60000));
        QCOMPARE(later.process().exitCode(), 0);
        QVERIFY(next.waitForOutput("tessary: brought the main window forward"));

        next.signal(SIGTERM);
        QVERIFY(next.process().waitForFinished(60000));
        QCOMPARE(next.process().exitCode(), 0);
        QVERIFY(!QFileInfo::exists(lock));
    }
};

QTEST_GUILESS_MAIN(tst_TessaryLaunch)
#include "tst_TessaryLaunch.moc"
