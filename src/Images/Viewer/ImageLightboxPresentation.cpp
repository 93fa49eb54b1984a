// What every image viewer opens on: an image with its place in its list.
#include "ImageLightboxPresentation.h"

namespace tessary {

namespace {

QString number(std::int64_t value)
{
    return QString::number(value);
}

} // namespace

QString GeneratedImageGalleryItem::spokenName() const
{
    return QStringLiteral("Generated image ") + number(position) + QStringLiteral(" of ") + number(total);
}

QList<GeneratedImageGalleryItem> GeneratedImageGalleryItem::items(const QList<GeneratedImage> &images)
{
    QList<QUuid> ids;
    ids.reserve(images.size());
    for (const GeneratedImage &image : images)
        ids.append(image.id);
    QList<GeneratedImageGalleryItem> out;
    out.reserve(images.size());
    for (qsizetype i = 0; i < images.size(); ++i)
        out.append({images.at(i), i + 1, images.size(), ids});
    return out;
}

PrivateImageIdentity imageIdentity(const GeneratedImage &image)
{
    PrivateImageIdentity identity;
    identity.ids.insert(image.id);
    if (image.data && !image.data->isEmpty())
        identity.digests.insert(PrivateImageIdentity::digest(*image.data));
    if (image.file)
        identity.urls.insert(QUrl::fromLocalFile(image.file->path).toString(QUrl::FullyEncoded));
    if (image.url)
        identity.urls.insert(image.url->toString(QUrl::FullyEncoded));
    return identity;
}

LightboxPresentation LightboxPresentation::singleImage(const GeneratedImage &image, const std::optional<QString> &title)
{
    return {{image, 1, 1, {}}, false, title, imageIdentity(image)};
}

LightboxPresentation LightboxPresentation::gridItem(const GeneratedImageGalleryItem &item)
{
    return {item, true, std::nullopt, imageIdentity(item.image)};
}

} // namespace tessary
