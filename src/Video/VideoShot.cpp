#include "VideoShot.h"

#include "ImageBytes.h"
#include "PropertyList.h"
#include "UnicodeText.h"
#include "VideoError.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

QString VideoShot::defaultMotionPrompt()
{
    return QStringLiteral(
        "Animate this image with subtle natural motion. Preserve the subject, composition, and visual style.");
}

QString VideoShot::sentPrompt() const
{
    return usesMotionPrompt ? prompt.trimmed() : defaultMotionPrompt();
}

namespace {

qsizetype unicodeScalarCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

// The pixel size from the image's header, without decoding it.
bool hasAllowedPixelSize(const QByteArray &png)
{
    QByteArray bytes = png; // shares the data
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    return size.isValid() && size.width() >= 1 && size.height() >= 1 && size.width() <= VideoShot::maximumImageSide
           && size.height() <= VideoShot::maximumImageSide;
}

} // namespace

bool VideoShot::hasAllowedPNGHeader(QByteArrayView head)
{
    static constexpr char signature[] = "\x89PNG\r\n\x1a\n";
    if (head.size() < 24 || head.first(8) != QByteArrayView(signature, 8) || head.sliced(12, 4) != "IHDR")
        return false;
    const auto side = [&head](qsizetype at) { return qFromBigEndian<quint32>(head.data() + at); };
    const quint32 width = side(16);
    const quint32 height = side(20);
    return width >= 1 && height >= 1 && width <= quint32(maximumImageSide) && height <= quint32(maximumImageSide);
}

void VideoShot::validate() const
{
    const auto refuse = [] { throw VideoError(VideoError::Case::invalidShot); };
    if (image.isEmpty() && imageFile) {
        if (imageFile->size < 1 || imageFile->size > maximumImageBytes)
            refuse();
    } else {
        if (image.isEmpty() || image.size() > maximumImageBytes)
            refuse();
        if (imageMIMEType(image) != u"image/png"_s)
            refuse();
        if (!hasAllowedPixelSize(image))
            refuse();
    }
    if (!std::isfinite(duration) || duration < shortestDuration || duration > longestDuration)
        refuse();
    const qsizetype scalars = unicodeScalarCount(sentPrompt());
    if (scalars < shortestPrompt || scalars > longestPrompt)
        refuse();
    if (name.size() > longestName && unicodetext::graphemeCount(name, longestName) > longestName)
        refuse();
}

PropertyList VideoShot::toPropertyList() const
{
    PropertyList dictionary;
    dictionary.insert(u"id"_s, PropertyList::uuid(id));
    dictionary.insert(u"name"_s, PropertyList::string(name));
    dictionary.insert(u"image"_s, PropertyList::data(image));
    dictionary.insert(u"prompt"_s, PropertyList::string(prompt));
    dictionary.insert(u"usesMotionPrompt"_s, PropertyList::boolean(usesMotionPrompt));
    dictionary.insert(u"duration"_s, PropertyList::real(duration));
    dictionary.insert(u"resolution"_s, PropertyList::string(rawValue(resolution)));
    dictionary.insert(u"cameraFixed"_s, PropertyList::boolean(cameraFixed));
    return dictionary;
}

VideoShot VideoShot::fromPropertyList(const PropertyList &dictionary)
{
    VideoShot shot;
    shot.id = dictionary.at(u"id"_s).toUuid();
    shot.name = dictionary.at(u"name"_s).toString();
    shot.image = dictionary.at(u"image"_s).toData();
    shot.prompt = dictionary.at(u"prompt"_s).toString();
    shot.usesMotionPrompt = dictionary.at(u"usesMotionPrompt"_s).toBool();
    shot.duration = dictionary.at(u"duration"_s).toReal();
    const std::optional<VideoResolution> resolution =
        fromRawValue<VideoResolution>(dictionary.at(u"resolution"_s).toString());
    if (!resolution)
        throw PropertyListError(u"an unknown resolution"_s);
    shot.resolution = *resolution;
    shot.cameraFixed = dictionary.at(u"cameraFixed"_s).toBool();
    return shot;
}

} // namespace tessary
