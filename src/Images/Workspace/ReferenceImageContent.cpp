/*
 * Identifies an image in two steps: its first bytes suggest a format, then Qt's image reader must
 * find the same format and a non-empty size, so a matching signature alone is not enough.
 */
#include "ReferenceImageContent.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

using namespace Qt::StringLiterals;

namespace tessary {

std::optional<QString> referenceImageMIMEType(QByteArrayView data)
{
    // WebP needs all 12 bytes: "RIFF", four bytes not compared here, then "WEBP". The minimum
    // keeps the view in range for shorter data.
    const QByteArrayView head = data.first(std::min<qsizetype>(data.size(), 12));
    QString candidate;
    QByteArray format;
    if (head.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8))) {
        candidate = u"image/png"_s;
        format = "png";
    } else if (head.startsWith(QByteArrayView("\xff\xd8\xff", 3))) {
        candidate = u"image/jpeg"_s;
        format = "jpeg";
    } else if (head.size() == 12 && head.first(4) == "RIFF" && head.sliced(8, 4) == "WEBP") {
        candidate = u"image/webp"_s;
        format = "webp";
    } else {
        return std::nullopt;
    }

    // The decoder names the format from the content and must agree with the signature; its
    // header must read, as the first image's size.
    QByteArray bytes = QByteArray::fromRawData(data.data(), data.size());
    // The buffer reads the caller's bytes without copying them, so they must stay valid until this
    // call returns.
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (reader.format() != format || !reader.canRead() || reader.imageCount() == 0)
        return std::nullopt;
    if (!reader.size().isValid() || reader.size().isEmpty())
        return std::nullopt;
    return candidate;
}

} // namespace tessary
