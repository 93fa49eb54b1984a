#pragma once

#include "GeneratedImage.h"
#include "PrivateImageIdentity.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tessary {

// One image with its place in the list it belongs to.
struct GeneratedImageGalleryItem {
    GeneratedImage image;
    // From 1.
    std::int64_t position = 1;
    std::int64_t total = 1;
    // The whole list a lightbox opened on this item pages through; empty for an image alone.
    QList<QUuid> galleryIDs;

    // "Generated image 2 of 5".
    QString spokenName() const;
    // The items of a list, in its order.
    static QList<GeneratedImageGalleryItem> items(const QList<GeneratedImage> &images);

    friend bool operator==(const GeneratedImageGalleryItem &a, const GeneratedImageGalleryItem &b)
    {
        return a.image.id == b.image.id && a.image == b.image && a.position == b.position && a.total == b.total
               && a.galleryIDs == b.galleryIDs;
    }
};

// What an image lightbox opens on.
struct LightboxPresentation {
    GeneratedImageGalleryItem item;
    bool allowsReuse = false;
    std::optional<QString> title;
    PrivateImageIdentity revealIdentity;

    // One image alone: position 1 of 1, no paging ids, no reuse.
    static LightboxPresentation singleImage(const GeneratedImage &image, const std::optional<QString> &title);
    // An image of a grid: with reuse, no title; identified by its id, bytes and URL.
    static LightboxPresentation gridItem(const GeneratedImageGalleryItem &item);

    friend bool operator==(const LightboxPresentation &, const LightboxPresentation &) = default;
};

// The identity of an image as every view knows it: its id, its bytes' fingerprint (when it has
// bytes) and its URL text.
PrivateImageIdentity imageIdentity(const GeneratedImage &image);

} // namespace tessary
