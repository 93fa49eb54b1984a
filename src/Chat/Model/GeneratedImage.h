#pragma once

#include "StoredFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace tessary {

// One produced image, a finished result or a preview, held as bytes or as a URL. Its id is
// its identity in lists; equality looks at the content only. An image the gallery read back
// keeps its bytes in the gallery's file (`file`) instead of `data` until they are needed.
struct GeneratedImage {
    QUuid id = QUuid::createUuid();
    std::optional<QUrl> url;
    std::optional<QByteArray> data;
    std::optional<QString> mimeType;
    std::optional<StoredFile> file;

    // Whether it has bytes of its own, in memory or in its file.
    bool carriesBytes() const { return data || file; }

    friend bool operator==(const GeneratedImage &a, const GeneratedImage &b)
    {
        return a.url == b.url && a.data == b.data && a.mimeType == b.mimeType && a.file == b.file;
    }
};

// The images' ids, in their order.
inline QList<QUuid> idsOf(const QList<GeneratedImage> &images)
{
    QList<QUuid> ids;
    ids.reserve(images.size());
    for (const GeneratedImage &image : images)
        ids.append(image.id);
    return ids;
}

} // namespace tessary
