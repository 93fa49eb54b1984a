#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

class KelvoHTTPExchange;

// The HTTP client of the local runtime's clients (the bridge's chat client and the idle-model
// reclaimer): plain http to this computer, never through a proxy, nothing cached, no cookies,
// redirects not followed, and a connection of its own for each request, closed with it.
// Time-outs are idle time-outs: a request fails when nothing arrives for that long. A body
// cut before its end (a chunked body without its last chunk, a sized one short of its
// length) fails rather than ending. Failures below HTTP are KelvoTransportError; cancelling
// throws CancelledError.
class KelvoHTTPClient {
public:
    struct Request {
        QByteArray method = QByteArrayLiteral("GET");
        QUrl url;
        QByteArray body;
        // Sent as Content-Type when not empty.
        QByteArray contentType;
        std::chrono::milliseconds timeout{5'000};
    };

    struct Response {
        int status = 0;
        // At most the limit the caller gave.
        QByteArray body;
        // More body than the limit was announced or arrived; the rest was not read.
        bool bodyExceeded = false;
    };

    // Sends the request and reads at most `bodyLimit` bytes of the body, whatever the status.
    QCoro::Task<Response> send(Request request, qint64 bodyLimit, CancellationToken cancellation = {});
    // Sends the request; its status and body are read through the exchange as they arrive.
    std::shared_ptr<KelvoHTTPExchange> open(Request request);

    // Requests not yet finished, across all clients.
    static int openRequestCount();
};

// One request whose reply is read piece by piece. The reply is read only as fast as the
// reader asks, so a fast bridge waits rather than filling memory.
class KelvoHTTPExchange {
public:
    struct State;

    explicit KelvoHTTPExchange(std::shared_ptr<State> state);
    ~KelvoHTTPExchange();
    KelvoHTTPExchange(const KelvoHTTPExchange &) = delete;
    KelvoHTTPExchange &operator=(const KelvoHTTPExchange &) = delete;

    // The reply's status once it has arrived.
    QCoro::Task<int> status(CancellationToken cancellation = {});
    // The body length the reply's head announced, once the status has arrived; absent when
    // it announced none (or an unreadable one).
    std::optional<qint64> announcedLength() const;
    // The next piece of the body; absent at its end.
    QCoro::Task<std::optional<QByteArray>> next(CancellationToken cancellation = {});
    // Whether next() has a piece at hand, without waiting.
    bool hasBodyAtHand() const;
    // Ends the request now, closing its connection.
    void abort();

private:
    std::shared_ptr<State> m_state;
};

} // namespace tessary
