#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>

namespace tessary {

// Cuts the body of a newline-delimited JSON reply, which arrives in chunks of any size, into
// its lines: one JSON object or array per line, ended by a line feed with an optional
// carriage return before it. Empty lines are skipped; every other line must be UTF-8 and one
// JSON object or array, else the reply is malformed. One UTF-8 byte-order mark at the very
// start is skipped, and at a clean end of the body a last line without its line feed is read
// (a JSON object or array closes itself, so one that was cut off fails its check). Two limits
// bound the memory of one
// reply: the longest line, and the bytes held at once (the unfinished line plus the chunk
// being framed). One buffer per reply, owned by the loop that reads it; after a failure the
// owner ends its reply and drops the buffer.
class NDJSONLineBuffer {
public:
    // The limits of a chat stream.
    static constexpr qint64 defaultMaximumLineBytes = 262'144;
    static constexpr qint64 defaultMaximumBufferedBytes = 1'048'576;
    // The transport hands over whatever has arrived: after a stall of the event loop, or
    // once a compressed body is inflated, that can be megabytes of short lines at once.
    // Readers pass such a chunk on in slices of at most this size, so the held-bytes limit
    // bounds what is held rather than how the network happened to cut the reply.
    static constexpr qsizetype sliceBytes = 65'536;

    explicit NDJSONLineBuffer(qint64 maximumLineBytes = defaultMaximumLineBytes,
                              qint64 maximumBufferedBytes = defaultMaximumBufferedBytes);

    // The complete, non-empty lines the chunk finishes, in order, each a copy without its line
    // end. Throws ProviderTransportError: responseTooLarge when the bytes held plus the chunk
    // would pass the held-bytes limit (the chunk is then not taken), lineTooLarge for a line
    // over the line limit (also while it still waits for its line feed), malformedFrame for a
    // line that is not UTF-8 or not one JSON object or array. A failed call returns nothing.
    QList<QByteArray> append(QByteArrayView chunk);

    // Gets one checked line (without its line end, valid until the handler returns); false
    // stops the reading.
    using LineHandler = std::function<bool(QByteArrayView line)>;

    // The same framing, handing each line over as soon as it is checked, so a reader can stop
    // at its last line (the rest of the chunk is then left unread) and sees the same lines
    // however the body was cut. Lines handed over before a failure stay handed over. False
    // when the handler stopped the reading.
    bool read(QByteArrayView chunk, const LineHandler &handler);

    // The same framing and limits without the JSON check, for a reader that decodes every line
    // with a reader at least as strict anyway: checking first would read each line twice. On a
    // line it fails to decode, the reader calls checkJSONLine to tell a malformed frame from a
    // line of the wrong shape.
    bool readUnchecked(QByteArrayView chunk, const LineHandler &handler);

    // Throws malformedFrame unless the line is UTF-8 and one JSON object or array.
    static void checkJSONLine(QByteArrayView line);

    // The body ended cleanly: an unfinished line left is its last one, checked and handed
    // over as read() or readUnchecked() would. False when the handler stopped the reading.
    bool finish(const LineHandler &handler);
    bool finishUnchecked(const LineHandler &handler);

    // Received bytes not yet returned: at most one unfinished line.
    const QByteArray &buffer() const { return m_buffer; }
    qint64 maximumLineBytes() const { return m_maximumLineBytes; }
    qint64 maximumBufferedBytes() const { return m_maximumBufferedBytes; }

private:
    template <bool checkJSON>
    bool readLines(QByteArrayView chunk, const LineHandler &handler);
    template <bool checkJSON>
    bool finishLines(const LineHandler &handler);
    // The chunk without the bytes of a byte-order mark at the start of the body.
    QByteArrayView skippingByteOrderMark(QByteArrayView chunk);
    // The line without its line end when it is not empty; throws when it breaks the rules.
    template <bool checkJSON>
    QByteArrayView checkedLine(const char *line, qsizetype size) const;
    void checkUnfinishedLine() const;

    QByteArray m_buffer;
    // Bytes of a byte-order mark read so far at the start; -1 once the start is behind us.
    int m_byteOrderMarkBytes = 0;
    qint64 m_maximumLineBytes;
    qint64 m_maximumBufferedBytes;
};

} // namespace tessary
