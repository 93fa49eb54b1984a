/*
 * Prepares requests to an image server's upscaling interface and checks its replies; sending them
 * is left to the caller. The name found by chooseUpscaler is what requestBody expects, and
 * upscaledImage takes the reply to that request, decoding it through orientedImage. Malformed
 * replies end in the same Failure, whatever the cause. cleanPNG writes pixels out without the
 * metadata an image carries.
 */
#include "ImageServerUpscale.h"

#include "ImageBytes.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tessary::ImageServerUpscale {

namespace {

// The upscaler's weights file, as the server's list names it in its path or address.
const QString compactGeneralWeights = QStringLiteral("realesr-general-x4v3.pth");
// The name the common server gives it.
const QString compactGeneralName = QStringLiteral("R-ESRGAN General 4xV3");
// A server that rounds its output down to a multiple of 8 is short by at most this.
constexpr int largestRoundingShortfall = 7;
// Larger than any image the app accepts back (64 MiB of PNG), with room for base64.
constexpr qsizetype largestEncodedImage = 100'000'000;

Failure serverFailed()
{
    return Failure{QStringLiteral("image_server_failed")};
}

// Compares just the last component, so a Unix path, a Windows path and a web address all match, in
// any letter case. Without a slash, lastIndexOf gives -1 and the whole text is compared.
bool namesCompactGeneralWeights(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    const qsizetype slash = std::max(text.lastIndexOf(u'/'), text.lastIndexOf(u'\\'));
    return text.mid(slash + 1).compare(compactGeneralWeights, Qt::CaseInsensitive) == 0;
}

} // namespace

// Returns nothing when the list is well formed but holds no suitable entry; only a reply that is
// not a JSON array throws.
std::optional<QString> chooseUpscaler(QByteArrayView upscalersReply)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(upscalersReply.data(), upscalersReply.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw serverFailed();
    std::optional<QString> byWeights;
    for (const QJsonValue entry : document.array()) {
        const QJsonObject upscaler = entry.toObject();
        const QJsonValue name = upscaler.value(QStringLiteral("name"));
        // Entries without a usable name are skipped rather than failing the whole list, as are
        // those with names over 256 characters.
        if (!name.isString() || name.toString().trimmed().isEmpty() || name.toString().size() > 256)
            continue;
        // The exact name ends the search at once, even when an earlier entry matched by its
        // weights. Otherwise the first entry matched by weights is kept and returned after the
        // loop.
        if (name.toString() == compactGeneralName)
            return name.toString();
        if (!byWeights
            && (namesCompactGeneralWeights(upscaler.value(QStringLiteral("model_path")))
                || namesCompactGeneralWeights(upscaler.value(QStringLiteral("model_url")))))
            byWeights = name.toString();
    }
    return byWeights;
}

QByteArray requestBody(const QString &upscaler, int scale, QByteArrayView png)
{
    // The second upscaler and both face restorers are given zero visibility, so the result comes
    // from the first upscaler alone.
    const QJsonObject body{
        {QStringLiteral("resize_mode"), 0},
        {QStringLiteral("show_extras_results"), true},
        {QStringLiteral("gfpgan_visibility"), 0},
        {QStringLiteral("codeformer_visibility"), 0},
        {QStringLiteral("codeformer_weight"), 0},
        {QStringLiteral("upscaling_resize"), scale},
        {QStringLiteral("upscaling_crop"), true},
        {QStringLiteral("upscaler_1"), upscaler},
        {QStringLiteral("upscaler_2"), QStringLiteral("None")},
        {QStringLiteral("extras_upscaler_2_visibility"), 0},
        {QStringLiteral("upscale_first"), false},
        {QStringLiteral("image"), QString::fromLatin1(QByteArray::fromRawData(png.data(), png.size()).toBase64())},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Returns a null image for bytes of an unrecognized type, for files that do not report exactly one
// image, and for failed decoding.
QImage orientedImage(QByteArrayView bytes)
{
    const std::optional<QString> type = imageMIMEType(bytes);
    if (!type)
        return {};
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // Dropping six characters removes "image/", so "image/png" selects the "png" reader. Detection
    // from content is turned off below, so the type found by imageMIMEType decides alone.
    QImageReader reader(&buffer, type->mid(6).toLatin1());
    reader.setDecideFormatFromContent(false);
    // Applies the orientation stored in the file, so the size compared in upscaledImage is the
    // size as displayed.
    reader.setAutoTransform(true);
    if (!reader.canRead() || reader.imageCount() != 1)
        return {};
    return reader.read();
}

QImage upscaledImage(QByteArrayView reply, QSize expected)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(reply.data(), reply.size()), &error);
    const QJsonValue encoded = document.object().value(QStringLiteral("image"));
    // The length is checked before decoding to bound the work. A PNG of 64 MiB, 67,108,864 bytes,
    // takes 89,478,488 base64 characters and fits under the limit.
    if (error.error != QJsonParseError::NoError || !document.isObject() || !encoded.isString()
        || encoded.toString().size() > largestEncodedImage)
        throw serverFailed();
    QString text = encoded.toString();
    // Some servers answer with a data URL.
    if (text.startsWith(QStringLiteral("data:"))) {
        const qsizetype comma = text.indexOf(u',');
        if (comma < 0)
            throw serverFailed();
        text = text.mid(comma + 1);
    }
    // Strict decoding makes a stray character fail the reply; the default would skip it and yield
    // damaged bytes.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding
                                                                             | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw serverFailed();
    QImage image = orientedImage(*decoded);
    if (image.isNull())
        throw serverFailed();
    const int shortWidth = expected.width() - image.width();
    const int shortHeight = expected.height() - image.height();
    // If 1023x767 is expected, a server rounding down to multiples of 8 sends 1016x760, short by 7
    // each way, which is accepted. A difference of 8, or an image larger than expected, is
    // refused.
    if (shortWidth < 0 || shortHeight < 0 || shortWidth > largestRoundingShortfall
        || shortHeight > largestRoundingShortfall)
        throw serverFailed();
    // Stretching by a few pixels gives callers exactly the expected size, at the cost of a very
    // slight change in proportions.
    if (image.size() != expected)
        image = image.scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QByteArray cleanPNG(const QImage &image)
{
    // A decoded PNG's text keys survive a copy and the writer puts them back: only the
    // pixels are taken over.
    // A palette does not come across with the pixels: such an image is made plain first.
    const QImage source = image.colorCount() > 0 ? image.convertToFormat(QImage::Format_ARGB32) : image;
    // The inner image merely borrows the memory of source, and copy() gives the result pixels of
    // its own. Built from bare bits, it has no text keys to pass on.
    const QImage pixels =
        QImage(source.constBits(), source.width(), source.height(), source.bytesPerLine(), source.format()).copy();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(pixels))
        return {};
    return png;
}

// Appends path to the base's own path, so a base under /sd/ and the path /x give /sd/x. The path
// has to bring its leading slash, as the base's trailing ones are removed.
QUrl endpoint(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString prefix = base.path();
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    url.setPath(prefix + path);
    // A null string removes the query altogether, where an empty one would leave a bare question
    // mark.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace tessary::ImageServerUpscale
