/*
 * Accepts loopback connections and decides which of them are served when more arrive than the
 * policy allows. listen() fixes the active policy, which acceptConnections() shares with the
 * connections it creates, starting them as regular or waiting. A waiting connection calls back
 * into placeFor() once its head is in, and that may close another connection to make room. Both
 * decisions count from m_open, which is kept in order of arrival.
 */
#include "HTTPListener.h"

#include "HTTPExchange.h"
#include "HTTPServerConnection.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace tessary {

std::function<void(HTTPExchange *)> handlerWhileAlive(QObject *owner, std::function<void(HTTPExchange *)> handle)
{
    // The owner is checked when a request comes, not when the handler is made; without an owner
    // the drop ends the connection, so the client is not left waiting.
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
    // Runs while m_open and the policies still exist; the base class destructor deletes the child
    // connections only after those members are gone.
    close();
}

bool HTTPListener::listen(quint16 port)
{
    if (!m_server->listen(QHostAddress::LocalHost, port))
        return false;
    // Port 0 is resolved by the system, so the Host values can be built only after listening: port
    // 51000 gives "localhost:51000". m_policy keeps its empty list, so a later listen() builds
    // fresh values.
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
    // A connection's close() defers its deletion, so the pointers in this list outlast their own
    // close() call.
    for (HTTPServerConnection *connection : findChildren<HTTPServerConnection *>(Qt::FindDirectChildrenOnly))
        connection->close();
}

int HTTPListener::count(HTTPServerConnection::Place place) const
{
    // Closed connections stay in m_open until the next accept, so they are skipped here.
    return int(std::count_if(m_open.cbegin(), m_open.cend(), [place](const QPointer<HTTPServerConnection> &open) {
        return open && !open->isClosed() && open->place() == place;
    }));
}

int HTTPListener::connectionCount() const
{
    return count(HTTPServerConnection::Place::regular) + count(HTTPServerConnection::Place::reserved);
}

void HTTPListener::acceptConnections()
{
    using Place = HTTPServerConnection::Place;
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_open.removeIf([](const QPointer<HTTPServerConnection> &open) { return !open || open->isClosed(); });
        Place place = Place::regular;
        // With a limit of 64, the 65th connection held at once starts as waiting.
        if (count(Place::regular) >= m_activePolicy->maximumConnections) {
            place = Place::waiting;
            if (count(Place::waiting) >= m_activePolicy->waitingConnections) {
                // The connection that has waited longest has still not sent its head: it goes.
                const auto oldest = std::find_if(m_open.cbegin(), m_open.cend(), [](const auto &open) {
                    // One being answered or closing (a 503 on its way) is left to finish.
                    return open && !open->isClosed() && open->place() == Place::waiting
                           && open->waitingMilliseconds().has_value();
                });
                if (oldest != m_open.cend())
                    (*oldest)->close();
            }
        }
        // The constructor may already read a request that came with the socket, so placeFor() can
        // run before the connection is in m_open.
        auto *connection = new HTTPServerConnection(
            socket, m_activePolicy, place,
            [this](HTTPServerConnection *waiting, const HTTPHead &head) { return placeFor(waiting, head); }, this);
        m_open.append(connection);
    }
}

HTTPServerConnection::Place HTTPListener::placeFor(HTTPServerConnection *connection, const HTTPHead &head)
{
    using Place = HTTPServerConnection::Place;
    const auto holdsPlace = [connection](const QPointer<HTTPServerConnection> &open) {
        return open && open != connection && !open->isClosed() && open->place() == Place::regular;
    };
    if (count(Place::regular) < m_activePolicy->maximumConnections)
        return Place::regular;
    // A connection that has held its place longer than a prompt client needs for a request,
    // sending nothing or only part of a head, gives way to a request that came whole: first
    // the idle one that waited longest, else the slowest head.
    HTTPServerConnection *idlest = nullptr;
    HTTPServerConnection *slowest = nullptr;
    // Both searches start at the prompt timeout. With 2000 ms, silent connections at 1900, 5000
    // and 5000 yield the first of the two at 5000, since a later one must have waited strictly
    // longer.
    qint64 idle = m_activePolicy->promptHeadTimeout.count();
    qint64 slow = idle;
    for (const QPointer<HTTPServerConnection> &open : m_open) {
        if (!holdsPlace(open))
            continue;
        const std::optional<qint64> waited = open->waitingMilliseconds();
        // No value means a request is being read or answered; such a connection is never closed
        // for another.
        if (!waited)
            continue;
        // The oldest of those that waited alike.
        if (open->isSilent() && *waited >= idle && (!idlest || *waited > idle)) {
            idlest = open;
            idle = *waited;
        } else if (!open->isSilent() && *waited >= slow && (!slowest || *waited > slow)) {
            slowest = open;
            slow = *waited;
        }
    }
    if (HTTPServerConnection *givesWay = idlest ? idlest : slowest) {
        // The closed connection drops out of count() at once, so handing its place on does not
        // raise the number of regular ones.
        givesWay->close();
        return Place::regular;
    }
    if (m_activePolicy->servesWhenFull && m_activePolicy->servesWhenFull(head)
        && count(Place::reserved) < m_activePolicy->reservedConnections)
        return Place::reserved;
    return Place::waiting;
}

} // namespace tessary
