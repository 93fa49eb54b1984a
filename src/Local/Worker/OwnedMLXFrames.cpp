/*
 * Encodes frames and rebuilds them from a byte stream, with largestPayload() as the one size rule
 * for both directions. The reader alternates between header and payload: feed() fills the current
 * part, acceptHeader() decides what follows, and complete() counts the frame and stores it. A
 * stored frame blocks further reading until takeFrame() removes it.
 */
#include "OwnedMLXFrames.h"

#include "InferenceError.h"

#include <QtEndian>

namespace tessary {

namespace OwnedMLXFrames {

std::optional<qint64> largestPayload(quint8 type)
{
    switch (type) {
    case jsonType:
        return largestJSONPayload;
    case binaryType:
        return largestBinaryPayload;
    default:
        return std::nullopt;
    }
}

QByteArray encodeHeader(quint8 type, qint64 payloadBytes)
{
    const std::optional<qint64> largest = largestPayload(type);
    if (!largest || payloadBytes < 0 || payloadBytes > *largest)
        throw InferenceError::invalidResponse();
    QByteArray header(headerBytes, Qt::Uninitialized);
    // The length counts the type byte too: a payload of 10 bytes is written as 11, and an empty
    // one as 1.
    qToBigEndian(quint32(payloadBytes + 1), header.data());
    header[4] = char(type);
    return header;
}

QByteArray encodeFrame(quint8 type, QByteArrayView payload)
{
    QByteArray frame = encodeHeader(type, payload.size());
    frame.append(payload);
    return frame;
}

} // namespace OwnedMLXFrames

qsizetype OwnedMLXFrameReader::bytesWanted() const
{
    if (m_complete)
        return 0;
    if (!m_inPayload)
        return OwnedMLXFrames::headerBytes - m_header.size();
    return qsizetype(m_payloadLength - m_payload.size());
}

// Bytes after the frame's end are left to the caller, who must take the frame and feed the rest
// again. While a finished frame waits, nothing is taken and 0 is returned.
qsizetype OwnedMLXFrameReader::feed(QByteArrayView bytes)
{
    if (m_complete)
        return 0;
    qsizetype taken = 0;
    if (!m_inPayload) {
        const qsizetype headerPart = std::min(bytes.size(), OwnedMLXFrames::headerBytes - m_header.size());
        m_header.append(bytes.first(headerPart));
        taken = headerPart;
        if (m_header.size() < OwnedMLXFrames::headerBytes)
            return taken;
        acceptHeader();
        // A frame without payload is already complete after its header.
        if (m_complete)
            return taken;
    }
    const qsizetype payloadPart = std::min(bytes.size() - taken, qsizetype(m_payloadLength - m_payload.size()));
    m_payload.append(bytes.sliced(taken, payloadPart));
    taken += payloadPart;
    if (m_payload.size() == m_payloadLength) {
        // Cleared before complete(), which may throw: the reader must already expect a header by
        // then.
        m_inPayload = false;
        complete();
    }
    return taken;
}

void OwnedMLXFrameReader::complete()
{
    // The run's limits count whole frames, so a refused frame leaves the next one aligned.
    ++m_frames;
    m_payloadBytes += m_payloadLength;
    QByteArray payload = std::exchange(m_payload, {});
    if (m_frames > OwnedMLXFrames::framesPerRun || m_payloadBytes > OwnedMLXFrames::payloadBytesPerRun)
        throw InferenceError::invalidResponse();
    m_complete = OwnedMLXFrame{m_type, std::move(payload)};
}

void OwnedMLXFrameReader::acceptHeader()
{
    const quint32 length = qFromBigEndian<quint32>(m_header.constData());
    const quint8 type = quint8(m_header[4]);
    // Cleared before the checks so that a refused header leaves nothing behind.
    m_header.clear();
    const std::optional<qint64> largest = OwnedMLXFrames::largestPayload(type);
    const qint64 payloadLength = qint64(length) - 1;
    if (length == 0 || !largest || payloadLength > *largest)
        throw InferenceError::invalidResponse();
    m_type = type;
    m_payloadLength = payloadLength;
    if (payloadLength == 0) {
        complete();
        return;
    }
    m_inPayload = true;
    // Memory is reserved for at most 65,536 bytes up front, so a header announcing a huge payload
    // costs little until its bytes arrive.
    m_payload.reserve(qsizetype(std::min<qint64>(payloadLength, 65'536)));
}

std::optional<OwnedMLXFrame> OwnedMLXFrameReader::takeFrame()
{
    return std::exchange(m_complete, std::nullopt);
}

// A partly read frame is kept; only the totals restart.
void OwnedMLXFrameReader::resetRunCounts()
{
    m_frames = 0;
    m_payloadBytes = 0;
}

} // namespace tessary
