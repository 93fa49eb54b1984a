#pragma once

#include <QFile>
#include <QString>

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

} // namespace tessary::test
