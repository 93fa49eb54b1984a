/*
 * Runs real programs through the launcher and checks what a caller gets back: trimmed output, a
 * StackError for a failed command, a start error with its errno, or a cancellation. Most tests
 * either await the run directly or start it detached and let the event loop turn until a shared
 * outcome is marked finished, which allows them to act while the child runs. Leases are counted
 * along several of these paths, since each must end in exactly one release. Marker files in
 * temporary folders let scripts and tests signal each other without relying on timing.
 */
#include "AwaitTask.h"
#include "Cancellation.h"
#include "ChildProcess.h"
#include "DetachedTask.h"
#include "ManagedProcessStartError.h"
#include "ManagedProcessAccessLease.h"
#include "ManualClock.h"
#include "RuntimeProcessEnvironmentBuilder.h"
#include "StackError.h"
#include "SystemManagedProcessLauncher.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace tessary;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QUrl shell = QUrl::fromLocalFile(u"/bin/sh"_s);

ManagedProcessRequest shellRequest(const QString &script, const QStringList &arguments = {})
{
    ManagedProcessRequest request;
    request.executable = shell;
    // With sh -c, the first word after the script becomes $0. The extra "sh" fills that place, so
    // the caller's arguments begin at $1.
    request.arguments = QStringList{u"-c"_s, script, u"sh"_s} + arguments;
    request.failureLabel = u"test.sh"_s;
    return request;
}

std::shared_ptr<const ManagedProcessEnvironmentBuilding> capturedEnvironment()
{
    return std::make_shared<RuntimeProcessEnvironmentBuilder>(
        RuntimeProcessEnvironmentBuilder::capturingProcessEnvironment());
}

// Counts how often a lease's action ran.
struct ReleaseCounter {
    std::shared_ptr<int> releases = std::make_shared<int>(0);
    std::shared_ptr<ManagedProcessAccessLease> lease()
    {
        return std::make_shared<ManagedProcessAccessLease>([count = releases] { ++*count; });
    }
    int count() const { return *releases; }
};

// Written by the coroutine and read by the test. The finished flag is set last, so output and
// error are final once it is true.
struct RunOutcome {
    bool finished = false;
    QString output;
    std::exception_ptr error;
};

// The request, token and outcome are taken by value so that they live in the coroutine frame
// across suspension. The launcher is only a reference, so it must outlive the run.
QCoro::Task<> runInto(ManagedProcessLaunching &launcher, ManagedProcessRequest request, CancellationToken cancellation,
                      std::shared_ptr<RunOutcome> outcome)
{
    try {
        outcome->output = co_await launcher.run(std::move(request), std::move(cancellation));
    } catch (...) {
        // Stores whatever was thrown, cancellation included, so that it reaches the test and does
        // not escape from a task nobody awaits.
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}

// Returns while the run may still be in progress. The caller has to keep the event loop turning
// until finished is set, as the QTRY macros do.
std::shared_ptr<RunOutcome> startRun(ManagedProcessLaunching &launcher, ManagedProcessRequest request,
                                     CancellationToken cancellation = {})
{
    auto outcome = std::make_shared<RunOutcome>();
    startDetached(runInto(launcher, std::move(request), std::move(cancellation), outcome));
    return outcome;
}

// Gives a copy of the error if it is an E, and nothing if there was no error or it has another
// type. A test can therefore also assert that a failure is not of a given type.
template <class E>
std::optional<E> errorOf(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E &caught) {
        return caught;
    } catch (...) {
    }
    return std::nullopt;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// Ends a process the test did not start directly, whatever happens in the test.
class KillOnExit {
public:
    ~KillOnExit()
    {
        // The check keeps an unset ID from reaching kill, where 0 would signal the test's own
        // process group.
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
    pid_t pid = 0;
};

// Lets queued work run without waiting for anything in particular.
void turnEventLoop()
{
    // One round may queue work for the next, so a single pass could miss a late effect.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class tst_SystemManagedProcessLauncher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The text column is the whole trimmed output. The message column is used by failing rows
    // alone and is the line picked from that text, or the fallback when there is none.
    void outcomes_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");

        QTest::newRow("success, trimmed") << u"printf '\\n  one\\ntwo  \\n\\n'"_s << true << u"one\ntwo"_s << QString();
        QTest::newRow("output and error share the pipe")
            << u"echo out; echo err >&2"_s << true << u"out\nerr"_s << QString();
        QTest::newRow("exit 3 after two lines")
            << u"echo 'pulling manifest'; echo 'Error: file does not exist'; exit 3"_s << false
            << u"pulling manifest\nError: file does not exist"_s << u"Error: file does not exist"_s;
        QTest::newRow("exit 1 without output") << u"exit 1"_s << false << QString() << u"Command failed"_s;
        // The shell kills itself, so there is no ordinary exit code; this must still count as a
        // failure and keep what was printed before.
        QTest::newRow("killed by a signal") << u"echo dying; kill -KILL $$"_s << false << u"dying"_s << u"dying"_s;
    }
    void outcomes()
    {
        QFETCH(QString, script);
        QFETCH(bool, succeeds);
        QFETCH(QString, text);
        QFETCH(QString, message);

        SystemManagedProcessLauncher launcher(capturedEnvironment());
        ReleaseCounter leases;
        ManagedProcessRequest request = shellRequest(script);
        request.accessLease = leases.lease();
        const auto outcome = startRun(launcher, request);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 20000);
        if (succeeds) {
            QVERIFY(!outcome->error);
            QCOMPARE(outcome->output, text);
        } else {
            const auto error = errorOf<StackError>(outcome->error);
            QVERIFY(error);
            QCOMPARE(error->text(), text);
            QCOMPARE(error->message(), message);
        }
        // Released once the process has gone, exactly once.
        QTRY_COMPARE(leases.count(), 1);
        // The retried check above stops at the first release; turning the loop again lets a second
        // one show up as a count of 2.
        turnEventLoop();
        QCOMPARE(leases.count(), 1);
    }

    void longOutputKeepsOnlyItsLastBytes()
    {
        QTemporaryDir dir;
        QByteArray content;
        // Numbered lines make each position in the content recognisable, so a tail taken from the
        // wrong place cannot match. All bytes are ASCII, so the cut splits no character.
        for (int line = 0; content.size() < 200000; ++line)
            content += "line " + QByteArray::number(line) + " of a chatty installer\n";
        content.truncate(200000);
        writeFile(dir.filePath(u"output"_s), content);

        SystemManagedProcessLauncher launcher(capturedEnvironment());
        ManagedProcessRequest request;
        request.executable = QUrl::fromLocalFile(u"/bin/cat"_s);
        request.arguments = {dir.filePath(u"output"_s)};
        const QString output = test::await(launcher.run(request, {}));
        // Of 200,000 bytes the last 65,536 remain, and trimming comes after the cut.
        QCOMPARE(output, QString::fromLatin1(content.right(65536)).trimmed());
    }

    void eventLoopKeepsTurningWhileOutputFlows()
    {
        // The child writes 200,000 lines, says so, and then keeps writing until the event
        // loop has answered: an interface starved by the reading would never answer.
        QTemporaryDir dir;
        const QString flowing = dir.filePath(u"flowing"_s);
        const QString answered = dir.filePath(u"answered"_s);
        SystemManagedProcessLauncher launcher(capturedEnvironment());
        CancellationSource cancel;
        // The script gets the two marker paths as $1 and $2. It creates the first after its
        // 200,000 lines and loops until the second exists, so the run can finish only if the
        // test's timer got to fire meanwhile.
        const auto outcome =
            startRun(launcher,
                     shellRequest(u"seq 1 200000; : > \"$1\"; while [ ! -e \"$2\" ]; do seq 1 1000; done; echo last"_s,
                                  {flowing, answered}),
                     cancel.token());
        // If a check fails early, the script would go on looping for an answer that no longer
        // comes; cancelling on the way out ends it.
        const auto stopTheChild = qScopeGuard([&] { cancel.cancel(); });
        int turns = 0;
        // Declared after the variables its handler captures by reference, so it is destroyed
        // before them.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            ++turns;
            if (QFile::exists(flowing) && !QFile::exists(answered))
                writeFile(answered, {});
        });
        // An interval of 0 fires whenever the event loop comes round, which makes the turn count a
        // measure of how often it was free.
        poll.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 60000);
        QVERIFY(!outcome->error);
        QVERIFY(outcome->output.endsWith(u"\nlast"_s));
        QVERIFY(turns > 1);
    }

    void characterCutAtTheBoundaryIsDropped_data()
    {
        QTest::addColumn<int>("tailBytes");
        // Four-byte characters from the start, then 1 to 3 ASCII bytes, so the 64 KiB
        // boundary falls 1 to 3 bytes into a character.
        QTest::newRow("one byte into the character") << 1;
        QTest::newRow("two bytes into the character") << 2;
        QTest::newRow("three bytes into the character") << 3;
    }
    void characterCutAtTheBoundaryIsDropped()
    {
        QFETCH(int, tailBytes);
        const QByteArray face = "\xF0\x9F\x98\x80";
        // The 20,000 characters take 80,000 bytes, well over the limit, so the front is sure to be
        // cut.
        QByteArray content = face.repeated(20000) + QByteArray(tailBytes, 'y');
        QTemporaryDir dir;
        writeFile(dir.filePath(u"output"_s), content);

        SystemManagedProcessLauncher launcher(capturedEnvironment());
        ManagedProcessRequest request;
        request.executable = QUrl::fromLocalFile(u"/bin/cat"_s);
        request.arguments = {dir.filePath(u"output"_s)};
        const QString output = test::await(launcher.run(request, {}));
        // For a tail of 1 byte, 65535 / 4 gives 16383 whole characters, or 65532 bytes. With the
        // tail that makes 65533, and the 3 bytes left over belong to the cut character and must be
        // missing from the output.
        const int wholeFaces = (65536 - tailBytes) / 4;
        QCOMPARE(output, QString::fromUtf8(face.repeated(wholeFaces) + QByteArray(tailBytes, 'y')));
    }

    void grandchildHoldingThePipeEndsTheRunAfterTheGracePeriod()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(u"sleeper"_s);
        // Time moves only when the test advances it, so the grace period can be checked to the
        // millisecond without waiting.
        test::ManualClock clock;
        SystemManagedProcessLauncher launcher(capturedEnvironment(), clock);
        // The shell exits at once; the sleep it left behind keeps the pipe open.
        const auto outcome = startRun(launcher, shellRequest(u"sleep 120 & echo $! > \"$1\"; echo $!"_s, {pidFile}));
        QTRY_COMPARE_WITH_TIMEOUT(clock.sleeperCount(), 1, 20000); // the exit came, the grace began
        // Guard the sleeper before anything here can fail.
        KillOnExit grandchild;
        QFile written(pidFile);
        QVERIFY(written.open(QIODevice::ReadOnly));
        bool ok = false;
        // The ID is read from the file because the same number in the output is not available
        // until the run finishes.
        grandchild.pid = written.readAll().trimmed().toInt(&ok);
        QVERIFY(ok);
        QVERIFY(!outcome->finished);

        // The two steps pin the period at 2000 ms: at 1999 the run must still be waiting, and one
        // more millisecond ends it.
        clock.advance(1999ms);
        turnEventLoop();
        QVERIFY(!outcome->finished);
        clock.advance(1ms);
        QTRY_VERIFY(outcome->finished);

        QVERIFY(!outcome->error);
        // Giving up on the pipe must not lose what was read before: the output still holds the
        // number the shell printed.
        QCOMPARE(outcome->output.trimmed().toInt(), grandchild.pid);
        QCOMPARE(::kill(grandchild.pid, 0), 0); // still running, and ended by the guard
    }

    void cancellingTerminatesTheChild()
    {
        QTemporaryDir dir;
        const QString started = dir.filePath(u"started"_s);
        const QString terminated = dir.filePath(u"terminated"_s);
        SystemManagedProcessLauncher launcher(capturedEnvironment());
        ReleaseCounter leases;
        // The trap is installed before the first marker is written, so a cancel sent after seeing
        // the marker cannot hit a shell without it. The sleeps are short because a shell runs a
        // trap only after its foreground command ends.
        ManagedProcessRequest request =
            shellRequest(u"trap 'echo TERM > \"$2\"; exit 0' TERM; echo > \"$1\"; while :; do sleep 0.05; done"_s,
                         {started, terminated});
        request.accessLease = leases.lease();
        CancellationSource cancellation;
        const auto outcome = startRun(launcher, request, cancellation.token());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20000);

        cancellation.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 20000);
        // A cancellation, not a failed command, even though the script exited 0.
        QVERIFY(errorOf<CancelledError>(outcome->error));
        QVERIFY(!errorOf<StackError>(outcome->error));
        QFile marker(terminated);
        QVERIFY(marker.open(QIODevice::ReadOnly));
        // The marker is written by the trap, so its content proves that the child got SIGTERM and
        // had time to handle it, which SIGKILL would not have allowed.
        QCOMPARE(marker.readAll(), QByteArray("TERM\n"));
        QTRY_COMPARE(leases.count(), 1);
    }

    void cancelledBeforeStartNeverStarts()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath(u"ran"_s);
        SystemManagedProcessLauncher launcher(capturedEnvironment());
        ReleaseCounter leases;
        ManagedProcessRequest request = shellRequest(u"echo > \"$1\""_s, {marker});
        request.accessLease = leases.lease();
        CancellationSource cancellation;
        // The token is already cancelled when the run is called. The lease must be released all
        // the same, although no process ever held it.
        cancellation.cancel();

        QVERIFY_THROWS_EXCEPTION(CancelledError, test::await(launcher.run(request, cancellation.token())));
        QTRY_COMPARE(leases.count(), 1);
        QVERIFY(!QFile::exists(marker));
    }

    // Absolute paths are used as they stand, names without a slash at the front are looked up in
    // the temporary folder, and the relative row becomes a URL without a scheme, which is not a
    // local file.
    void startFailures_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<int>("code");

        QTest::newRow("missing") << u"/nonexistent/tessary-test-program"_s << ENOENT;
        QTest::newRow("not executable") << u"plain"_s << EACCES;
        QTest::newRow("a folder") << u"folder"_s << EACCES;
        QTest::newRow("relative path") << u"relative/program"_s << EINVAL;
    }
    void startFailures()
    {
        QFETCH(QString, executable);
        QFETCH(int, code);

        QTemporaryDir dir;
        // Has a valid script header but no execute permission, so EACCES comes from the mode and
        // not from the content.
        writeFile(dir.filePath(u"plain"_s), "#!/bin/sh\n");
        QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
        QUrl url;
        if (executable.startsWith(u"relative"_s))
            url = QUrl(executable);
        else if (executable.startsWith(u'/'))
            url = QUrl::fromLocalFile(executable);
        else
            url = QUrl::fromLocalFile(dir.filePath(executable));

        SystemManagedProcessLauncher launcher(capturedEnvironment());
        // Both modes must report the same error type and code, and release the lease. Each pass
        // has its own counter, so the expected count is 1 both times.
        for (const ManagedProcessMode &mode :
             {ManagedProcessMode::attached(),
              ManagedProcessMode::detached(QUrl::fromLocalFile(dir.filePath(u"log"_s)))}) {
            ReleaseCounter leases;
            ManagedProcessRequest request;
            request.executable = url;
            request.mode = mode;
            request.accessLease = leases.lease();
            try {
                test::await(launcher.run(request, {}));
                QFAIL("started");
            } catch (const ManagedProcessStartError &error) {
                QCOMPARE(error.code(), code);
            }
            QTRY_COMPARE(leases.count(), 1);
        }
    }

    void inheritedModelFoldersAndDebugSwitchesNeverReachTheChild()
    {
        // Takes the place of the real environment, so the result does not depend on the machine.
        // PATH and KEEP are ordinary entries; the others must not come through with their
        // inherited values.
        const QMap<QString, QString> base{
            {u"PATH"_s, u"/usr/bin:/bin"_s},
            {u"KEEP"_s, u"kept"_s},
            {u"OLLAMA_MODELS"_s, u"/inherited"_s},
            {u"HF_HOME"_s, u"/inherited"_s},
            {u"HF_HUB_CACHE"_s, u"/inherited"_s},
            {u"TESSARY_IMAGE_MODELS"_s, u"/inherited"_s},
            {u"MFLUX_CACHE_DIR"_s, u"/inherited"_s},
            {u"DIFFUSERS_CACHE"_s, u"/inherited"_s},
            {u"TESSARY_SPEECH_MODELS"_s, u"/inherited"_s},
            {u"OLLAMA_DEBUG"_s, u"1"_s},
            {u"OLLAMA_DEBUG_LOG_REQUESTS"_s, u"1"_s},
        };
        SystemManagedProcessLauncher launcher(std::make_shared<RuntimeProcessEnvironmentBuilder>(base));
        ManagedProcessRequest request;
        request.executable = QUrl::fromLocalFile(u"/usr/bin/env"_s);
        // OLLAMA_MODELS is in the base as well, which shows that the filter applies to inherited
        // values and not to those the request sets. KEEP shows that a request value wins over the
        // base.
        request.environment = {{u"OLLAMA_MODELS"_s, u"/chosen folder"_s}, {u"KEEP"_s, u"replaced"_s}};

        QMap<QString, QString> seen;
        for (const QString &line : test::await(launcher.run(request, {})).split(u'\n')) {
            // Splits at the first equals sign, so a value may contain further ones.
            const qsizetype equals = line.indexOf(u'=');
            seen.insert(line.left(equals), line.mid(equals + 1));
        }
        const QMap<QString, QString> expected{
            {u"PATH"_s, u"/usr/bin:/bin"_s}, {u"KEEP"_s, u"replaced"_s}, {u"OLLAMA_MODELS"_s, u"/chosen folder"_s}};
        // Compares the whole map, so a variable that slipped through fails the test just as a
        // missing one does.
        QCOMPARE(seen, expected);
    }

    void childDoesNotInheritIgnoredSignals()
    {
        // The application ignores SIGPIPE; a script's pipelines must not.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous = {};
        // An ignored signal stays ignored across exec, unlike one with a handler, so the launcher
        // has to reset it for the child. The previous action is kept and restored after the run.
        QCOMPARE(::sigaction(SIGPIPE, &ignore, &previous), 0);
        SystemManagedProcessLauncher launcher(capturedEnvironment());
        const QString output = test::await(launcher.run(shellRequest(u"grep SigIgn /proc/self/status"_s), {}));
        ::sigaction(SIGPIPE, &previous, nullptr);
        // The line reads "SigIgn:", a tab and a hexadecimal mask in which signal n has bit n - 1.
        // SIGPIPE is 13 on common Linux platforms, so the bit tested is 1000 in hexadecimal.
        const quint64 ignored = output.section(u'\t', 1).trimmed().toULongLong(nullptr, 16);
        QCOMPARE(ignored & (quint64(1) << (SIGPIPE - 1)), quint64(0));
    }

    void exitIsSeenWithoutAProcessDescriptor()
    {
        // Set before the run starts so that the child's exit is found by polling. The switch is
        // static and not tied to this launcher, so it is turned off again for later runs.
        ChildProcess::setPollingForTesting(true);
        SystemManagedProcessLauncher launcher(capturedEnvironment());
        const auto outcome = startRun(launcher, shellRequest(u"echo polled; exit 4"_s));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 20000);
        ChildProcess::setPollingForTesting(false);
        const auto error = errorOf<StackError>(outcome->error);
        QVERIFY(error);
        // The exit code of 4 makes it a failure, and the message shows that the output was
        // collected on this path too.
        QCOMPARE(error->message(), u"polled"_s);
    }
};

QTEST_GUILESS_MAIN(tst_SystemManagedProcessLauncher)
#include "tst_SystemManagedProcessLauncher.moc"
