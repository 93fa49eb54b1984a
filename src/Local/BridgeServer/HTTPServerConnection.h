#pragma once

#include "HTTPMessageReader.h"
#include "HTTPServerPolicy.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace tessary {

class HTTPExchange;

// One client connection of a listener: reads requests one after the other, checks each head
// against the policy, hands complete requests to the handler and writes their replies.
// Pipelined requests wait until the reply before them is finished. A connection that waits
// for a place asks the listener for one once its head is in (refused as busy without); one in
// a reserved place serves one request, and only one the policy serves when full.
class HTTPServerConnection : public QObject {
    Q_OBJECT

public:
    // Low-water mark of the reply bytes waiting to be sent, for streamed replies.
    static constexpr qint64 drainedBytes = 65'536;

    enum class Place { regular, reserved, waiting };
    // The place the listener gives a connection whose head has come, given the head;
    // `waiting` when it has none.
    using PlaceFinder = std::function<Place(HTTPServerConnection *, const HTTPHead &)>;

    HTTPServerConnection(QTcpSocket *socket, std::shared_ptr<const HTTPServerPolicy> policy, Place place,
                         PlaceFinder findPlace, QObject *parent);
    ~HTTPServerConnection() override;

    // Closes at once; a running exchange sees its client go.
    void close();
    bool isClosed() const { return m_closed; }
    Place place() const { return m_place; }
    // Nothing of a request has arrived and nothing is being answered: an idle connection.
    bool isSilent() const;
    // How long the connection has held its place without a whole request: silent since it
    // opened or since its last reply, or with a head on its way since that head began. Absent
    // while a request is read or answered.
    std::optional<qint64> waitingMilliseconds() const;

    void writeWholeReply(int status, const QByteArray &contentType, const QByteArray &body,
                         const QList<QPair<QByteArray, QByteArray>> &headers);
    void writeStreamHead(int status, const QByteArray &contentType,
                         const QList<QPair<QByteArray, QByteArray>> &headers);
    void writeChunk(QByteArrayView bytes);
    void writeStreamEnd();
    void flush();
    void dropConnection();
    qint64 pendingBytes() const;

Q_SIGNALS:
    void closed();

private:
    void onReadyRead();
    void feed(QByteArrayView bytes);
    void onDisconnected();
    void onBytesWritten();
    void refuse(int status, const QString &message, const QString &code);
    bool admits(const HTTPHead &head, int &status, QString &message) const;
    void replyFinished();
    void startNextRequest();
    void armTimer(std::chrono::milliseconds timeout);
    // Reserves the body bytes the request has sent so far; false when the listener's budget has
    // no room for them.
    bool reserveBody();
    void releaseBody();
    bool isLargeBody() const;
    // The bytes that may be read now: a body in progress reads no more than the budget has
    // room for; -1 when nothing limits it.
    qint64 readAllowance() const;
    // Reads nothing more until the budget releases bytes.
    void waitForBudget();
    QByteArray headBytes(int status, const QList<QPair<QByteArray, QByteArray>> &headers) const;

    QTcpSocket *m_socket;
    std::shared_ptr<const HTTPServerPolicy> m_policy;
    std::unique_ptr<HTTPMessageReader> m_reader;
    QPointer<HTTPExchange> m_exchange;
    // Bytes of later requests that arrived while a reply was still going out.
    QByteArray m_pipelined;
    QTimer m_timer;
    qint64 m_reservedBytes = 0;
    bool m_reservedLarge = false;
    bool m_waitingForBudget = false;
    Place m_place;
    PlaceFinder m_findPlace;
    // Since the connection opened or rested, then since the head's first byte.
    QElapsedTimer m_headClock;
    bool m_firstRequest = true;
    // Between requests: the head's deadline starts with the next request's first byte.
    bool m_resting = false;
    bool m_keepAlive = true;
    bool m_closing = false;
    bool m_closed = false;
};

} // namespace tessary
