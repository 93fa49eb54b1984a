#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <chrono>
#include <optional>

namespace tessary::test {

// What a LoopbackServer sends for one request: a status line, headers and a body written in
// parts, optionally chunked, paced, split into small writes, stalled or cut off. Built fluently:
//
//     LoopbackReply::json(429, R"({"error":"slow down"})").header("Retry-After", "7")
//     LoopbackReply(200).header("Content-Type", "text/event-stream").chunked()
//         .part("data: a\n\n").part("data: b\n\n").pace(20ms)
//     LoopbackReply(200).contentLength(1000).stallAfter(0)      // announces, then sends nothing
class LoopbackReply {
public:
    using Delay = std::chrono::milliseconds;

    // A status with no body; Content-Length: 0 unless parts are added.
    explicit LoopbackReply(int status = 200);

    static LoopbackReply text(int status, QByteArray body, QByteArray contentType = "text/plain; charset=utf-8");
    static LoopbackReply json(int status, QByteArray body);
    // A redirect with a Location header and an empty body.
    static LoopbackReply redirect(int status, QByteArray location);
    // A chunked "text/event-stream" body, one chunk per event, each written as given.
    static LoopbackReply eventStream(QList<QByteArray> events, Delay pace = Delay(0));
    // Exactly these bytes and nothing else (for replies that are not HTTP at all).
    static LoopbackReply raw(QByteArray bytes);
    // Reads the request and never answers; the connection stays open.
    static LoopbackReply stall();
    // Reads the request and closes the connection without answering.
    static LoopbackReply drop();

    LoopbackReply &reason(QByteArray phrase);
    // Adds a header line as given (repeat a name to send it twice).
    LoopbackReply &header(QByteArray name, QByteArray value);
    // The whole body as one part (replaces earlier parts).
    LoopbackReply &body(QByteArray bytes);
    // Appends one part of the body: one write, or one chunk when chunked.
    LoopbackReply &part(QByteArray bytes, Delay before = Delay(0));
    // Transfer-Encoding: chunked, one chunk per part, ended by the zero chunk.
    LoopbackReply &chunked();
    // Waits this long before every body part but the first.
    LoopbackReply &pace(Delay delay);
    // Waits this long before sending anything.
    LoopbackReply &delay(Delay delay);
    // Announces this Content-Length whatever the body really holds.
    LoopbackReply &contentLength(qint64 length);
    // Neither a length nor chunking: the body ends when the server closes the connection.
    LoopbackReply &noContentLength();
    // Writes everything (head included) in pieces of at most this many bytes, each flushed alone.
    LoopbackReply &splitWrites(qsizetype pieceBytes);
    // After the head and this many bytes of the body as written (chunk framing counted),
    // sends nothing more and keeps the connection open.
    LoopbackReply &stallAfter(qint64 bodyBytes);
    // After the head and this many bytes of the body as written, closes the connection.
    LoopbackReply &dropAfter(qint64 bodyBytes);
    // "Connection: close", and the server closes once the reply is out.
    LoopbackReply &closeConnection();

    int status() const { return m_status; }

    // One write on the wire, after an optional wait.
    struct Write {
        QByteArray bytes;
        Delay before{0};
    };
    enum class Ending { keepAlive, close, stall };
    struct Plan {
        QList<Write> writes;
        Ending ending = Ending::keepAlive;
    };
    // The writes this reply makes, cut and split as asked.
    Plan plan() const;

private:
    enum class Cut { none, stall, drop };

    QByteArray head() const;

    int m_status = 200;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QList<Write> m_parts;
    std::optional<QByteArray> m_raw;
    bool m_chunked = false;
    bool m_noLength = false;
    bool m_close = false;
    std::optional<qint64> m_announcedLength;
    Delay m_pace{0};
    Delay m_delay{0};
    qsizetype m_splitBytes = 0;
    Cut m_cut = Cut::none;
    qint64 m_cutAfter = -1; // -1: before the head
};

} // namespace tessary::test
