#include "HTTPListener.h"

#include "HTTPExchange.h"
#include "HTTPServerConnection.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace tessary {

std::function<void(HTTPExchange *)> handlerWhileAlive(QObject *owner, std::function<void(HTTPExchange *)> handle)
{
    return [owner = QPointer<QObject>(owner), handle = std::move(handle)](HTTPExchange *exchange) {
        if (owner)
            handle(exchange);
        else
            exchange->drop();
    };
}

HTTPListener::HTTPListener(HTTPServerPolicy policy, QObject *parent)
    : QObject(parent)
    , m_policy(std::move(policy))
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HTTPListener::acceptConnections);
}

HTTPListener::~HTTPListener()
{
    close();
}

bool HTTPListener::listen(quint16 port)
{
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return false;
    HTTPServerPolicy active = m_policy;
    if (active.requireOwnHost && active.allowedHosts.isEmpty()) {
        const QByteArray portText = QByteArray::number(m_server->serverPort());
        active.allowedHosts = {"127.0.0.1:" + portText, "localhost:" + portText};
    }
    m_activePolicy = std::make_shared<const HTTPServerPolicy>(std::move(active));
    return true;
}

quint16 HTTPListener::port() const
{
    return m_server->serverPort();
}

QString HTTPListener::errorString() const
{
    return m_server->errorString();
}

void HTTPListener::close()
{
    m_server->close();
    for (HTTPServerConnection *connection : findChildren<HTTPServerConnection *>(Qt::FindDirectChildrenOnly))
        connection->close();
}

void HTTPListener::acceptConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_open.removeIf([](const QPointer<HTTPServerConnection> &open) { return !open; });
        const auto full = [this] {
            return m_connections >= m_activePolicy->maximumConnections
                   && m_reservedInUse >= m_activePolicy->reservedConnections;
        };
        if (full()) {
            // A connection that has sent nothing holds no place: the oldest one goes.
            const auto silent =
                std::find_if(m_open.cbegin(), m_open.cend(),
                             [](const QPointer<HTTPServerConnection> &open) { return open && open->isSilent(); });
            if (silent != m_open.cend())
                (*silent)->close();
        }
        if (full()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const bool beyondLimit = m_connections >= m_activePolicy->maximumConnections;
        int &count = beyondLimit ? m_reservedInUse : m_connections;
        ++count;
        auto *connection = new HTTPServerConnection(socket, m_activePolicy, beyondLimit, this);
        connect(connection, &HTTPServerConnection::closed, this, [&count] { --count; });
        m_open.append(connection);
    }
}

} // namespace tessary
