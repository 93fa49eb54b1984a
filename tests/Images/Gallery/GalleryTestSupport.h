#pragma once

#include "ImageGalleryEntry.h"

#include <QByteArray>
#include <QString>

namespace tessary::test {

// An entry whose image and references hold the given bytes.
inline ImageGalleryEntry galleryEntry(const QByteArray &imageBytes, const QList<QByteArray> &references = {})
{
    ImageGalleryEntry entry;
    entry.image.data = imageBytes;
    entry.image.mimeType = QStringLiteral("image/png");
    entry.recipe.model = GeneratedImageRecipe::Model::local(QStringLiteral("flux-schnell"));
    entry.recipe.prompt = QStringLiteral("A lighthouse");
    entry.recipe.steps = 4;
    entry.recipe.size = QStringLiteral("768x768");
    entry.recipe.guidance = 3.5;
    entry.recipe.imageCount = 1;
    for (const QByteArray &reference : references)
        entry.recipe.referenceImages << ImageReference{reference, QStringLiteral("image/jpeg")};
    return entry;
}

// The entries with every image's bytes read from its file into memory, as they were saved.
inline QList<ImageGalleryEntry> withBytesInMemory(QList<ImageGalleryEntry> entries)
{
    for (ImageGalleryEntry &entry : entries) {
        if (entry.image.file) {
            entry.image.data = entry.image.file->read();
            entry.image.file.reset();
        }
    }
    return entries;
}

} // namespace tessary::test
