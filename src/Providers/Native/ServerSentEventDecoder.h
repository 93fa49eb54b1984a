#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace tessary {

// Frames the body of a streamed provider reply, which arrives in chunks of any size, into the
// payloads of complete server-sent events. Only the "data" field is read; comments and every
// other field are ignored. One UTF-8 byte-order mark at the very start of the stream is
// skipped, as event-stream decoding does. Works on bytes: lines are found by byte search and a payload is
// checked as UTF-8 once, when its event is complete. One decoder per stream, owned by the
// loop that reads it; after a failure the owner ends its stream and drops the decoder.
class ServerSentEventDecoder {
public:
    static constexpr qint64 defaultMaximumLineBytes = 262'144;
    static constexpr qint64 defaultMaximumEventBytes = 1'048'576;
    // A chunk is framed in slices of at most this size, so what is held at once stays
    // bounded when a transport hands over megabytes at once (after a stall of the event loop).
    static constexpr qsizetype sliceBytes = 65'536;

    explicit ServerSentEventDecoder(qint64 maximumLineBytes = defaultMaximumLineBytes,
                                    qint64 maximumEventBytes = defaultMaximumEventBytes);

    // The payloads of every event the chunk completes, in order, each valid UTF-8. Throws
    // ProviderTransportError: responseTooLarge when an event's data (its values and the line
    // feeds between them, the value still arriving included) passes the event limit,
    // lineTooLarge for a line over the line limit, malformedFrame for a payload that is not
    // UTF-8. The outcome does not depend on how the body was cut. A failed call returns
    // nothing.
    QList<QByteArray> append(QByteArrayView chunk);

    // Received bytes not yet split into lines: at most one partial line.
    const QByteArray &buffer() const { return m_buffer; }
    // The data values of the event being assembled.
    const QList<QByteArray> &pendingDataLines() const { return m_pendingDataLines; }
    qint64 pendingEventBytes() const { return m_pendingEventBytes; }
    // Bytes or an unfinished event are left: a stream that ends now was cut off.
    bool hasUnfinishedInput() const
    {
        return !m_buffer.isEmpty() || !m_pendingDataLines.isEmpty() || m_byteOrderMarkBytes > 0;
    }

    qint64 maximumLineBytes() const { return m_maximumLineBytes; }
    qint64 maximumEventBytes() const { return m_maximumEventBytes; }

private:
    void appendSlice(QByteArrayView slice, QList<QByteArray> &payloads);
    void handleLine(const char *line, qsizetype size, QList<QByteArray> &payloads);
    // The limits, checked on the line still waiting for its line feed.
    void checkUnfinishedLine() const;

    QByteArray m_buffer;
    // Bytes of a byte-order mark read so far at the start; -1 once the start is behind us.
    int m_byteOrderMarkBytes = 0;
    QList<QByteArray> m_pendingDataLines;
    qint64 m_pendingEventBytes = 0;
    qint64 m_maximumLineBytes;
    qint64 m_maximumEventBytes;
};

} // namespace tessary
