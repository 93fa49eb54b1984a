#pragma once

// What the app tests that run the real local runtime share: a free loopback port for the
// bridge, the runtime folder of the test's data folder, and the bridge the script started.

#include "ApplicationSupportDirectory.h"

#include <QFile>
#include <QString>
#include <QTcpServer>

#include <sys/types.h>

namespace tessary::test {

inline quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

inline QString runtimes()
{
    return applicationSupportDirectory().toLocalFile() + QStringLiteral("/Runtimes");
}

// The process the runtime script recorded for the bridge it started; 0 when none.
inline pid_t recordedBridge()
{
    QFile file(runtimes() + QStringLiteral("/run/bridge.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(file.readAll().trimmed().toInt());
}

} // namespace tessary::test
