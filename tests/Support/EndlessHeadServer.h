#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace tessary::test {

// A server whose reply head grows until the client goes: one header line without end, or
// header fields without end. Past `cap` bytes it ends the head and sends a two-byte body, so
// a client without a limit on the head finishes too, holding the whole head.
class EndlessHeadServer : public QObject {
public:
    enum class Shape { oneField, manyFields };
    static constexpr qint64 cap = qint64(256) << 20;

    explicit EndlessHeadServer(Shape shape)
        : m_shape(shape)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    QUrl origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    // Bytes of the head sent so far.
    qint64 sent() const { return m_sent; }

private:
    void serve(QTcpSocket *socket)
    {
        socket->setParent(this);
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
            m_request += socket->readAll();
            if (m_started || !m_request.contains("\r\n\r\n"))
                return;
            m_started = true;
            socket->write(m_shape == Shape::oneField ? "HTTP/1.1 200 OK\r\nX-Filler: " : "HTTP/1.1 200 OK\r\n");
            pump(socket);
        });
        QObject::connect(socket, &QIODevice::bytesWritten, socket, [this, socket] { pump(socket); });
    }

    void pump(QTcpSocket *socket)
    {
        static const QByteArray filler(65'536, 'a');
        static const QByteArray fields = QByteArray("X-Field: v\r\n").repeated(5'000);
        while (m_started && !m_ended && socket->state() == QAbstractSocket::ConnectedState
               && socket->bytesToWrite() < (1 << 20)) {
            if (m_sent >= cap) {
                socket->write(m_shape == Shape::oneField ? "\r\nContent-Length: 2\r\n\r\nok"
                                                         : "Content-Length: 2\r\n\r\nok");
                m_ended = true;
                return;
            }
            const QByteArray &piece = m_shape == Shape::oneField ? filler : fields;
            socket->write(piece);
            m_sent += piece.size();
        }
    }

    const Shape m_shape;
    QTcpServer m_server;
    QByteArray m_request;
    qint64 m_sent = 0;
    bool m_started = false;
    bool m_ended = false;
};

} // namespace tessary::test
