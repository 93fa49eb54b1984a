/*
 * Starts real shells as detached servers and checks them from outside, through their log, /proc
 * and signals. Each script that stays up prints its process ID, the log carries that ID to the
 * test, and a guard then ends the server even when a check fails. Leases are counted to show that
 * access is held while the server runs and given back once after its exit or a failed start. The
 * tests share the process-wide registry and expect exact counts from it, so none may leave a child
 * of its own registered.
 */
#include "AwaitTask.h"
#include "DetachedProcessRegistry.h"
#include "FileSystemError.h"
#include "ManagedProcessStartError.h"
#include "RuntimeProcessEnvironmentBuilder.h"
#include "SystemManagedProcessLauncher.h"
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Prints its process ID and stays until it is ended.
const QString serverScript = u"echo \"started $$\"; exec sleep 300"_s;

std::shared_ptr<const ManagedProcessEnvironmentBuilding> inheritedEnvironment()
{
    return std::make_shared<RuntimeProcessEnvironmentBuilder>(
        RuntimeProcessEnvironmentBuilder::capturingProcessEnvironment());
}

ManagedProcessRequest detachedShell(const QString &script, const QString &log)
{
    ManagedProcessRequest request;
    request.executable = QUrl::fromLocalFile(u"/bin/sh"_s);
    request.arguments = {u"-c"_s, script};
    request.mode = ManagedProcessMode::detached(QUrl::fromLocalFile(log));
    request.failureLabel = u"server"_s;
    return request;
}

// The counter is held by shared pointer and copied into each lease's action, so a lease that
// outlives the test body still increments valid memory.
struct LeaseCounter {
    std::shared_ptr<int> releases = std::make_shared<int>(0);
    std::shared_ptr<ManagedProcessAccessLease> lease()
    {
        return std::make_shared<ManagedProcessAccessLease>([count = releases] { ++*count; });
    }
    int count() const { return *releases; }
};

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The server's process ID once it has written it to its log; 0 until then.
pid_t loggedServer(const QString &log)
{
    // The line break in the pattern matters: the log may be read in the middle of a write, and
    // "started 12" must not pass for process 12 when "started 1234" is on its way.
    static const QRegularExpression started(u"started (\\d+)\\n"_s);
    const auto match = started.match(QString::fromLatin1(contents(log)));
    return match.hasMatch() ? pid_t(match.captured(1).toInt()) : 0;
}

// Ends a server by its process ID whatever happens in the test; waits until it is gone.
class ServerGuard {
public:
    ~ServerGuard() { end(); }
    // Returns true when there is nothing left to end. The descriptor is opened before the kill so
    // that it names this very process, and the wait also works for a server that is not our child,
    // where waitpid would fail. Clearing the ID first makes a second call, such as the one from
    // the destructor, do nothing.
    bool end()
    {
        // Zero must stop here, since kill with process ID 0 signals the caller's whole process
        // group, the test included.
        if (pid <= 0)
            return true;
        const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        ::kill(std::exchange(pid, 0), SIGKILL);
        // Without a descriptor, ESRCH says that no such process existed, which counts as gone;
        // another error leaves the outcome unknown and reports false.
        if (pidfd < 0)
            return errno == ESRCH;
        pollfd exited{pidfd, POLLIN, 0};
        // A process descriptor becomes readable when its process exits; a result of 0 means that
        // 20 seconds passed first.
        const bool gone = ::poll(&exited, 1, 20000) == 1;
        ::close(pidfd);
        return gone;
    }
    pid_t pid = 0;
};

// Running, not a zombie.
bool isRunning(pid_t pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself contain one, so the last is searched
    // for. In "42 (sh) S 1" it is at index 6, and the state letter follows two places on, at index
    // 8.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line[close + 2] != 'Z';
}

} // namespace

class tst_DetachedProcessLaunch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fixes the mask so that the 0644 expected of the log below does not depend on the environment
    // the tests run in.
    void initTestCase() { ::umask(022); }

    void serverOutlivesTheLauncherAndReleasesItsLeaseAtExit()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(u"Runtimes/logs/server.log"_s); // the folders do not exist yet
        LeaseCounter leases;
        ServerGuard server;
        {
            SystemManagedProcessLauncher launcher(inheritedEnvironment());
            ManagedProcessRequest request = detachedShell(serverScript, log);
            request.accessLease = leases.lease();
            // A detached run completes with empty text while the server is still up, because the
            // server's output goes to the log. The launcher is destroyed right after, before
            // anything about the server is checked.
            QCOMPARE(test::await(launcher.run(request, {})), QString());
        }
        // Assigning inside the retried condition gives the guard the ID as soon as it is read,
        // before a later check can fail.
        QTRY_VERIFY_WITH_TIMEOUT((server.pid = loggedServer(log)) > 0, 20000);
        QVERIFY(isRunning(server.pid));
        QCOMPARE(::getsid(server.pid), server.pid); // a session of its own
        QCOMPARE(DetachedProcessRegistry::shared().runningCount(), 1);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(log).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0644));
        // Gives a release that was wrongly queued the chance to run, so that the count of 0 means
        // something.
        QCoreApplication::processEvents();
        QCOMPARE(leases.count(), 0);

        // Its exit is seen: the lease goes once, the child is reaped and unregistered.
        const pid_t pid = server.pid;
        QCOMPARE(::kill(pid, SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(leases.count(), 1, 20000);
        // Not retried: by the time the release is seen, the registry entry must be gone as well.
        QCOMPARE(DetachedProcessRegistry::shared().runningCount(), 0);
        // Signal 0 still reaches a zombie, so ESRCH shows that the child was reaped and not merely
        // ended.
        QVERIFY(::kill(pid, 0) != 0 && errno == ESRCH);
        // The number is free for reuse now, and the guard must not kill whichever process gets it
        // next.
        server.pid = 0;

        // A second start appends to the same log.
        SystemManagedProcessLauncher launcher(inheritedEnvironment());
        ManagedProcessRequest second = detachedShell(u"echo second"_s, log);
        second.accessLease = leases.lease();
        // The await covers the start, not the exit; the second release below is what tells that
        // the shell has finished writing.
        test::await(launcher.run(second, {}));
        QTRY_COMPARE_WITH_TIMEOUT(leases.count(), 2, 20000);
        QCOMPARE(contents(log), u"started %1\nsecond\n"_s.arg(pid).toLatin1());
    }

    void serverOutlivesTheProcessThatStartedIt()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(u"logs/ollama.out"_s);
        ServerGuard server;
        QProcess starter;
        // The helper takes the log, then the program, then its arguments. It exits with 1 if the
        // launch failed, so the exit code is checked before the log is waited for.
        starter.start(tessary::test::builtPath(TESSARY_DETACHED_LAUNCH_HELPER),
                      {log, u"/bin/sh"_s, u"-c"_s, serverScript});
        QVERIFY(starter.waitForFinished(20000));
        QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
        QCOMPARE(starter.exitCode(), 0);

        QTRY_VERIFY_WITH_TIMEOUT((server.pid = loggedServer(log)) > 0, 20000);
        QVERIFY(isRunning(server.pid));
        QCOMPARE(::getsid(server.pid), server.pid);
        QVERIFY(::getppid() != server.pid);
        // Not our child, so the guard watches its exit through a process descriptor.
        QVERIFY(server.end());
    }

    // Each row gives a log path inside the temporary folder, a program and the errno expected. The
    // first three break the log while the program is fine; the last has a usable log and no
    // program.
    void failedLaunchesReleaseTheLease_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("code");

        QTest::newRow("log folder blocked by a file") << u"file/server.log"_s << u"/bin/sh"_s << ENOTDIR;
        QTest::newRow("log is a folder") << u"folder"_s << u"/bin/sh"_s << EISDIR;
        // The link points to an existing, writable file, so following it would succeed; ELOOP
        // shows that it was refused.
        QTest::newRow("log is a link") << u"link.log"_s << u"/bin/sh"_s << ELOOP;
        QTest::newRow("program missing") << u"server.log"_s << u"/nonexistent/server"_s << ENOENT;
    }
    void failedLaunchesReleaseTheLease()
    {
        QFETCH(QString, log);
        QFETCH(QString, program);
        QFETCH(int, code);

        QTemporaryDir dir;
        QFile file(dir.filePath(u"file"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
        QVERIFY(QFile::link(dir.filePath(u"file"_s), dir.filePath(u"link.log"_s)));

        SystemManagedProcessLauncher launcher(inheritedEnvironment());
        LeaseCounter leases;
        ManagedProcessRequest request = detachedShell(serverScript, dir.filePath(log));
        request.executable = QUrl::fromLocalFile(program);
        request.accessLease = leases.lease();
        // Stays 0 if nothing is thrown, which matches no row and so fails the comparison. Log and
        // program failures arrive as different types, and both carry an errno.
        int thrown = 0;
        try {
            launcher.launchDetached(request, request.mode.log());
        } catch (const FileSystemError &error) {
            thrown = error.code();
        } catch (const ManagedProcessStartError &error) {
            thrown = error.code();
        }
        QCOMPARE(thrown, code);
        QTRY_COMPARE(leases.count(), 1);
        QCOMPARE(DetachedProcessRegistry::shared().runningCount(), 0);
        QCOMPARE(contents(dir.filePath(u"file"_s)), QByteArray()); // nothing written through the link
    }
};

QTEST_GUILESS_MAIN(tst_DetachedProcessLaunch)
#include "tst_DetachedProcessLaunch.moc"
