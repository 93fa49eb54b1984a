#pragma once

#include "HTTPServerConnection.h"
#include "HTTPServerPolicy.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class QTcpServer;

namespace tessary {

// A policy's handler that passes each exchange to `handle` while `owner` lives, and drops it
// once the owner is gone.
std::function<void(HTTPExchange *)> handlerWhileAlive(QObject *owner, std::function<void(HTTPExchange *)> handle);

// An HTTP/1.1 server on 127.0.0.1 only. Each accepted connection is read and answered by an
// HTTPServerConnection under the listener's policy.
class HTTPListener : public QObject {
    Q_OBJECT

public:
    explicit HTTPListener(HTTPServerPolicy policy, QObject *parent = nullptr);
    ~HTTPListener() override;

    // Listens on 127.0.0.1 at `port` (0: a port the system picks). False when it cannot.
    bool listen(quint16 port);
    quint16 port() const;
    QString errorString() const;
    // Stops listening and closes every connection.
    void close();
    int connectionCount() const;

private:
    void acceptConnections();
    int count(HTTPServerConnection::Place place) const;
    // The place for a waiting connection whose head has come: a free one, else one made by
    // closing a connection that holds it for nothing (silent) or for a slow head, else a
    // reserved one for what the policy serves when full; `waiting` when none.
    HTTPServerConnection::Place placeFor(HTTPServerConnection *connection, const HTTPHead &head);

    HTTPServerPolicy m_policy;
    std::shared_ptr<const HTTPServerPolicy> m_activePolicy;
    QTcpServer *m_server;
    // Every open connection, oldest first.
    QList<QPointer<HTTPServerConnection>> m_open;
};

} // namespace tessary
