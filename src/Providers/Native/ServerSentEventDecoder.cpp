#include "ServerSentEventDecoder.h"

#include "ProviderTransportError.h"
#include "isValidUtf8.h"

#include <cstring>

namespace tessary {

ServerSentEventDecoder::ServerSentEventDecoder(qint64 maximumLineBytes, qint64 maximumEventBytes)
    : m_maximumLineBytes(maximumLineBytes)
    , m_maximumEventBytes(maximumEventBytes)
{}

QList<QByteArray> ServerSentEventDecoder::append(QByteArrayView chunk)
{
    QList<QByteArray> payloads;
    if (m_byteOrderMarkBytes >= 0 && !chunk.isEmpty()) {
        // The mark may arrive split across chunks; bytes that turn out not to be one are
        // the start of the first line.
        static constexpr char mark[] = "\xEF\xBB\xBF";
        while (m_byteOrderMarkBytes < 3 && !chunk.isEmpty() && chunk.front() == mark[m_byteOrderMarkBytes]) {
            ++m_byteOrderMarkBytes;
            chunk = chunk.sliced(1);
        }
        if (m_byteOrderMarkBytes == 3) {
            m_byteOrderMarkBytes = -1;
        } else if (!chunk.isEmpty()) {
            const int matched = std::exchange(m_byteOrderMarkBytes, -1);
            appendSlice(QByteArrayView(mark, matched), payloads);
        }
    }
    for (qsizetype offset = 0; offset < chunk.size(); offset += sliceBytes)
        appendSlice(chunk.sliced(offset, qMin(sliceBytes, chunk.size() - offset)), payloads);
    return payloads;
}

void ServerSentEventDecoder::appendSlice(QByteArrayView slice, QList<QByteArray> &payloads)
{
    const char *pos = slice.data();
    const char *const end = slice.data() + slice.size();

    // Finish the partial line held from earlier chunks. The buffer is never grown by more
    // than one slice, so joining costs no more than copying the slice once.
    if (!m_buffer.isEmpty()) {
        const auto *feed = static_cast<const char *>(std::memchr(pos, '\n', size_t(end - pos)));
        if (!feed) {
            m_buffer.append(pos, end - pos);
            checkUnfinishedLine();
            return;
        }
        m_buffer.append(pos, feed - pos);
        const QByteArray line = std::exchange(m_buffer, QByteArray());
        handleLine(line.constData(), line.size(), payloads);
        pos = feed + 1;
    }

    // Whole lines are handled where they lie in the chunk, without copying.
    while (pos < end) {
        const auto *feed = static_cast<const char *>(std::memchr(pos, '\n', size_t(end - pos)));
        if (!feed)
            break;
        handleLine(pos, feed - pos, payloads);
        pos = feed + 1;
    }

    if (pos < end) {
        m_buffer.append(pos, end - pos);
        checkUnfinishedLine();
    }
}

void ServerSentEventDecoder::checkUnfinishedLine() const
{
    // A carriage return at the end may be the first half of the line end.
    const qsizetype size = m_buffer.size() - (m_buffer.endsWith('\r') ? 1 : 0);
    if (size > m_maximumLineBytes)
        throw ProviderTransportError::lineTooLarge();
    // A data line counts against its event as soon as its value arrives, so an event past
    // the limit fails however its bytes were cut, and never first at its end.
    if (size < 5 || std::memcmp(m_buffer.constData(), "data:", 5) != 0)
        return;
    const qint64 value = size - 5 - (size > 5 && m_buffer.at(5) == ' ' ? 1 : 0);
    const qint64 separator = m_pendingDataLines.isEmpty() ? 0 : 1;
    if (m_pendingEventBytes + separator + value > m_maximumEventBytes)
        throw ProviderTransportError::responseTooLarge();
}

void ServerSentEventDecoder::handleLine(const char *line, qsizetype size, QList<QByteArray> &payloads)
{
    if (size > 0 && line[size - 1] == '\r')
        --size;
    if (size > m_maximumLineBytes)
        throw ProviderTransportError::lineTooLarge();

    if (size == 0) {
        if (m_pendingDataLines.isEmpty())
            return;
        QByteArray payload;
        if (m_pendingDataLines.size() == 1) {
            payload = std::move(m_pendingDataLines.first());
        } else {
            payload.reserve(m_pendingEventBytes);
            for (qsizetype i = 0; i < m_pendingDataLines.size(); ++i) {
                if (i > 0)
                    payload.append('\n');
                payload.append(m_pendingDataLines.at(i));
            }
        }
        m_pendingDataLines.resize(0);
        m_pendingEventBytes = 0;
        if (!isValidUtf8(payload))
            throw ProviderTransportError::malformedFrame();
        payloads.append(std::move(payload));
        return;
    }

    // Comments, and every field but "data" (case matters): nothing to do.
    if (size < 5 || std::memcmp(line, "data:", 5) != 0)
        return;

    const char *value = line + 5;
    qsizetype valueSize = size - 5;
    if (valueSize > 0 && *value == ' ') {
        ++value;
        --valueSize;
    }
    const qint64 separator = m_pendingDataLines.isEmpty() ? 0 : 1;
    if (m_pendingEventBytes + separator + valueSize > m_maximumEventBytes)
        throw ProviderTransportError::responseTooLarge();
    m_pendingDataLines.append(QByteArray(value, valueSize));
    m_pendingEventBytes += separator + valueSize;
}

} // namespace tessary
