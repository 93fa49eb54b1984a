#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// An input image a request sends along with its prompt.
struct ImageReference {
    QByteArray data;
    QString mimeType;

    friend bool operator==(const ImageReference &, const ImageReference &) = default;
};

} // namespace tessary
