#pragma once

#include <QTcpServer>
#include <QUrl>

namespace tessary::test {

// A loopback port nothing listens on: taken from the system and given back at once, so a
// connection to it is refused before any request is sent.
inline quint16 unusedLoopbackPort()
{
    QTcpServer vacant;
    if (!vacant.listen(QHostAddress::LocalHost))
        qFatal("no loopback port is free");
    const quint16 port = vacant.serverPort();
    vacant.close();
    return port;
}

inline QUrl unusedHTTPSOrigin()
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(unusedLoopbackPort()));
}

} // namespace tessary::test
