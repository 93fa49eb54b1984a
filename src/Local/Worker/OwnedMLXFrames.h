#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tessary {

// The frames both sides of an owned worker exchange: a 4-byte big-endian length N (the type
// byte plus the payload, at least 1), a type byte, then N - 1 bytes of payload.
namespace OwnedMLXFrames {

constexpr quint8 jsonType = 1;   // one JSON object in UTF-8
constexpr quint8 binaryType = 2; // raw bytes
constexpr qsizetype headerBytes = 5;
constexpr qint64 largestJSONPayload = 524'288;
constexpr qint64 largestBinaryPayload = 67'108'864;
// What one run reads at most.
constexpr int framesPerRun = 4'096;
constexpr qint64 payloadBytesPerRun = 67'633'152;

// The largest payload of a type; none for a type that does not exist.
std::optional<qint64> largestPayload(quint8 type);

// The header of a frame; throws InferenceError::invalidResponse for an unknown type or a
// payload over the type's limit.
QByteArray encodeHeader(quint8 type, qint64 payloadBytes);
// The whole frame, header and payload.
QByteArray encodeFrame(quint8 type, QByteArrayView payload);

} // namespace OwnedMLXFrames

struct OwnedMLXFrame {
    quint8 type = OwnedMLXFrames::jsonType;
    QByteArray payload;
};

// Reads frames from a byte stream cut anywhere, within the limits of one run. A header that
// is refused (length 0, unknown type, a payload over its type's limit) fails before any of
// its payload is taken, so what is held is bounded by the frame being read; a frame over the
// run's frame count or payload total fails once it has been read. Either way the refused
// part is consumed and the next byte starts a new header, as a reader that keeps reading
// after the refusal (a drain) expects.
class OwnedMLXFrameReader {
public:
    // How many bytes complete the header or payload being read: a reader that asks for no
    // more than this never takes bytes of the next frame.
    qsizetype bytesWanted() const;

    // Takes bytes up to the end of the current frame and returns how many it took. Throws
    // InferenceError::invalidResponse for a refused header or frame. When a frame is complete,
    // takeFrame() returns it and the next call starts a new one.
    qsizetype feed(QByteArrayView bytes);

    std::optional<OwnedMLXFrame> takeFrame();

    // True between frames: an end of input here cuts no frame (it is still an end of input).
    bool isBetweenFrames() const { return m_header.isEmpty() && !m_inPayload; }

    // Starts counting frames and payload bytes afresh, as a drain after a failure does.
    void resetRunCounts();

    int framesRead() const { return m_frames; }
    qint64 payloadBytesRead() const { return m_payloadBytes; }

private:
    void acceptHeader();
    void complete();

    QByteArray m_header;
    bool m_inPayload = false;
    quint8 m_type = 0;
    qint64 m_payloadLength = 0;
    QByteArray m_payload;
    std::optional<OwnedMLXFrame> m_complete;
    int m_frames = 0;
    qint64 m_payloadBytes = 0;
};

} // namespace tessary
