#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace tessary {

// One produced image, a finished result or a preview, held as bytes or as a URL. Its id is
// its identity in lists; equality looks at the content only.
struct GeneratedImage {
    QUuid id = QUuid::createUuid();
    std::optional<QUrl> url;
    std::optional<QByteArray> data;
    std::optional<QString> mimeType;

    friend bool operator==(const GeneratedImage &a, const GeneratedImage &b)
    {
        return a.url == b.url && a.data == b.data && a.mimeType == b.mimeType;
    }
};

} // namespace tessary
