#pragma once

#include <QTcpServer>
#include <QUrl>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessary::test {

// A loopback port that refuses every connection for as long as this object lives: the port is
// bound but never listened on, so the kernel answers a connection with a reset and no other
// program (another test running beside this one) can take the port meanwhile.
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), length) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("no loopback port is free");
        m_port = ntohs(address.sin_port);
    }
    ~RefusingLoopbackPort() { ::close(m_socket); }
    RefusingLoopbackPort(const RefusingLoopbackPort &) = delete;
    RefusingLoopbackPort &operator=(const RefusingLoopbackPort &) = delete;

    quint16 port() const { return m_port; }
    QUrl httpOrigin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    QUrl httpsOrigin() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port)); }

private:
    int m_socket = -1;
    quint16 m_port = 0;
};

// A loopback port nothing listens on, given back at once: for a program that must bind it
// itself. Where the port only has to refuse, hold a RefusingLoopbackPort instead.
inline quint16 unusedLoopbackPort()
{
    QTcpServer vacant;
    if (!vacant.listen(QHostAddress::LocalHost))
        qFatal("no loopback port is free");
    const quint16 port = vacant.serverPort();
    vacant.close();
    return port;
}

} // namespace tessary::test
