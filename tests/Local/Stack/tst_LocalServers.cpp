#include <QCoro/QCoroTask>
#include "TestPaths.h"

#include "StackFixture.h"

#include "ApplicationSupportDirectory.h"
#include "AwaitTask.h"
#include "DetachedProcessRegistry.h"
#include "RuntimeLocations.h"
#include "RuntimeProcessEnvironmentBuilder.h"
#include "StackRoot.h"
#include "StandInOllama.h"
#include "SystemManagedProcessLauncher.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Leaves the failure flag set by a failed operation, so a test can see that it stays.
void failOnce(StackFixture &fixture, StackViewModel &model)
{
    const auto play = fixture.launcher->answer;
    fixture.launcher->answer = [](const ManagedProcessRequest &) -> QString {
        throw StackError::commandFailed(u"earlier failure"_s);
    };
    QVERIFY(fixture.runEntry([&] { model.stopSpeechServer(); }));
    QVERIFY(model.lastOperationFailed());
    fixture.launcher->answer = play;
    fixture.launcher->requests.clear();
}

quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool portAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5'000);
}

// Children of this test whose command line names `program`.
QList<pid_t> childrenRunning(const QString &program)
{
    QList<pid_t> found;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        QFile commandLine(u"/proc/%1/cmdline"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !commandLine.open(QIODevice::ReadOnly))
            continue;
        const QByteArray status = stat.readAll();
        const QList<QByteArray> fields = status.mid(status.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == ::getpid() && fields[0] != "Z"
            && commandLine.readAll().contains(QFile::encodeName(program)))
            found.append(pid);
    }
    return found;
}

// The real launcher, with the test's environment and anything the test adds.
std::shared_ptr<SystemManagedProcessLauncher> systemLauncher(const QMap<QString, QString> &extra = {})
{
    QMap<QString, QString> base = RuntimeProcessEnvironmentBuilder::capturingProcessEnvironment().base();
    base.insert(extra);
    return std::make_shared<SystemManagedProcessLauncher>(std::make_shared<RuntimeProcessEnvironmentBuilder>(base));
}

} // namespace

class tst_LocalServers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pullRefusals_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::newRow("option-like") << u"-rf"_s;
        QTest::newRow("a space inside") << u"granite 3"_s;
        QTest::newRow("only blanks") << u"  \n"_s;
        QTest::newRow("a path") << u"../models"_s;
    }
    void pullRefusals()
    {
        QFETCH(QString, identifier);
        StackFixture fixture;
        StackViewModel &model = fixture.make();
        QSignalSpy working(&model, &StackViewModel::isWorkingChanged);
        model.pullOllamaModel(identifier);
        QCOMPARE(model.message(), u"Enter a valid Ollama model ID, such as granite3.3:2b."_s);
        QCOMPARE(working.count(), 0);
        QVERIFY(model.lastOperationFailed());
        QCoreApplication::processEvents();
        QVERIFY(fixture.launcher->requests.isEmpty());
    }

    void pull_data()
    {
        QTest::addColumn<bool>("ollamaUp");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("failure"); // the pull's last line when it fails
        QTest::addColumn<QString>("message");
        QTest::newRow("downloaded") << true << true << QString() << u"Downloaded granite3.3:2b"_s;
        QTest::newRow("Ollama silent") << false << true << QString() << u"Start Ollama before downloading a model."_s;
        QTest::newRow("Ollama not installed")
            << true << false << QString() << u"Ollama is not installed in a standard location."_s;
        QTest::newRow("the pull fails") << true << true << u"Error: pull model manifest: file does not exist"_s
                                        << u"Error: pull model manifest: file does not exist"_s;
    }
    void pull()
    {
        QFETCH(bool, ollamaUp);
        QFETCH(bool, installed);
        QFETCH(QString, failure);
        StackFixture fixture;
        fixture.services.ollamaUp = ollamaUp;
        fixture.configure = [&](StackViewModel::Configuration &configuration) {
            configuration.locateOllamaExecutable = [installed] {
                return installed ? std::optional(QUrl::fromLocalFile(u"/usr/local/bin/ollama"_s)) : std::nullopt;
            };
        };
        fixture.launcher->answer = [&](const ManagedProcessRequest &) -> QString {
            if (!failure.isEmpty())
                throw StackError::commandFailed(u"pulling manifest\n"_s + failure);
            return u"success"_s;
        };
        StackViewModel &model = fixture.make();
        test::await(model.refresh());
        // A failed pull is marked failed, so it stays in view; a good one leaves an earlier
        // failure as it was.
        const bool fails = !ollamaUp || !installed || !failure.isEmpty();
        if (!fails)
            failOnce(fixture, model);
        MessageLog messages(model);
        QVERIFY(fixture.runEntry([&] { model.pullOllamaModel(u"  granite3.3:2b\n"_s); }));

        QCOMPARE(messages.lines.value(0), u"Downloading granite3.3:2b…"_s);
        QTEST(model.message(), "message");
        QVERIFY(model.lastOperationFailed());
        QVERIFY(!model.isWorking());
        if (!ollamaUp || !installed) {
            QVERIFY(fixture.launcher->requests.isEmpty());
            return;
        }
        QCOMPARE(fixture.launcher->requests.size(), 1);
        const ManagedProcessRequest &run = fixture.launcher->requests.at(0);
        QCOMPARE(run.executable, QUrl::fromLocalFile(u"/usr/local/bin/ollama"_s));
        QCOMPARE(run.arguments, QStringList({u"pull"_s, u"granite3.3:2b"_s}));
        QVERIFY(run.environment.isEmpty());
        QVERIFY(!run.mode.isDetached());
        QCOMPARE(run.failureLabel, u"ollama"_s);
    }

    void startOllama_data()
    {
        QTest::addColumn<bool>("given");      // the caller passes the executable
        QTest::addColumn<bool>("rootAccess"); // the stack root's access is open already
        QTest::newRow("looked up, access opened for the launch") << false << false;
        QTest::newRow("given, access already open") << true << true;
    }
    void startOllama()
    {
        QFETCH(bool, given);
        QFETCH(bool, rootAccess);
        StackFixture fixture;
        fixture.services.ollamaUp = false;
        int lookups = 0;
        fixture.configure = [&](StackViewModel::Configuration &configuration) {
            configuration.locateOllamaExecutable = [&] {
                ++lookups;
                return std::optional(QUrl::fromLocalFile(u"/usr/bin/ollama"_s));
            };
        };
        if (rootAccess)
            fixture.bookmarks->defaults().setData(StackRoot::bookmarkKey, fixture.path(u"stack"_s).toUtf8());
        int openDuringLaunch = -1;
        fixture.launcher->answer = [&](const ManagedProcessRequest &) {
            openDuringLaunch = fixture.bookmarks->starts - fixture.bookmarks->stops;
            return QString();
        };
        StackViewModel &model = fixture.make();
        QCOMPARE(model.stackRootAccessIsActive(), rootAccess);
        const int startsBefore = fixture.bookmarks->starts;
        const int stopsBefore = fixture.bookmarks->stops;
        QSignalSpy health(&model, &StackViewModel::healthChanged);
        QVERIFY(fixture.runEntry([&] {
            if (given)
                model.startOllama(QUrl::fromLocalFile(fixture.path(u"bin/ollama"_s)));
            else
                model.startOllama();
        }));
        QCOMPARE(model.message(), u"Ollama launched"_s);
        QCOMPARE(lookups, given ? 0 : 1);
        QCOMPARE(fixture.clock.sleeps, QList<AsyncClock::Duration>({std::chrono::seconds(1)}));

        const ManagedProcessRequest &run = fixture.launcher->requests.at(0);
        QCOMPARE(run.executable.toLocalFile(), given ? fixture.path(u"bin/ollama"_s) : u"/usr/bin/ollama"_s);
        QCOMPARE(run.arguments, QStringList{u"serve"_s});
        QVERIFY(run.mode.isDetached());
        QCOMPARE(run.mode.log().toLocalFile(), fixture.path(u"stack/logs/ollama.out"_s));
        QCOMPARE(run.environment, fixture.storage->accessLease(LocalRuntimeID::ollama).environment);
        QVERIFY(run.environment.contains(u"OLLAMA_MODELS"_s));
        QCOMPARE(run.failureLabel, u"ollama"_s);
        // The refresh at the end opens and closes its own access; the launch opened one only
        // when none was open, and closed it after.
        const int launchStarts = fixture.bookmarks->starts - startsBefore - (rootAccess ? 0 : 1);
        QCOMPARE(launchStarts, rootAccess ? 0 : 1);
        QCOMPARE(fixture.bookmarks->stops - stopsBefore, rootAccess ? 0 : 2);
        QCOMPARE(openDuringLaunch, 1);

        // While Ollama answers, a start only says so.
        fixture.services.ollamaUp = true;
        test::await(model.refresh());
        fixture.launcher->requests.clear();
        QSignalSpy working(&model, &StackViewModel::isWorkingChanged);
        model.startOllama();
        QCOMPARE(model.message(), u"Ollama is already running"_s);
        QCOMPARE(working.count(), 0);
        QVERIFY(fixture.launcher->requests.isEmpty());
    }

    void startOllamaFailures()
    {
        // Not installed: its message as a failure, no launch.
        StackFixture fixture;
        fixture.services.ollamaUp = false;
        StackViewModel &model = fixture.make();
        QVERIFY(fixture.runEntry([&] { model.startOllama(); }));
        QCOMPARE(model.message(), u"Ollama is not installed in a standard location."_s);
        QVERIFY(model.lastOperationFailed() && !model.isWorking());
        QVERIFY(fixture.launcher->requests.isEmpty());
        QCOMPARE(fixture.bookmarks->starts, fixture.bookmarks->stops);
    }

    void startSpeechServer_data()
    {
        QTest::addColumn<bool>("runtimeValid");
        QTest::addColumn<int>("packagesAfter"); // checks answering false before the packages look present
        QTest::addColumn<bool>("repairFails");
        QTest::addColumn<bool>("launcherPresent");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("runs");
        const QString starting = u"Starting speech server…"_s;
        const QString repairing = u"Repairing the speech runtime…"_s;
        QTest::newRow("packages present")
            << true << 0 << false << true << QStringList{starting, u"Speech server launched"_s}
            << QStringList{u"speech server"_s};
        QTest::newRow("repaired first") << true << 1 << false << true
                                        << QStringList{starting, repairing, starting, u"Speech server launched"_s}
                                        << QStringList{u"speech"_s, u"speech server"_s};
        QTest::newRow("still missing after the repair")
            << true << 2 << false << true
            << QStringList{starting, repairing, u"The speech runtime still cannot start its server."_s}
            << QStringList{u"speech"_s};
        QTest::newRow("the repair fails")
            << true << 1 << true << true
            << QStringList{starting, repairing, u"The speech runtime needs the Debian package espeak-ng."_s}
            << QStringList{u"speech"_s};
        QTest::newRow("runtime not installed")
            << false << 0 << false << true << QStringList{starting, u"Install the speech runtime first."_s}
            << QStringList();
        QTest::newRow("launcher missing from the build")
            << true << 0 << false << false
            << QStringList{starting, u"The offline speech launcher is missing. Reinstall this app build."_s}
            << QStringList();
    }
    void startSpeechServer()
    {
        QFETCH(bool, runtimeValid);
        QFETCH(int, packagesAfter);
        QFETCH(bool, repairFails);
        QFETCH(bool, launcherPresent);
        StackFixture fixture;
        if (launcherPresent)
            placeFile(fixture.path(u"resources/quenra-speech-server.py"_s));
        // A chosen speech folder gives a lease, so its release can be counted.
        QDir().mkpath(fixture.path(u"voices"_s));
        fixture.storage->chooseFolder(QUrl::fromLocalFile(fixture.path(u"voices"_s)), LocalRuntimeID::speech);
        int packageChecks = 0;
        fixture.configure = [&](StackViewModel::Configuration &configuration) {
            configuration.speechRuntimeLooksValid = [=] { return runtimeValid; };
            configuration.speechServerPackagesLookPresent = [&] { return packageChecks++ >= packagesAfter; };
        };
        QStringList runs;
        fixture.launcher->answer = [&](const ManagedProcessRequest &request) -> QString {
            const bool server = request.mode.isDetached();
            runs.append(server ? u"speech server"_s : request.arguments.value(2));
            if (!server && repairFails)
                throw StackError::commandFailed(u"The speech runtime needs the Debian package espeak-ng."_s);
            return {};
        };
        StackViewModel &model = fixture.make();
        failOnce(fixture, model);
        runs.clear();
        MessageLog messages(model);
        QVERIFY(fixture.runEntry([&] { model.startSpeechServer(); }));
        QTEST(messages.lines, "messages");
        QTEST(runs, "runs");
        QVERIFY(!model.isWorking());
        QVERIFY(model.lastOperationFailed()); // neither cleared nor set
        QCOMPARE(fixture.clock.sleeps, QList<AsyncClock::Duration>({std::chrono::seconds(1)}));
        // Every lease opened for the start has been released (the stand-in launcher releases
        // the server's as a finished process would).
        QCOMPARE(fixture.bookmarks->starts, fixture.bookmarks->stops);

        if (runs.contains(u"speech server"_s)) {
            const ManagedProcessRequest &server = fixture.launcher->requests.constLast();
            QCOMPARE(server.executable, speechPythonURL());
            const QUrl speech = fixture.services.endpoints().speech;
            QCOMPARE(server.arguments,
                     QStringList({fixture.path(u"resources/quenra-speech-server.py"_s), u"--host"_s, u"127.0.0.1"_s,
                                  u"--port"_s, QString::number(speech.port()), u"--log-dir"_s,
                                  applicationSupportDirectory().toLocalFile() + u"/Runtimes/logs"_s}));
            QMap<QString, QString> environment = fixture.storage->accessLease(LocalRuntimeID::speech).environment;
            QVERIFY(!environment.isEmpty());
            environment.insert(u"HF_HUB_OFFLINE"_s, u"1"_s);
            environment.insert(u"TRANSFORMERS_OFFLINE"_s, u"1"_s);
            QCOMPARE(server.environment, environment);
            QCOMPARE(server.mode.log().toLocalFile(), u"/dev/null"_s);
            QCOMPARE(server.failureLabel, u"python"_s);
            QVERIFY(server.accessLease);
        }
    }

    void aRunningSpeechServerIsNotStartedTwice()
    {
        StackFixture fixture;
        fixture.services.speechUp = true;
        StackViewModel &model = fixture.make();
        test::await(model.refresh());
        QSignalSpy working(&model, &StackViewModel::isWorkingChanged);
        model.startSpeechServer();
        QCOMPARE(model.message(), u"Speech server is already running"_s);
        QCOMPARE(working.count(), 0);
        QCoreApplication::processEvents();
        QVERIFY(fixture.launcher->requests.isEmpty());
    }

    void unload_data()
    {
        QTest::addColumn<QStringList>("resident");
        QTest::addColumn<bool>("ollamaUp");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("failed");
        QTest::newRow("nothing resident") << QStringList() << true << u"No local models are resident"_s << false;
        QTest::newRow("two resident") << QStringList{u"granite3.3:2b"_s, u"qwen3:0.6b"_s} << true
                                      << u"Resident local models unloaded"_s << false;
        QTest::newRow("Ollama silent")
            << QStringList() << false
            << u"Resident models could not be checked. Make sure Ollama is running, then retry Unload."_s << true;
    }
    void unload()
    {
        QFETCH(QStringList, resident);
        QFETCH(bool, ollamaUp);
        QTemporaryDir models;
        StandInOllama ollama(models.path());
        QVERIFY(ollama.listen());
        for (const QString &name : resident)
            QVERIFY(StandInOllama::install(models.path(), name));
        ollama.setResident(resident);
        StackFixture fixture;
        fixture.configure = [&](StackViewModel::Configuration &configuration) {
            LocalServiceEndpoints endpoints = fixture.services.endpoints();
            endpoints.ollama = ollamaUp ? ollama.origin() : fixture.services.server.origin();
            configuration.service = StackService(std::make_shared<KelvoHTTPClient>(), fixture.launcher, endpoints);
        };
        fixture.services.ollamaUp = false;
        StackViewModel &model = fixture.make();
        test::await(model.refresh());
        QCOMPARE(model.health().residentModels.size(), resident.size());
        failOnce(fixture, model);

        // The final refresh runs while the view model is still busy.
        QList<bool> workingAtRefresh;
        connect(&model, &StackViewModel::healthChanged, this, [&] { workingAtRefresh.append(model.isWorking()); });
        MessageLog messages(model);
        QVERIFY(fixture.runEntry([&] { model.unloadResidentModels(); }));
        QCOMPARE(messages.lines.value(0), u"Unloading resident local models…"_s);
        QTEST(model.message(), "message");
        QTEST(model.lastOperationFailed(), "failed");
        QVERIFY(!model.isWorking());
        QVERIFY(model.health().residentModels.isEmpty());
        if (!resident.isEmpty()) {
            QCOMPARE(workingAtRefresh, QList<bool>{true});
            QCOMPARE(ollama.log().unloads, resident);
        }
    }

    // The real Ollama command line, played by the stand-in: a detached `serve` that outlives
    // the view model and its launcher, with its log under the stack root, and a `pull`.
    void ollamaEndToEnd()
    {
        const quint16 port = unusedPort();
        StackFixture fixture;
        const QString standIn = tessary::test::builtPath(TESSARY_STAND_IN_OLLAMA);
        fixture.configure = [&](StackViewModel::Configuration &configuration) {
            LocalServiceEndpoints endpoints = fixture.services.endpoints();
            endpoints.ollama = QUrl(u"http://127.0.0.1:%1"_s.arg(port));
            configuration.service =
                StackService(std::make_shared<KelvoHTTPClient>(),
                             systemLauncher({{u"OLLAMA_HOST"_s, u"127.0.0.1:%1"_s.arg(port)}}), endpoints);
            configuration.locateOllamaExecutable = [standIn] { return std::optional(QUrl::fromLocalFile(standIn)); };
        };
        StackViewModel &model = fixture.make();
        QVERIFY(fixture.runEntry([&] { model.startOllama(); }));
        QCOMPARE(model.message(), u"Ollama launched"_s);
        const auto stopServer = qScopeGuard([&] {
            for (const pid_t pid : childrenRunning(standIn))
                ::kill(pid, SIGTERM);
        });
        QTRY_VERIFY_WITH_TIMEOUT((test::await(model.refresh()), model.health().ollama), 20'000);
        // The server reads the models folder the storage names (OLLAMA_MODELS).
        const QString models = fixture.storage->location(LocalRuntimeID::ollama).url.toLocalFile();
        QVERIFY(StandInOllama::install(models, u"granite3.3:2b"_s));
        test::await(model.refresh());
        QCOMPARE(model.health().installedModels, QStringList{u"granite3.3:2b"_s});
        const QString log = fixture.path(u"stack/logs/ollama.out"_s);
        const auto logSaysListening = [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("LISTENING");
        };
        QTRY_VERIFY_WITH_TIMEOUT(logSaysListening(), 20'000);
        QCOMPARE(QFileInfo(log).permissions() & QFile::WriteOther, QFile::Permissions());

        QVERIFY(fixture.runEntry([&] { model.pullOllamaModel(u"  granite3.3:2b\n"_s); }));
        QCOMPARE(model.message(), u"Downloaded granite3.3:2b"_s);
        QVERIFY(fixture.runEntry([&] { model.pullOllamaModel(u"missing-model"_s); }));
        QCOMPARE(model.message(), u"Error: pull model manifest: file does not exist"_s);

        // The server is the app's child only until the app goes: the view model and the
        // launcher gone, it still answers.
        fixture.model.reset();
        QCOMPARE(childrenRunning(standIn).size(), 1);
        QVERIFY(portAnswers(port));
    }

    // The speech server the app ships, set up by the real runtime script from the system's
    // python3 and espeak-ng, started, refused a second time and stopped.
    void speechServerEndToEnd()
    {
        if (!QFileInfo(u"/usr/bin/espeak-ng"_s).isExecutable() || !QFileInfo(u"/usr/bin/python3"_s).isExecutable())
            QSKIP("needs the Debian packages python3 and espeak-ng");
        const quint16 port = unusedPort();
        StackFixture fixture;
        const QString resources = fixture.path(u"resources"_s);
        QVERIFY(QFile::remove(resources + u"/quenra-runtime-bootstrap.sh"_s));
        QVERIFY(QFile::copy(tessary::test::sourcePath(TESSARY_RUNTIME_SCRIPT),
                            resources + u"/quenra-runtime-bootstrap.sh"_s));
        QVERIFY(
            QFile::copy(tessary::test::sourcePath(TESSARY_SPEECH_LAUNCHER), resources + u"/quenra-speech-server.py"_s));
        QVERIFY(QFile::link(tessary::test::builtPath(TESSARY_SPEECH_SERVER_BINARY),
                            resources + u"/tessary-speech-server"_s));
        // A clean runtime folder: the test's own data folder may hold an earlier run's.
        QDir(applicationSupportDirectory().toLocalFile() + u"/Runtimes/environments/speech"_s).removeRecursively();
        fixture.configure = [&](StackViewModel::Configuration &configuration) {
            LocalServiceEndpoints endpoints = fixture.services.endpoints();
            endpoints.speech = QUrl(u"http://127.0.0.1:%1"_s.arg(port));
            configuration.service = StackService(std::make_shared<KelvoHTTPClient>(), systemLauncher(), endpoints);
        };
        StackViewModel &model = fixture.make();
        const QString server = tessary::test::builtPath(TESSARY_SPEECH_SERVER_BINARY);
        const auto stopServer = qScopeGuard([&] {
            for (const pid_t pid : childrenRunning(QFileInfo(server).fileName()))
                ::kill(pid, SIGTERM);
        });

        QVERIFY(fixture.runEntry([&] { model.startSpeechServer(); }));
        QCOMPARE(model.message(), u"Install the speech runtime first."_s);
        QVERIFY(fixture.runEntry([&] { model.installSpeechRuntime(); }));
        QCOMPARE(model.message(), u"Speech runtime installed"_s);
        QVERIFY(fixture.runEntry([&] { model.downloadSpeechModel(); }));
        QCOMPARE(model.message(), u"espeak-ng speech is ready"_s);
        QVERIFY(fixture.runEntry([&] { model.startSpeechServer(); }));
        QCOMPARE(model.message(), u"Speech server launched"_s);
        QTRY_VERIFY_WITH_TIMEOUT((test::await(model.refresh()), model.health().speech), 20'000);
        const QString pidFile = applicationSupportDirectory().toLocalFile() + u"/Runtimes/run/speech.pid"_s;
        QVERIFY(QFile::exists(pidFile));

        model.startSpeechServer();
        QCOMPARE(model.message(), u"Speech server is already running"_s);

        QVERIFY(fixture.runEntry([&] { model.stopSpeechServer(); }));
        QCOMPARE(model.message(), u"Speech server stopped"_s);
        QVERIFY(!model.lastOperationFailed());
        QVERIFY(!model.health().speech);
        QVERIFY(!QFile::exists(pidFile));
        QTRY_VERIFY_WITH_TIMEOUT(childrenRunning(QFileInfo(server).fileName()).isEmpty(), 20'000);
    }
};

QTEST_GUILESS_MAIN(tst_LocalServers)
#include "tst_LocalServers.moc"
