/*
 * Frames a body that arrives in pieces into lines. The public calls lead to readLines or
 * finishLines, whose template flag decides whether checkedLine also parses each line as JSON. A
 * chunk first passes the byte-order mark filter, then completes the line held in m_buffer, then
 * yields its whole lines in place; the remainder is held for the next call. Chunks must come in
 * body order, with one of the finish calls last.
 */
#include "NDJSONLineBuffer.h"

#include "JsonPullReader.h"
#include "ProviderTransportError.h"

#include <cstring>
#include <utility>

namespace tessary {

NDJSONLineBuffer::NDJSONLineBuffer(qint64 maximumLineBytes, qint64 maximumBufferedBytes)
    : m_maximumLineBytes(maximumLineBytes)
    , m_maximumBufferedBytes(maximumBufferedBytes)
{}

QList<QByteArray> NDJSONLineBuffer::append(QByteArrayView chunk)
{
    QList<QByteArray> lines;
    read(chunk, [&lines](QByteArrayView line) {
        lines.append(line.toByteArray());
        return true;
    });
    return lines;
}

bool NDJSONLineBuffer::read(QByteArrayView chunk, const LineHandler &handler)
{
    return readLines<true>(chunk, handler);
}

bool NDJSONLineBuffer::readUnchecked(QByteArrayView chunk, const LineHandler &handler)
{
    return readLines<false>(chunk, handler);
}

QByteArrayView NDJSONLineBuffer::skippingByteOrderMark(QByteArrayView chunk)
{
    if (m_byteOrderMarkBytes < 0 || chunk.isEmpty())
        return chunk;
    // The mark may arrive split across chunks; bytes that turn out not to be one start the
    // first line.
    static constexpr char mark[] = "\xEF\xBB\xBF";
    // The count carries over between calls: a chunk EF BB sets it to 2, and a next chunk BF 7B
    // completes the mark and leaves "{".
    while (m_byteOrderMarkBytes < 3 && !chunk.isEmpty() && chunk.front() == mark[m_byteOrderMarkBytes]) {
        ++m_byteOrderMarkBytes;
        chunk = chunk.sliced(1);
    }
    if (m_byteOrderMarkBytes == 3) {
        m_byteOrderMarkBytes = -1;
    } else if (!chunk.isEmpty()) {
        // Matched bytes were already cut from the chunk, so they are put back from the mark
        // itself: after EF, a chunk 7B leaves EF in the buffer with "{" to follow. A count of 0
        // adds nothing and only closes the start.
        m_buffer.append(mark, std::exchange(m_byteOrderMarkBytes, -1));
    }
    return chunk;
}

template <bool checkJSON>
bool NDJSONLineBuffer::readLines(QByteArrayView chunk, const LineHandler &handler)
{
    chunk = skippingByteOrderMark(chunk);
    // Counts the whole chunk, however short its lines, before any is handed over. With the default
    // limits and 262,144 bytes held, a chunk of 786,432 bytes just fits and one byte more is
    // refused.
    if (qint64(m_buffer.size()) + chunk.size() > m_maximumBufferedBytes)
        throw ProviderTransportError::responseTooLarge();

    const char *pos = chunk.data();
    const char *const end = pos + chunk.size();

    // Finish the line held from earlier chunks.
    if (!m_buffer.isEmpty()) {
        const auto *feed = static_cast<const char *>(std::memchr(pos, '\n', size_t(end - pos)));
        if (!feed) {
            m_buffer.append(pos, end - pos);
            checkUnfinishedLine();
            return true;
        }
        m_buffer.append(pos, feed - pos);
        // Empties the buffer before the check and the handler, so neither a throw nor a stop
        // leaves the old line in it. `held` owns the bytes that the view points to.
        const QByteArray held = std::exchange(m_buffer, QByteArray());
        pos = feed + 1;
        const QByteArrayView line = checkedLine<checkJSON>(held.constData(), held.size());
        if (!line.isEmpty() && !handler(line))
            return false;
    }

    // Whole lines are checked where they lie in the chunk, without copying.
    while (pos < end) {
        const auto *feed = static_cast<const char *>(std::memchr(pos, '\n', size_t(end - pos)));
        if (!feed)
            break;
        const QByteArrayView line = checkedLine<checkJSON>(pos, feed - pos);
        pos = feed + 1;
        if (!line.isEmpty() && !handler(line))
            return false;
    }

    if (pos < end) {
        m_buffer.append(pos, end - pos);
        checkUnfinishedLine();
    }
    return true;
}

bool NDJSONLineBuffer::finish(const LineHandler &handler)
{
    return finishLines<true>(handler);
}

bool NDJSONLineBuffer::finishUnchecked(const LineHandler &handler)
{
    return finishLines<false>(handler);
}

template <bool checkJSON>
bool NDJSONLineBuffer::finishLines(const LineHandler &handler)
{
    // Part of a mark and nothing else is no line at all.
    if (m_byteOrderMarkBytes > 0)
        throw ProviderTransportError::malformedFrame();
    const QByteArray held = std::exchange(m_buffer, QByteArray());
    const QByteArrayView line = checkedLine<checkJSON>(held.constData(), held.size());
    // With nothing held the line is empty, and the result is true without a call to the handler.
    return line.isEmpty() || handler(line);
}

void NDJSONLineBuffer::checkUnfinishedLine() const
{
    // A line of the largest size may wait for its line feed behind its carriage return.
    const qint64 held = m_buffer.size();
    // With a limit of 10, eleven held bytes pass only if the last is a carriage return, which
    // checkedLine would remove; twelve always fail. Checking here stops an endless line before its
    // line feed arrives.
    if (held > m_maximumLineBytes && !(held == m_maximumLineBytes + 1 && m_buffer.back() == '\r'))
        throw ProviderTransportError::lineTooLarge();
}

template <bool checkJSON>
QByteArrayView NDJSONLineBuffer::checkedLine(const char *line, qsizetype size) const
{
    if (size > 0 && line[size - 1] == '\r')
        --size;
    // Measured without the carriage return, so both line endings allow the same length of content.
    if (size > m_maximumLineBytes)
        throw ProviderTransportError::lineTooLarge();
    // The empty view tells the callers to skip the line; "\n" and "\r\n" both end up here.
    if (size == 0)
        return {};
    if constexpr (checkJSON)
        checkJSONLine(QByteArrayView(line, size));
    return QByteArrayView(line, size);
}

void NDJSONLineBuffer::checkJSONLine(QByteArrayView line)
{
    // The strict reader accepts only UTF-8, so one pass checks both.
    try {
        JsonPullReader reader(line);
        // A bare value such as 42 is valid JSON but no frame, so the top-level type is checked
        // first.
        const JsonPullReader::Token top = reader.peek();
        if (top != JsonPullReader::Token::object && top != JsonPullReader::Token::array)
            throw ProviderTransportError::malformedFrame();
        reader.skipValue();
        // Refuses anything after the first value, such as a second object on the same line.
        reader.expectEnd();
    } catch (const json::JsonCodingError &) {
        throw ProviderTransportError::malformedFrame();
    }
}

} // namespace tessary
