#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tessary::test {

// Starts a program that reports "LISTENING <port>" on its first line once it listens (the
// bridge, the stand-in servers); the port, or 0 when it did not start or said otherwise.
inline quint16 startListening(QProcess &process, const QString &program, const QStringList &arguments,
                              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(30'000))
        return 0;
    QByteArray line;
    while (!line.endsWith('\n')) {
        if (!process.canReadLine() && !process.waitForReadyRead(30'000))
            return 0;
        line = process.readLine();
    }
    return line.startsWith("LISTENING ") ? quint16(line.mid(10).trimmed().toUInt()) : 0;
}

} // namespace tessary::test
