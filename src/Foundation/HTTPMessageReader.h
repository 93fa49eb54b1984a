#pragma once

#include "HTTPHead.h"

#include <QByteArray>

#include <functional>

namespace tessary {

// Reads one HTTP/1.1 message at a time from bytes that arrive in pieces of any size: a request
// (the bridge's own connections) or a response (its upstream requests, the provider transport). The head is bounded in
// bytes and fields; the body is framed by Content-Length, chunked coding, or for a response
// by the end of the connection, and is bounded by a limit the owner picks from the head.
// Ambiguous framing (both a length and chunked coding, two different lengths, any other
// transfer coding) is refused rather than guessed, so a message can never be read two ways.
class HTTPMessageReader {
public:
    enum class Kind { request, response };
    enum class Failure {
        none,
        malformed,          // not HTTP/1.x, or a broken line, field or chunk
        headTooLarge,       // the head passes its byte limit
        tooManyHeaders,     // more header fields than allowed
        bodyTooLarge,       // the body passes the limit picked for it
        unsupportedCoding,  // a transfer coding other than chunked
        unsupportedVersion, // a version other than HTTP/1.0 and HTTP/1.1
        truncated,          // the input ended inside the message
    };
    // The most body bytes the message may have, given its head; negative: no limit.
    using BodyLimit = std::function<qint64(const HTTPHead &)>;

    static constexpr qsizetype defaultMaximumHeadBytes = 16'384;
    static constexpr int defaultMaximumHeaderCount = 100;
    static constexpr qsizetype maximumChunkLineBytes = 1'024;

    HTTPMessageReader(Kind kind, BodyLimit bodyLimit, qsizetype maximumHeadBytes = defaultMaximumHeadBytes,
                      int maximumHeaderCount = defaultMaximumHeaderCount);

    // Reads as much of the message as these bytes complete. Bytes after the end of the
    // message are kept for takeRemainder(). Does nothing once complete or failed.
    void append(QByteArrayView bytes);
    // The peer closed its side: completes a body that runs to the close, else fails as
    // truncated when the message was begun.
    void finishInput();
    // A response to HEAD has no body whatever its head says. Call before the head arrives.
    void expectNoBody() { m_noBody = true; }

    bool hasHead() const { return m_headRead; }
    const HTTPHead &head() const { return m_head; }
    // The decoded body bytes read since the last call.
    QByteArray takeBody();
    qint64 bodyBytes() const { return m_bodyBytes; }
    bool isComplete() const { return m_state == State::complete; }
    bool hasFailed() const { return m_failure != Failure::none; }
    Failure failure() const { return m_failure; }
    // Whether any byte of a message has arrived yet.
    bool hasStarted() const { return m_started; }
    // Bytes received after the end of a complete message: the start of the next one.
    QByteArray takeRemainder();

private:
    enum class State { head, fixedBody, chunkSize, chunkData, chunkDataEnd, trailer, bodyToClose, complete, failed };

    void parse();
    bool parseHead(QByteArrayView headBytes);
    bool parseStartLine(QByteArrayView line);
    bool startBody();
    void fail(Failure failure);
    void finishMessage() { m_state = State::complete; }
    // The next line in the buffer without its terminator; false when it is not complete yet.
    bool takeLine(qsizetype limit, QByteArrayView &line, Failure tooLong);
    void takeBodyBytes(qint64 count);
    qsizetype available() const { return m_buffer.size() - m_offset; }

    const Kind m_kind;
    const BodyLimit m_bodyLimit;
    const qsizetype m_maximumHeadBytes;
    const int m_maximumHeaderCount;

    QByteArray m_buffer;
    qsizetype m_offset = 0;
    State m_state = State::head;
    Failure m_failure = Failure::none;
    HTTPHead m_head;
    QByteArray m_body;
    qint64 m_bodyBytes = 0;
    qint64 m_bodyLimitBytes = -1;
    qint64 m_remainingInPart = 0;
    qsizetype m_trailerBytes = 0;
    bool m_noBody = false;
    bool m_headRead = false;
    bool m_started = false;
};

} // namespace tessary
