/*
 * Builds WAV bytes in memory for tests: chunk() frames a payload, wav() joins a format and a data
 * chunk, and wavOf() puts the RIFF header in front. Numbers are written little-endian whatever the
 * host's byte order.
 */
#pragma once

#include <QByteArray>
#include <QtEndian>

namespace tessary::test {

inline QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

inline QByteArray chunk(const QByteArray &identifier, const QByteArray &payload, bool pad = true)
{
    // The size counts the payload alone: 3 bytes record 3, yet take 12 with header and pad.
    QByteArray out = identifier + littleEndian32(quint32(payload.size())) + payload;
    if (pad && payload.size() % 2)
        out.append('\0');
    return out;
}

// 16-bit mono PCM at 22,050 Hz: block alignment 2.
inline QByteArray pcmFormat(quint16 blockAlign = 2, quint32 rate = 22050)
{
    QByteArray format;
    // The explicit length keeps the zero bytes, at which a C string would end.
    format += QByteArray("\x01\x00\x01\x00", 4);
    format += littleEndian32(rate);
    format += littleEndian32(rate * blockAlign);
    QByteArray align(2, '\0');
    qToLittleEndian<quint16>(blockAlign, align.data());
    format += align;
    format += QByteArray("\x10\x00", 2);
    return format;
}

// A WAV file of these chunks, its RIFF size field off by `sizeError`.
inline QByteArray wavOf(const QByteArray &chunks, int sizeError = 0)
{
    // The 4 covers the "WAVE" tag.
    return "RIFF" + littleEndian32(quint32(4 + chunks.size() + sizeError)) + "WAVE" + chunks;
}

inline QByteArray wav(const QByteArray &samples, const QByteArray &format = pcmFormat())
{
    return wavOf(chunk("fmt ", format) + chunk("data", samples));
}

} // namespace tessary::test
