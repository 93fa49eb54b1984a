#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tessary {

// An attachment's picture scaled to fill a `side` square and clipped to rounded corners, decoded
// at no more than that size. Null when the bytes are no image this build can read.
QImage roundedSquareThumbnail(QByteArray imageData, int side, qreal cornerRadius);

} // namespace tessary
