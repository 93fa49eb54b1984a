#include "ImageLightbox.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tessary {

QDialog *openImageLightbox(QWidget &owner, const QImage &image, const QString &objectName)
{
    auto *sheet = new QDialog(&owner);
    sheet->setObjectName(objectName);
    sheet->setWindowTitle(QStringLiteral("Attached image"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(sheet);
    auto *picture = new QLabel(sheet);
    picture->setAccessibleName(QStringLiteral("Attached image"));
    const QSize available = owner.window() ? owner.window()->size() * 0.9 : QSize(800, 600);
    QPixmap pixmap = QPixmap::fromImage(image);
    if (pixmap.width() > available.width() || pixmap.height() > available.height())
        pixmap = pixmap.scaled(available, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture->setPixmap(pixmap);
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, sheet);
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    layout->addWidget(buttons);
    sheet->open();
    return sheet;
}

QImage roundedSquareThumbnail(QByteArray imageData, int side, qreal cornerRadius)
{
    QBuffer buffer(&imageData);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    if (full.isValid())
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    QImage square = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    square = square.copy((square.width() - side) / 2, (square.height() - side) / 2, side, side);
    QImage rounded(side, side, QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, square);
    return rounded;
}

} // namespace tessary
