#include "PortableStoryImages.h"

#include "JPEGComments.h"
#include "MetadataFreePNG.h"
#include "PNGTextChunks.h"
#include "StoryMediaError.h"
#include "StoryMediaReferences.h"
#include "StoryTransferError.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

namespace tessary {

namespace {

const QString portableReferencePrefix = QStringLiteral("nxasset:");
const QString inlineImagePrefix = QStringLiteral("data:");
const QString portraitMarkerPrefix = QStringLiteral("story-portrait:");

[[noreturn]] void refuseStoryImage(const char *text)
{
    throw StoryTransferError::invalid(QString::fromLatin1(text));
}

[[noreturn]] void refuseImageGeometry()
{
    refuseStoryImage("An image is invalid, animated, or exceeds the 16 megapixel/8192-side limit.");
}

// An animated PNG announces itself with an "acTL" chunk before its first "IDAT"; Qt's reader
// shows only the default image and reports one.
bool isAnimatedPNG(QByteArrayView png)
{
    std::int64_t position = 8;
    const std::int64_t end = png.size();
    while (end - position >= 8) {
        const std::int64_t length = qFromBigEndian<quint32>(png.data() + position);
        const QByteArrayView type = png.sliced(position + 4, 4);
        if (type == "acTL")
            return true;
        if (type == "IDAT")
            return false;
        position += 12 + length;
    }
    return false;
}

// What decoding would allocate, from the header: the reader's pixel format (4 bytes a pixel
// when it cannot say) over the whole picture.
std::int64_t decodedByteCount(const QImageReader &reader, QSize size)
{
    const QImage::Format format = reader.imageFormat();
    const int bitsPerPixel = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const std::int64_t bytesPerLine = (std::int64_t(size.width()) * bitsPerPixel + 31) / 32 * 4;
    return bytesPerLine * size.height();
}

QByteArray readerFormat(const QString &extension)
{
    if (extension == QLatin1StringView("jpg"))
        return QByteArrayLiteral("jpeg");
    return extension.toLatin1();
}

[[noreturn]] void refuseInlineImage()
{
    refuseStoryImage("An inline story image could not be decoded.");
}

qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

// The decoded picture of an inline image checked and entered in the table; its reference.
QString importedInlineImage(QByteArray picture, QString declaredType, QMap<QString, QByteArray> &assets,
                            std::int64_t &total)
{
    declaredType.remove(QLatin1StringView(";base64"));
    validateStoryImage(picture, declaredType, maximumStoryFileImageBytes);

    const QString key = QStringLiteral("sha256:") + sha256HexDigest(picture);
    if (!assets.contains(key)) {
        total += picture.size();
        assets.insert(key, std::move(picture));
    }
    if (assets.size() > maximumStoryFileImages || total > maximumStoryFileMediaBytes)
        refuseStoryImage("The story contains too much bundled media.");
    return portableReferencePrefix + key;
}

} // namespace

std::optional<QByteArray> decodeStandardBase64(QByteArrayView text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (const char c : text) {
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
                              || c == '/' || c == '=';
        if (!alphabet)
            return std::nullopt;
    }
    // Padding only at the very end, at most two.
    const qsizetype firstPad = text.indexOf('=');
    if (firstPad >= 0 && (firstPad < text.size() - 2 || text.sliced(firstPad).count('=') != text.size() - firstPad))
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), text.size()),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

std::optional<QByteArray> decodeStandardBase64(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return std::nullopt;
    }
    return decodeStandardBase64(QByteArrayView(text.toLatin1()));
}

void validateStoryImage(QByteArrayView bytes, const std::optional<QString> &declaredMIMEType, qsizetype byteLimit)
{
    if (bytes.isEmpty() || bytes.size() > byteLimit)
        refuseStoryImage("An image exceeds the permitted byte limit.");
    const QString extension = illustrationImageType(bytes, declaredMIMEType);
    if (extension == QLatin1StringView("png") && isAnimatedPNG(bytes))
        refuseImageGeometry();

    // The decoders would read a PNG's text chunks and a JPEG's comments whole, as text, however
    // long: the pixels are checked without them.
    std::optional<QByteArray> withoutText;
    if (extension == QLatin1StringView("png"))
        withoutText = pngWithoutTextChunks(bytes);
    else if (extension == QLatin1StringView("jpg"))
        withoutText = jpegWithoutComments(bytes);
    const QByteArrayView decodedBytes = withoutText ? QByteArrayView(*withoutText) : bytes;
    QByteArray data = QByteArray::fromRawData(decodedBytes.data(), decodedBytes.size());
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        refuseImageGeometry();
    // The format the bytes were recognised as, so no other decoder gets to guess.
    QImageReader reader(&buffer, readerFormat(extension));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    if (!reader.canRead() || reader.imageCount() != 1)
        refuseImageGeometry();
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > maximumStoryImageSide
        || size.height() > maximumStoryImageSide
        || std::int64_t(size.width()) * size.height() > maximumStoryImagePixels)
        refuseImageGeometry();
    // Refused before any pixel is decoded: a header cannot make the decoder allocate more.
    if (decodedByteCount(reader, size) > maximumStoryImagePixels * 4)
        refuseImageGeometry();
    const QImage decoded = reader.read();
    if (decoded.isNull() || decoded.size() != size)
        refuseImageGeometry();
}

bool isWellFormedAssetKey(QStringView key)
{
    static const QString prefix = QStringLiteral("sha256:");
    if (key.size() != prefix.size() + 64 || !key.startsWith(prefix))
        return false;
    for (QChar c : key.sliced(prefix.size())) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

QString resolveImportedMediaReference(const QString &reference, QMap<QString, QByteArray> &assets, std::int64_t &total,
                                      QStringList &missing)
{
    if (reference.startsWith(portableReferencePrefix)) {
        const QStringView key = QStringView(reference).sliced(portableReferencePrefix.size());
        if (!isWellFormedAssetKey(key) || !assets.contains(key.toString()))
            refuseStoryImage("A portable media reference has no matching image.");
        return reference;
    }
    if (!reference.startsWith(inlineImagePrefix)) {
        if (!reference.isEmpty())
            missing.append(reference);
        return reference;
    }

    const qsizetype comma = reference.indexOf(QLatin1Char(','));
    if (comma < 0)
        refuseInlineImage();
    const QStringView header = QStringView(reference).first(comma);
    if (!header.endsWith(QLatin1StringView(";base64")))
        refuseInlineImage();
    if (reference.size() > maximumInlineImageReferenceBytes || utf8Length(reference) > maximumInlineImageReferenceBytes)
        refuseInlineImage();
    std::optional<QByteArray> picture = decodeStandardBase64(QStringView(reference).sliced(comma + 1));
    if (!picture)
        refuseInlineImage();
    return importedInlineImage(std::move(*picture), header.sliced(inlineImagePrefix.size()).toString(), assets, total);
}

QString resolveImportedInlineImage(QByteArrayView uri, QMap<QString, QByteArray> &assets, std::int64_t &total)
{
    // As the text is read above: its UTF-16 length is never more than its UTF-8 length.
    const qsizetype comma = uri.indexOf(',');
    if (!uri.startsWith("data:") || comma < 0)
        refuseInlineImage();
    const QByteArrayView header = uri.first(comma);
    if (!header.endsWith(";base64") || uri.size() > maximumInlineImageReferenceBytes)
        refuseInlineImage();
    std::optional<QByteArray> picture = decodeStandardBase64(uri.sliced(comma + 1));
    if (!picture)
        refuseInlineImage();
    return importedInlineImage(std::move(*picture), QString::fromUtf8(header.sliced(inlineImagePrefix.size())), assets,
                               total);
}

QString buildAssetTable(const QString &reference, const StoryPictureLoader &loader, JSONValue::Object &assets,
                        std::int64_t &total)
{
    if (reference.isEmpty())
        return reference;
    const std::optional<QByteArray> source = loader(reference);
    if (!source)
        refuseStoryImage("An image is unavailable. Restore it before exporting a complete playthrough.");
    validateStoryImage(*source, std::nullopt, maximumSourceImageBytes);
    const QByteArray png = metadataFreePNGData(*source);
    if (png.size() > maximumStoryFileImageBytes)
        refuseStoryImage("A sanitized image exceeds the shared 6 MiB limit. Nothing was exported.");
    const QString key = QStringLiteral("sha256:") + sha256HexDigest(png);
    if (!assets.contains(key)) {
        total += png.size();
        if (assets.size() >= maximumStoryFileImages || total > maximumStoryFileMediaBytes)
            refuseStoryImage("The export exceeds 256 images or 64 MiB of media.");
        assets.insert(key,
                      JSONValue(JSONValue::Object{{QStringLiteral("mime"), QStringLiteral("image/png")},
                                                  {QStringLiteral("base64"), QString::fromLatin1(png.toBase64())}}));
    }
    return portableReferencePrefix + key;
}

QString resolvePortraitMarker(const QString &marker, const QMap<QString, QString> &portraits)
{
    if (!marker.startsWith(portraitMarkerPrefix))
        return marker;
    const auto it = portraits.constFind(marker.sliced(portraitMarkerPrefix.size()));
    if (it == portraits.cend() || !it->startsWith(QLatin1StringView("data:image/")))
        refuseStoryImage("A portrait marker has no matching image.");
    return *it;
}

} // namespace tessary
