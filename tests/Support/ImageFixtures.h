#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <array>

namespace tessary::test {

// Small pictures made on the spot, byte for byte what the checks need: encoded by Qt where a
// real encoder matters, put together chunk by chunk where a header must claim what no encoder
// writes (a width of 0, a size the body does not hold, an animation).

inline QByteArray encodedImage(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("could not encode a %s fixture: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

inline QImage solidImage(int width, int height, QRgb colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

inline QByteArray pngImage(int width, int height, QRgb colour = 0xff336699)
{
    return encodedImage(solidImage(width, height, colour), "png");
}

inline QByteArray jpegImage(int width, int height, QRgb colour = 0xff336699)
{
    return encodedImage(solidImage(width, height, colour), "jpeg");
}

inline QByteArray webpImage(int width, int height, QRgb colour = 0xff336699)
{
    return encodedImage(solidImage(width, height, colour), "webp", 100);
}

inline quint32 crc32Of(QByteArrayView bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xffffffffu;
    for (char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

inline QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray typeAndData = QByteArray(type, 4) + data;
    return bigEndian32(quint32(data.size())) + typeAndData + bigEndian32(crc32Of(typeAndData));
}

inline const QByteArray pngSignatureBytes("\x89PNG\r\n\x1a\n", 8);

inline QByteArray ihdrData(quint32 width, quint32 height, quint8 bitDepth, quint8 colourType)
{
    return bigEndian32(width) + bigEndian32(height) + QByteArray(1, char(bitDepth)) + QByteArray(1, char(colourType))
           + QByteArray(3, '\0');
}

// A PNG of `height` zero rows (filter byte and samples) of `rowBytes` each, under the header
// given; `rows` lets the body hold fewer rows than the header claims.
inline QByteArray zeroPNG(quint32 width, quint32 height, quint8 bitDepth, quint8 colourType, qsizetype rowBytes,
                          qsizetype rows = -1)
{
    const QByteArray raw((1 + rowBytes) * (rows < 0 ? qsizetype(height) : rows), '\0');
    const QByteArray zlib = qCompress(raw, 9).mid(4); // qCompress puts the length first
    return pngSignatureBytes + pngChunk("IHDR", ihdrData(width, height, bitDepth, colourType)) + pngChunk("IDAT", zlib)
           + pngChunk("IEND", {});
}

// One bit a pixel, black: a large size that stays small in memory.
inline QByteArray monochromePNG(quint32 width, quint32 height)
{
    return zeroPNG(width, height, 1, 0, (width + 7) / 8);
}

// The PNG with `chunk` put in right after the header chunk, or right before "IEND".
inline QByteArray withPNGChunk(const QByteArray &png, const QByteArray &chunk, bool atEnd = false)
{
    if (atEnd)
        return png.first(png.size() - 12) + chunk + png.last(12);
    const qsizetype afterHeader = 8 + 12 + 13;
    return png.first(afterHeader) + chunk + png.sliced(afterHeader);
}

// An animation control chunk: two frames, played forever.
inline QByteArray animationControlChunk()
{
    return pngChunk("acTL", bigEndian32(2) + bigEndian32(0));
}

// A JPEG whose header puts an EXIF orientation right after its start (6: stored on its side,
// shown turned a quarter clockwise). Qt writes no such tag itself.
inline QByteArray withOrientation(const QByteArray &jpeg, quint16 orientation)
{
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                   // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, 1 value
    tiff += char(orientation >> 8) + QByteArray(1, char(orientation & 0xff)) + QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next directory
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    const quint16 length = quint16(body.size() + 2);
    QByteArray segment("\xff\xe1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    return jpeg.left(2) + segment + body + jpeg.mid(2);
}

inline QByteArray littleEndian24(quint32 value)
{
    QByteArray bytes(3, '\0');
    bytes[0] = char(value & 0xff);
    bytes[1] = char((value >> 8) & 0xff);
    bytes[2] = char((value >> 16) & 0xff);
    return bytes;
}

inline QByteArray riffChunk(const char *fourCC, const QByteArray &data)
{
    QByteArray size(4, '\0');
    qToLittleEndian(quint32(data.size()), size.data());
    QByteArray chunk = QByteArray(fourCC, 4) + size + data;
    if (data.size() % 2)
        chunk.append('\0');
    return chunk;
}

// An animated WebP of two frames, each the image data of a still WebP of the same size.
inline QByteArray animatedWebP(int width, int height)
{
    QByteArray frames;
    for (QRgb colour : {0xffff0000u, 0xff0000ffu}) {
        const QByteArray still = webpImage(width, height, colour);
        const QByteArray imageData = still.sliced(12); // the "VP8 "/"VP8L" chunk after "RIFF....WEBP"
        frames += riffChunk("ANMF", littleEndian24(0) + littleEndian24(0) + littleEndian24(quint32(width - 1))
                                        + littleEndian24(quint32(height - 1)) + littleEndian24(100)
                                        + QByteArray(1, '\0') + imageData);
    }
    const QByteArray header =
        riffChunk("VP8X", QByteArray(1, char(0x02)) + QByteArray(3, '\0') + littleEndian24(quint32(width - 1))
                              + littleEndian24(quint32(height - 1)));
    const QByteArray animation = riffChunk("ANIM", QByteArray(4, '\0') + QByteArray(2, '\0'));
    const QByteArray body = QByteArray("WEBP") + header + animation + frames;
    QByteArray size(4, '\0');
    qToLittleEndian(quint32(body.size()), size.data());
    return QByteArray("RIFF") + size + body;
}

} // namespace tessary::test
