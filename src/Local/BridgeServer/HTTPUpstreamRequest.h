#pragma once

#include "HTTPMessageReader.h"

#include <QAbstractSocket>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QTcpSocket;

namespace tessary {

// One plain-HTTP request to a server on this computer or the local network (the bridge's
// model server), on a connection of its own that closes with the request: aborting it closes
// the connection at once, which is how the server learns that the work was abandoned. The body
// is delivered as it arrives; pausing stops reading, so a slow reader holds the server back
// instead of growing a buffer here.
class HTTPUpstreamRequest : public QObject {
    Q_OBJECT

public:
    struct Options {
        std::chrono::milliseconds connectTimeout{5'000};
        // No byte for this long fails the request; never a limit on the total time.
        std::chrono::milliseconds idleTimeout{30'000};
        // Negative: no limit.
        qint64 maximumBodyBytes = -1;
        qsizetype maximumHeadBytes = 65'536;
        // What the connection buffers while paused before the server has to wait.
        qint64 readBufferBytes = 262'144;
        QByteArray userAgent = QByteArrayLiteral("tessary-bridge");
    };

    // Why a request failed.
    enum class Failure {
        none,
        notPlainHTTP,     // the address
        connectionFailed, // no connection: see socketError()
        timedOut,         // no connection or no byte in time
        closedEarly,      // the connection closed before the reply ended
        unreadable,       // what came back is no HTTP reply
        tooLarge,         // the body passed maximumBodyBytes
        connectionBroken, // the connection failed after it was made: see socketError()
    };

    struct Result {
        bool ok = false; // a whole reply arrived (any status)
        int status = 0;
        QByteArray body;
        QString error;
        HTTPHead head;
    };

    HTTPUpstreamRequest(QUrl url, QByteArray method, QByteArray body, QByteArray contentType, Options options,
                        QObject *parent = nullptr);
    ~HTTPUpstreamRequest() override;

    void start();
    // Closes the connection now; nothing is signalled afterwards.
    void abort();
    void setPaused(bool paused);

    bool hasHead() const { return m_reader.hasHead(); }
    const HTTPHead &head() const { return m_reader.head(); }
    bool isDone() const { return m_done; }
    // The connection is closed (or never opened).
    bool isClosed() const;
    // Set before failed() is signalled.
    Failure failure() const { return m_failure; }
    QAbstractSocket::SocketError socketError() const { return m_socketError; }

    // Sends one request and collects its whole reply (body at most `maximumBodyBytes`);
    // `done` runs once, unless `context` is destroyed first, which aborts the request.
    static void fetch(QObject *context, const QUrl &url, const QByteArray &method, const QByteArray &body,
                      Options options, std::function<void(Result)> done);

Q_SIGNALS:
    void headReceived();
    void bodyReceived(const QByteArray &chunk);
    void finished();
    void failed(const QString &reason);

private:
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void fail(Failure failure, const QString &reason);
    void finish();

    QUrl m_url;
    QByteArray m_method;
    QByteArray m_body;
    QByteArray m_contentType;
    Options m_options;
    QTcpSocket *m_socket = nullptr;
    HTTPMessageReader m_reader;
    QTimer m_timer;
    bool m_paused = false;
    bool m_done = false;
    Failure m_failure = Failure::none;
    QAbstractSocket::SocketError m_socketError = QAbstractSocket::UnknownSocketError;
};

} // namespace tessary
