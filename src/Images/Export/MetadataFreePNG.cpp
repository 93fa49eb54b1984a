/*
 * Turns image bytes into a PNG in two passes. The first decodes them and encodes only the pixels,
 * colour table and colour space; the second walks the encoder's output chunk by chunk and leaves
 * out metadata types. Failures found on the way go through one throwing helper, so no partial PNG
 * is returned.
 */
#include "MetadataFreePNG.h"

#include "GuardedImageLoader.h"
#include "ImageExportError.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

namespace tessary {

namespace {

constexpr QByteArrayView pngSignature("\x89PNG\r\n\x1a\n", 8);

[[noreturn]] void refuseUnreadableImage()
{
    throw ImageExportError(ImageExportError::Case::unreadableImage);
}

// The first frame with its stored orientation applied, or a null image.
QImage orientedFirstImage(QByteArrayView bytes)
{
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The orientation must go into the pixels here, because the tag that holds it is not carried
    // over.
    reader.setAutoTransform(true);
    return reader.read();
}

// The pixels alone: a copy of a decoded image keeps its text keys, which the writer writes.
QImage pixelsOnly(const QImage &image)
{
    // Borrows the pixels without copying, so the deep copy below must be made while the source is
    // alive.
    QImage bare(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format());
    QImage clean = bare.copy();
    // Raw pixels bring no colour table, and indexed ones would lose their colours without it.
    clean.setColorTable(image.colorTable());
    clean.setColorSpace(image.colorSpace());
    return clean;
}

} // namespace

const QSet<QByteArray> &droppedPNGChunkTypes()
{
    static const QSet<QByteArray> types{QByteArrayLiteral("eXIf"), QByteArrayLiteral("tEXt"), QByteArrayLiteral("zTXt"),
                                        QByteArrayLiteral("iTXt"), QByteArrayLiteral("tIME")};
    return types;
}

QByteArray stripPNGMetadataChunks(QByteArrayView png)
{
    if (!png.startsWith(pngSignature) || png.size() < 9)
        refuseUnreadableImage();
    QByteArray out;
    out.reserve(png.size());
    out.append(pngSignature);
    const std::int64_t end = png.size();
    std::int64_t position = 8;
    for (;;) {
        // Even an empty chunk takes 12 bytes: length, type and CRC, 4 each.
        if (end - position < 12)
            refuseUnreadableImage();
        const std::int64_t length = qFromBigEndian<quint32>(png.data() + position);
        // Summed in 64 bits, so a huge length cannot wrap past the check. A 13-byte IHDR at 8 ends
        // at 8 + 12 + 13 = 33, where the next chunk starts.
        const std::int64_t chunkEnd = position + 12 + length;
        if (chunkEnd > end)
            refuseUnreadableImage();
        const QByteArrayView type = png.sliced(position + 4, 4);
        if (!droppedPNGChunkTypes().contains(type.toByteArray()))
            out.append(png.sliced(position, chunkEnd - position));
        if (type == "IEND")
            return out;
        if (chunkEnd >= end)
            refuseUnreadableImage();
        position = chunkEnd;
    }
}

QByteArray metadataFreePNGData(QByteArrayView bytes)
{
    // Bytes without a recognised type are refused before Qt's decoders see them.
    if (!GuardedImageLoader::imageMIMEType(bytes))
        refuseUnreadableImage();
    const QImage image = orientedFirstImage(bytes);
    if (image.isNull())
        refuseUnreadableImage();
    const QImage clean = pixelsOnly(image);
    if (clean.isNull())
        refuseUnreadableImage();
    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly))
        refuseUnreadableImage();
    QImageWriter writer(&buffer, "png");
    if (!writer.write(clean))
        refuseUnreadableImage();
    buffer.close();
    return stripPNGMetadataChunks(encoded);
}

} // namespace tessary
