#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// One picture read from a file the user chose, with the media type its name gives.
struct ImageReference {
    QByteArray data;
    QString mimeType;

    friend bool operator==(const ImageReference &, const ImageReference &) = default;
};

} // namespace tessary
