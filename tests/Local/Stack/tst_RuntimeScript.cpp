/*
 * Runs the shipped bootstrap script under bash and judges it from outside, by its exit status, its
 * last line of output, and the files and processes it leaves behind. A fixture lays out a
 * throwaway resources folder and passes the script its paths and an environment that a test can
 * adjust first. Tests that need a running bridge install it with "bridge" before they call
 * "start-bridge", which refuses when nothing is installed. What really runs is then read from the
 * pid file and from /proc, so the checks depend on Linux. Guards declared after the fixture end
 * leftover bridges while the fixture's folder still exists, since locals are destroyed in reverse
 * order.
 */
#include "LoopbackServer.h"
#include "ProcessState.h"
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

struct Run {
    // Stays -1 when the script timed out or did not exit normally, so it cannot be mistaken for an
    // exit code, which is 0 to 255.
    int status = -1;
    QString lastLine;
};

// A resources folder with the script and, unless left out, the bridge program beside it.
struct ScriptFixture {
    // Must stay the first member: the initializers of the two paths below use it, and members are
    // initialized in the order of their declaration.
    QTemporaryDir temporary;
    QString runtimes = temporary.filePath(u"Runtimes"_s);
    QString resources = temporary.filePath(u"resources"_s);
    // A copy for this fixture alone, so a variable inserted by one test does not reach another
    // test or the test process itself.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    explicit ScriptFixture(bool withBridge = true)
    {
        // Only the resources folder is made here; the runtimes folder is left for the script or
        // the test to create.
        QDir().mkpath(resources);
        QFile::copy(tessary::test::sourcePath(TESSARY_RUNTIME_SCRIPT), resources + u"/quenra-runtime-bootstrap.sh"_s);
        if (withBridge)
            QFile::link(tessary::test::builtPath(TESSARY_BRIDGE_BINARY), resources + u"/tessary-bridge"_s);
    }

    // Runs the script while the event loop goes on, so that servers of this test answer it.
    Run runServing(const QString &subcommand)
    {
        // There is no time limit here, unlike in run(): the loop ends only when the process does.
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QEventLoop loop;
        // Connected before the start, so that the end of a very short run cannot be missed.
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        process.start(u"/bin/bash"_s,
                      QStringList{resources + u"/quenra-runtime-bootstrap.sh"_s, runtimes, subcommand, resources});
        // A process that failed to start never emits finished, and the loop would then wait
        // forever.
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        // Splitting an empty string still yields one empty entry, so last() is valid even when the
        // script prints nothing.
        const QStringList lines = QString::fromUtf8(process.readAll()).trimmed().split(u'\n');
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, lines.last().trimmed()};
    }

    // Blocks without turning the event loop, so a server living in this thread could not answer
    // the script; such tests need runServing(). Extra arguments follow the resources folder on the
    // command line.
    Run run(const QString &subcommand, const QStringList &arguments = {})
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        // Errors and normal output share one stream, so the last line is the final message
        // whichever of the two it was written to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(u"/bin/bash"_s,
                      QStringList{resources + u"/quenra-runtime-bootstrap.sh"_s, runtimes, subcommand, resources}
                          + arguments);
        if (!process.waitForFinished(60'000)) {
            process.kill();
            // Waits for the killed process to be reaped before the QProcess goes out of scope; the
            // caller then gets status -1 and an empty line.
            process.waitForFinished();
            return {};
        }
        const QStringList lines = QString::fromUtf8(process.readAll()).trimmed().split(u'\n');
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, lines.last().trimmed()};
    }

    // Worked out at the time of the call, so it follows a test that assigns another runtimes
    // folder.
    QString pidFile() const { return runtimes + u"/run/bridge.pid"_s; }
};

// Ends a bridge a failed check left running.
struct BridgeGuard {
    qint64 pid = 0;
    ~BridgeGuard()
    {
        if (processRuns(pid))
            ::kill(pid_t(pid), SIGTERM);
    }
};

bool portIsAnswering(quint16 port)
{
    // A refused connection returns false at once; the five seconds only bound a connection that
    // gets no reply.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5'000);
}

quint16 freePort()
{
    // Listening without naming a port lets the system pick one. The probe closes on return, so the
    // number is free at that moment but not reserved. Zero means that listening failed.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// The processes whose command line mentions `text`, or that run `program`.
QList<qint64> processes(const QString &program, const QByteArray &text = {})
{
    QList<qint64> found;
    // /proc shows the resolved path of an executable, so links in the given path have to be
    // resolved before the two can be compared.
    const QString target = QFileInfo(program).canonicalFilePath();
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Skips entries of /proc that are not process ids, such as "self", and processes that have
        // already ended.
        if (!number || !processRuns(pid))
            continue;
        QString executable = QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid));
        // The kernel adds this suffix once the file of a running program has been removed or
        // replaced. Without stripping it, a bridge whose installed copy was replaced would go
        // unnoticed.
        executable.remove(u" (deleted)"_s);
        QFile commandLine(u"/proc/%1/cmdline"_s.arg(pid));
        // The arguments in cmdline are separated by zero bytes, so the text must lie within a
        // single argument. An empty text is ruled out first because contains() would accept it for
        // any process.
        const bool mentions =
            !text.isEmpty() && commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(text);
        if ((!program.isEmpty() && executable == target) || mentions)
            found.append(pid);
    }
    return found;
}

// Ends every bridge of a fixture when a check fails before its own stop.
struct BridgesGuard {
    // Resolved only when the guard is destroyed, so the installed program must still be there:
    // declare the guard after the fixture that owns the folder.
    QString program;
    ~BridgesGuard()
    {
        for (const qint64 pid : processes(program))
            ::kill(pid_t(pid), SIGKILL);
    }
};

// A missing or unreadable file gives the same empty result as an empty one.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// The runtime script the app ships, run as the app runs it.
class tst_RuntimeScript : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void subcommandsWithoutWork_data()
    {
        // The column names and types must match what QFETCH and QTEST ask for in the test
        // function.
        QTest::addColumn<QString>("subcommand");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("lastLine");
        const QString image = u"The local image runtimes have no Linux build in this version of Tessary."_s;
        const QString managed = u"The managed MLX runtimes need a Mac with Apple silicon; they have no Linux build."_s;
        QTest::newRow("flux3") << u"image-flux3"_s << 1 << image;
        QTest::newRow("prefetch-image-model")
            << u"prefetch-image-model"_s << 1
            << u"The image server keeps its own model files, and Tessary cannot place a model where it reads them. "
               "Add the model to the image server's models folder, then refresh the models."_s;
        QTest::newRow("text") << u"text"_s << 1 << managed;
        QTest::newRow("speech, without its server program")
            << u"speech"_s << 1 << u"This build is missing its speech server program."_s;
        QTest::newRow("prefetch-speech before the install")
            << u"prefetch-speech"_s << 1 << u"The speech runtime is not installed. Install it first."_s;
        // The space is part of one argument, so the message must quote the whole name back, not
        // just "rm".
        QTest::newRow("unknown") << u"rm -rf"_s << 1 << u"The runtime script has no subcommand \"rm -rf\"."_s;
        // Stopping when nothing runs counts as success, hence status 0 in this row and the next.
        QTest::newRow("stop-bridge, nothing runs") << u"stop-bridge"_s << 0 << u"No managed local bridge is running."_s;
        QTest::newRow("stop-speech, nothing runs") << u"stop-speech"_s << 0 << u"No speech server is running."_s;
    }
    void subcommandsWithoutWork()
    {
        QFETCH(QString, subcommand);
        ScriptFixture fixture;
        // No shell stands between QProcess and bash, so the script receives this text literally.
        // Should the script ever evaluate it, a file named x would appear in the working directory
        // it inherits from this test, which the last check looks for.
        const Run run = fixture.run(subcommand, {u"$(touch x)"_s});
        QTEST(run.status, "status");
        QTEST(run.lastLine, "lastLine");
        QVERIFY(!QFile::exists(u"x"_s));
    }

    // The image step installs nothing: it asks the configured image server for its models.
    void imageServerCheck()
    {
        // Answers from this thread's event loop, which is why the script below goes through
        // runServing().
        LoopbackServer server;
        server.on("GET", u"/sdapi/v1/sd-models"_s, LoopbackReply::json(200, R"([{"title":"a [1]","model_name":"a"}])"));
        ScriptFixture answering;
        answering.environment.insert(u"TESSARY_BRIDGE_IMAGE_UPSTREAM"_s, server.origin().toString());
        const Run ready = answering.runServing(u"image"_s);
        QCOMPARE(ready.status, 0);
        QCOMPARE(ready.lastLine, u"Image server ready at "_s + server.origin().toString());
        // The environments folder is where the installs of the other tests land, so its absence
        // shows that nothing was installed.
        QVERIFY(!QDir(answering.runtimes + u"/environments"_s).exists());

        ScriptFixture silent;
        silent.environment.insert(u"TESSARY_BRIDGE_IMAGE_UPSTREAM"_s, u"127.0.0.1:9"_s);
        const Run missing = silent.run(u"image"_s);
        QCOMPARE(missing.status, 1);
        QCOMPARE(missing.lastLine, u"No image server answers at http://127.0.0.1:9. Start one that offers the Stable "
                                   "Diffusion web API there, then try again."_s);
        silent.environment.insert(u"TESSARY_BRIDGE_IMAGE_UPSTREAM"_s, u"example.com:80"_s);
        QCOMPARE(silent.run(u"image"_s).status, 1);
    }

    void refusals()
    {
        ScriptFixture withoutBridge(false);
        // This failed install leaves nothing behind, so the start that follows still finds no
        // installed bridge.
        QCOMPARE(withoutBridge.run(u"bridge"_s).lastLine, u"This build is missing its local bridge program."_s);
        QCOMPARE(withoutBridge.run(u"start-bridge"_s).lastLine,
                 u"The local bridge is not installed. Set up the local runtime first."_s);

        ScriptFixture badPort;
        // Starts with digits, so a check that only read the leading number would accept it as 53.
        // The stop has nothing to end here, yet must still refuse the value.
        badPort.environment.insert(u"TESSARY_BRIDGE_PORT"_s, u"53x"_s);
        const Run run = badPort.run(u"stop-bridge"_s);
        QCOMPARE(run.status, 1);
        QCOMPARE(run.lastLine, u"TESSARY_BRIDGE_PORT is not a port number."_s);
    }

    // A pid file that names another program (here this test) is never signalled.
    void aForeignProcessIsLeftAlone()
    {
        ScriptFixture fixture;
        QCOMPARE(fixture.run(u"bridge"_s).status, 0);
        QDir().mkpath(fixture.runtimes + u"/run"_s);
        QFile pid(fixture.pidFile());
        QVERIFY(pid.open(QIODevice::WriteOnly));
        // This id belongs to a live process, so a check for mere existence would pass; only
        // comparing the program tells it from a bridge. A signal sent by mistake would hit the
        // test itself.
        pid.write(QByteArray::number(::getpid()) + '\n');
        pid.close();
        const Run run = fixture.run(u"stop-bridge"_s);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.lastLine, u"No managed local bridge is running."_s);
        // The file that names no bridge is cleaned up even though nothing was stopped.
        QVERIFY(!QFile::exists(fixture.pidFile()));
    }

    // Killed at any moment of a start (the script and whatever it runs at that moment), the
    // script never leaves a bridge running that its pid file does not name: the app could
    // neither stop it nor start another. The first round kills it while the pid is being
    // recorded (a stand-in "mv" waits there); the others at moments spread over the start.
    void aBridgeNeverRunsUnrecorded()
    {
        ScriptFixture fixture;
        const quint16 port = freePort();
        fixture.environment.insert(u"TESSARY_BRIDGE_PORT"_s, QString::number(port));
        fixture.environment.insert(u"TESSARY_OUTPUT_ROOT"_s, fixture.temporary.filePath(u"Outputs"_s));
        QCOMPARE(fixture.run(u"bridge"_s).status, 0);
        const QString program = fixture.runtimes + u"/environments/bridge/bin/tessary-bridge"_s;
        const BridgesGuard guard{program};

        const QString tools = fixture.temporary.filePath(u"tools"_s);
        const QString marker = fixture.temporary.filePath(u"recording"_s);
        QVERIFY(QDir().mkpath(tools));
        QVERIFY(writeFile(tools + u"/mv"_s, "#!/bin/sh\n"
                                            "case \"$*\" in *bridge.pid) : >\"$RECORDING_MARKER\"; sleep 1 ;; esac\n"
                                            "exec "
                                                + QFile::encodeName(QStandardPaths::findExecutable(u"mv"_s))
                                                + " \"$@\"\n"));
        QVERIFY(QFile::setPermissions(tools + u"/mv"_s, QFile::ReadOwner | QFile::ExeOwner));

        for (int round = 0; round < 16; ++round) {
            QProcessEnvironment environment = fixture.environment;
            if (round == 0) {
                environment.insert(u"PATH"_s, tools + u':' + environment.value(u"PATH"_s));
                environment.insert(u"RECORDING_MARKER"_s, marker);
            }
            QProcess script;
            script.setProcessEnvironment(environment);
            script.setStandardOutputFile(QProcess::nullDevice());
            script.setStandardErrorFile(QProcess::nullDevice());
            // A session of its own, so that it and what it runs can be killed together.
            script.start(u"setsid"_s, {u"/bin/bash"_s, fixture.resources + u"/quenra-runtime-bootstrap.sh"_s,
                                       fixture.runtimes, u"start-bridge"_s, fixture.resources});
            QVERIFY(script.waitForStarted());
            // setsid makes the script the leader of a group with its own id; taken now, since a
            // start that ends first leaves QProcess reporting no id at all.
            const qint64 leader = script.processId();
            if (round == 0)
                QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 30'000);
            else
                QTest::qWait(round * 20);
            // SIGKILL cannot be caught, so the script gets no chance to tidy up. Rounds 1 to 15
            // reach this point after waits of 20 to 300 ms, in steps of 20 ms.
            signalChildGroup(leader, SIGKILL);
            // A later round may find the start already done, its bridge running and recorded.
            QVERIFY(script.state() == QProcess::NotRunning || script.waitForFinished(30'000));

            // Once every start the script began has become a bridge or ended:
            QTRY_VERIFY_WITH_TIMEOUT(processes({}, QFile::encodeName(fixture.pidFile())).isEmpty(), 30'000);
            // The wait above looks for the pid file's path on command lines, while this search
            // goes by the executable itself. Finding none is fine, as the kill may have come
            // before the bridge began; one is fine only if the pid file names it.
            const QList<qint64> running = processes(program);
            QVERIFY(running.size() <= 1);
            if (!running.isEmpty())
                QCOMPARE(contents(fixture.pidFile()).trimmed(), QByteArray::number(running.first()));
            // Brings the folder back to a state without a bridge for the next round, and must
            // succeed whether or not one was running.
            const Run stopped = fixture.run(u"stop-bridge"_s);
            QCOMPARE(stopped.status, 0);
            QTRY_VERIFY_WITH_TIMEOUT(processes(program).isEmpty(), 30'000);
        }
    }

    // A killed install leaves its staged copy; the next install removes it (a link by that
    // name goes, its target stays), and nothing else of the folder.
    void stagedCopiesOfAKilledInstallAreRemoved()
    {
        ScriptFixture fixture;
        QTemporaryDir outside;
        const QString victim = outside.filePath(u"victim"_s);
        QVERIFY(writeFile(victim, "precious"));
        const QString bin = fixture.runtimes + u"/environments/bridge/bin"_s;
        QVERIFY(QDir().mkpath(bin));
        // Two leftovers carry the staged name with different endings, one a plain file and one a
        // link; notes.txt beside them shows that the cleanup goes by name and does not empty the
        // folder.
        QVERIFY(writeFile(bin + u"/.tessary-bridge.AbC123"_s, "half a copy"));
        QVERIFY(QFile::link(victim, bin + u"/.tessary-bridge.Xy9876"_s));
        QVERIFY(writeFile(bin + u"/notes.txt"_s, "mine"));
        QCOMPARE(fixture.run(u"bridge"_s).status, 0);
        // Hidden makes leftover dot files show up, and System makes a link show up even if its
        // target is gone. The listing is sorted by name, so the order of the expected list
        // matters.
        QCOMPARE(QDir(bin).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{u"notes.txt"_s, u"tessary-bridge"_s}));
        QCOMPARE(contents(victim), QByteArray("precious"));
    }

    // A link planted in the runtime folder is never written through: the log's link is
    // replaced by the log, a folder that is a link is refused.
    void writesNeverFollowLinks()
    {
        ScriptFixture fixture;
        fixture.environment.insert(u"TESSARY_BRIDGE_PORT"_s, QString::number(freePort()));
        fixture.environment.insert(u"TESSARY_OUTPUT_ROOT"_s, fixture.temporary.filePath(u"Outputs"_s));
        QCOMPARE(fixture.run(u"bridge"_s).status, 0);
        const BridgesGuard guard{fixture.runtimes + u"/environments/bridge/bin/tessary-bridge"_s};
        QTemporaryDir outside;
        const QString victim = outside.filePath(u"victim"_s);
        QVERIFY(writeFile(victim, "precious"));
        QVERIFY(QDir().mkpath(fixture.runtimes + u"/logs"_s));
        const QString log = fixture.runtimes + u"/logs/bridge.log"_s;
        QVERIFY(QFile::link(victim, log));

        // The link is already in place when the bridge starts, so log output written through it
        // would change the victim's bytes.
        QCOMPARE(fixture.run(u"start-bridge"_s).status, 0);
        QCOMPARE(contents(victim), QByteArray("precious"));
        QVERIFY(!QFileInfo(log).isSymLink());
        // The text may reach the log after the script has returned, so it is polled for instead of
        // read once.
        QTRY_VERIFY_WITH_TIMEOUT(contents(log).contains("LISTENING"), 30'000);
        QVERIFY(contents(log).contains("starting the local bridge"));
        // Has to come before the run folder is removed, since the pid file that identifies the
        // bridge lies in there.
        QCOMPARE(fixture.run(u"stop-bridge"_s).status, 0);

        QVERIFY(QDir(fixture.runtimes + u"/run"_s).removeRecursively());
        // A link can only be made under a name that is not taken, hence the removal just before.
        QVERIFY(QFile::link(outside.path(), fixture.runtimes + u"/run"_s));
        const Run refused = fixture.run(u"start-bridge"_s);
        QCOMPARE(refused.status, 1);
        // The message names the runtimes folder as a whole, not the run folder inside it.
        QCOMPARE(refused.lastLine, u"The folder %1 cannot be written."_s.arg(fixture.runtimes));
        // Victim must be the only entry: a pid file or temporary file here would mean the script
        // had written through the link before refusing.
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"victim"_s});
    }

    // A line break in the runtime folder's name does not split the message the user sees.
    void aLineBreakInAFolderNameKeepsTheMessageOneLine()
    {
        ScriptFixture fixture;
        // Takes effect because the path is passed on with each run; the resources folder keeps its
        // ordinary name.
        fixture.runtimes = fixture.temporary.filePath(u"Run\ntimes"_s);
        const Run run = fixture.run(u"bridge"_s);
        QCOMPARE(run.status, 0);
        // The expected text holds a backslash and the letter n, not a line break. With a real
        // break, run() would split the message there and lastLine would be only
        // "times/environments/bridge".
        QCOMPARE(run.lastLine,
                 u"Installed the local bridge in %1/Run\\ntimes/environments/bridge"_s.arg(fixture.temporary.path()));
    }

    void speechSetUp()
    {
        if (!QFileInfo(u"/usr/bin/espeak-ng"_s).isExecutable() || !QFileInfo(u"/usr/bin/python3"_s).isExecutable())
            QSKIP("needs the Debian packages python3 and espeak-ng");
        ScriptFixture fixture;
        // The fixture supplies only the bridge, so the speech server has to be added here; without
        // it the install ends with the "missing its speech server program" message from the table
        // above.
        QVERIFY(QFile::link(tessary::test::builtPath(TESSARY_SPEECH_SERVER_BINARY),
                            fixture.resources + u"/tessary-speech-server"_s));
        for (int pass = 0; pass < 2; ++pass) { // a repair over an installed runtime too
            const Run run = fixture.run(u"speech"_s);
            QCOMPARE(run.status, 0);
            const QString bin = fixture.runtimes + u"/environments/speech/bin/"_s;
            // Both sides are resolved because /usr/bin/python3 is itself usually a link to a
            // versioned program.
            QCOMPARE(QFileInfo(bin + u"python"_s).canonicalFilePath(),
                     QFileInfo(u"/usr/bin/python3"_s).canonicalFilePath());
            QCOMPARE(QFileInfo(bin + u"espeak-ng"_s).canonicalFilePath(),
                     QFileInfo(u"/usr/bin/espeak-ng"_s).canonicalFilePath());
        }
        // The same subcommand ends with status 1 before the install, as its row in the table above
        // expects.
        QCOMPARE(fixture.run(u"prefetch-speech"_s).status, 0);

        // A pid file naming another program (this test) is never signalled.
        QDir().mkpath(fixture.runtimes + u"/run"_s);
        QFile pid(fixture.runtimes + u"/run/speech.pid"_s);
        QVERIFY(pid.open(QIODevice::WriteOnly));
        pid.write(QByteArray::number(::getpid()) + '\n');
        pid.close();
        const Run stop = fixture.run(u"stop-speech"_s);
        QCOMPARE(stop.status, 0);
        QCOMPARE(stop.lastLine, u"No speech server is running."_s);
        // Looks the name up on disk again, so it sees the script's removal although this object
        // created the file.
        QVERIFY(!pid.exists());
    }

    void installStartAndStop()
    {
        ScriptFixture fixture;
        QTcpServer probe;
        // The probe keeps listening until it is closed below, so the port is taken during the
        // first start. Installing does not depend on the port and succeeds meanwhile.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        // Something else on the port: the start refuses.
        fixture.environment.insert(u"TESSARY_BRIDGE_PORT"_s, QString::number(port));
        fixture.environment.insert(u"TESSARY_OUTPUT_ROOT"_s, fixture.temporary.filePath(u"Outputs"_s));
        QCOMPARE(fixture.run(u"bridge"_s).status, 0);
        QVERIFY(QFileInfo(fixture.runtimes + u"/environments/bridge/bin/tessary-bridge"_s).isExecutable());
        const Run refused = fixture.run(u"start-bridge"_s);
        QCOMPARE(refused.status, 1);
        QVERIFY(refused.lastLine.startsWith(u"Another program is using port"_s));
        // Frees the same port number for the real start, so the environment needs no change.
        probe.close();

        // An installed bridge of another version is replaced by the one shipped before it starts.
        const QString installed = fixture.runtimes + u"/environments/bridge/bin/tessary-bridge"_s;
        // Removing the entry first makes the write below create a new file, so it cannot reach the
        // built bridge even if the installed one were a link to it.
        QVERIFY(QFile::remove(installed));
        QFile earlier(installed);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        // Were this script started in place of the bridge, it would end at once with code 3 and
        // nothing would answer on the port.
        earlier.write("#!/bin/sh\nexit 3\n");
        earlier.close();
        QVERIFY(earlier.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const Run started = fixture.run(u"start-bridge"_s);
        QCOMPARE(started.status, 0);
        // Asked once without polling, so start-bridge may only return after the bridge accepts
        // connections.
        QVERIFY(portIsAnswering(port));
        // The planted script is 17 bytes long, so equal sizes show that it was replaced by the
        // shipped program.
        QCOMPARE(QFileInfo(installed).size(), QFileInfo(tessary::test::builtPath(TESSARY_BRIDGE_BINARY)).size());
        QFile pidFile(fixture.pidFile());
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        // A failed check returns from the test function, and the guard then ends the bridge on the
        // way out. Text that is not a number would give a pid of 0.
        const BridgeGuard guard{pidFile.readAll().trimmed().toLongLong()};
        const qint64 pid = guard.pid;
        QVERIFY(processRuns(pid));
        QVERIFY(fixture.run(u"start-bridge"_s).lastLine.startsWith(u"The managed local bridge is already running"_s));

        const Run stopped = fixture.run(u"stop-bridge"_s);
        QCOMPARE(stopped.status, 0);
        QCOMPARE(stopped.lastLine, u"Managed local bridge stopped"_s);
        // The port and the pid file must be gone as soon as the stop returns, while the process
        // itself is given time to disappear.
        QVERIFY(!portIsAnswering(port));
        QVERIFY(!QFile::exists(fixture.pidFile()));
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(pid), 30'000);
    }
};

// Provides a QCoreApplication, whose event loop the processes and sockets rely on, without needing
// a display.
QTEST_GUILESS_MAIN(tst_RuntimeScript)
#include "tst_RuntimeScript.moc"
