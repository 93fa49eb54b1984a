#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include <csignal>

// The real executable under the test harness: it shows its main window, quits cleanly on
// SIGTERM with every object torn down, and leaves no trace in the user's folders.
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
        tessary.setProgram(QStringLiteral(TESSARY_BINARY));
        tessary.start();
        QVERIFY(tessary.waitForStarted());

        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += tessary.readAllStandardError()).contains("tessary: first paint"), 60000);

        ::kill(pid_t(tessary.processId()), SIGTERM);
        QVERIFY(tessary.waitForFinished(60000));
        output += tessary.readAllStandardError();
        QCOMPARE(tessary.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tessary.exitCode(), 0);
        QVERIFY2(!output.contains("Sanitizer") && !output.contains("runtime error:"), output.constData());

        // Nothing of the user's data or settings was created.
        for (const char *variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            QDirIterator files(qEnvironmentVariable(variable), QDir::Files, QDirIterator::Subdirectories);
            QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
        }
    }
};

QTEST_GUILESS_MAIN(tst_TessaryLaunch)
#include "tst_TessaryLaunch.moc"
