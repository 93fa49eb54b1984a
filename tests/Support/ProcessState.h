#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

#include <csignal>
#include <sys/types.h>

namespace tessary::test {

// Whether a process runs: it exists and is not a zombie waiting for its parent. For the
// servers a test starts detached, which are no child of the test.
inline bool processRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end > 0 && line.mid(end + 2, 1) != "Z";
}

// Signals a child the test started, while it still runs. QProcess reports 0 once it has seen
// the child end, and kill(0, …) would signal the test's own process group: ctest, make and
// the shell that started them.
inline void signalChild(const QProcess &process, int number)
{
    if (const qint64 pid = process.processId(); pid > 0)
        ::kill(pid_t(pid), number);
}

// Signals the process group a child leads (one started through setsid), by the id it had when
// it started.
inline void signalChildGroup(qint64 leader, int number)
{
    if (leader > 0)
        ::kill(-pid_t(leader), number);
}

} // namespace tessary::test
