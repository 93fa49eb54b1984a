#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class QDialog;
class QWidget;

namespace tessary {

// A plain full-size view of one attached image, window-modal over `owner`, shrunk to fit 90 % of
// the window. Deletes itself when closed.
QDialog *openImageLightbox(QWidget &owner, const QImage &image, const QString &objectName);

// An attachment's picture scaled to fill a `side` square and clipped to rounded corners, decoded
// at no more than that size. Null when the bytes are no image this build can read.
QImage roundedSquareThumbnail(QByteArray imageData, int side, qreal cornerRadius);

} // namespace tessary
