#pragma once

#include "HTTPHead.h"
#include "HTTPServerPolicy.h"

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QPointer>

namespace tessary {

class HTTPServerConnection;

// One request a listener received, and the one reply to it: whole, or streamed in chunks.
// It lives until the reply is finished or the client has gone, whichever comes first; whoever
// keeps it beyond the handler's call holds it in a QPointer and listens for clientGone.
class HTTPExchange : public QObject {
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // `reservedBytes` of `budget` are released when the exchange is gone.
    HTTPExchange(HTTPHead head, QByteArray body, HTTPServerConnection *connection,
                 std::shared_ptr<HTTPBodyBudget> budget = nullptr, qint64 reservedBytes = 0,
                 bool reservedLarge = false);
    ~HTTPExchange() override;

    const HTTPHead &head() const { return m_head; }
    const QByteArray &body() const { return m_body; }
    QString path() const { return m_head.path(); }
    QByteArray method() const { return m_head.method; }

    // The whole reply, with its length.
    void respond(int status, const QByteArray &contentType, const QByteArray &body, const Headers &headers = {});
    void respondJSON(int status, const QJsonValue &body);
    // A JSON error body {"error": message, "code": code}.
    void respondError(int status, const QString &message, const QString &code);
    // True for a request of the `allowed` method; any other is answered 405 with an Allow header.
    bool allowsOnly(const char *allowed);

    // A streamed reply: the head now, then chunks as they come, then the end.
    void beginStream(int status, const QByteArray &contentType, const Headers &headers = {});
    // Writes one chunk; false (nothing written) once the client is gone or the reply ended.
    bool write(QByteArrayView bytes);
    // Sends what write() buffered without waiting for the event loop.
    void flush();
    void endStream();

    // Closes the connection without a (further) reply.
    void drop();

    bool isStreaming() const { return m_streaming; }
    bool isFinished() const { return m_finished; }
    bool isClientGone() const { return m_clientGone; }
    // Reply bytes written but not yet taken by the client's connection.
    qint64 pendingBytes() const;

Q_SIGNALS:
    // The client closed its connection before the reply was finished.
    void clientGone();
    // Pending bytes fell to the low-water mark while a reply streams.
    void drained();

private:
    friend class HTTPServerConnection;
    void markClientGone();

    HTTPHead m_head;
    QByteArray m_body;
    QPointer<HTTPServerConnection> m_connection;
    std::shared_ptr<HTTPBodyBudget> m_budget;
    qint64 m_reservedBytes = 0;
    bool m_reservedLarge = false;
    bool m_streaming = false;
    bool m_finished = false;
    bool m_clientGone = false;
};

// The reason phrase of a status code.
QByteArray httpReasonPhrase(int status);

} // namespace tessary
