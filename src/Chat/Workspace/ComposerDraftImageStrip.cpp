/*
 * Keeps a row of tiles in step with the draft's images and the palette. setAttachments takes a new
 * list, drops the thumbnails of images that left it and decodes the ones it lacks on the
 * background pool; a watcher brings each result back to the strip. Both paths end in rebuild,
 * which discards the tiles and makes new ones from m_attachments and m_thumbnails. The buttons
 * only emit signals, so a tile stays until a list without its image is set.
 */
#include "ComposerDraftImageStrip.h"

#include "BackgroundWorkPool.h"
#include "ComposerSymbols.h"
#include "ImageLightbox.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

constexpr int removeSide = 18;
// Thumbnails are decoded for screens up to this pixel ratio.
constexpr int decodedSide = ComposerDraftImageStrip::tileSide * 3;

// The picture scaled to fill a square and clipped to its rounded corners; null when the bytes
// are no image this build can read.
QImage decodeThumbnail(QByteArray bytes)
{
    // The corner radius grows with the bitmap: 56 * 3 = 168 pixels a side gives 8.0 * 168 / 56 =
    // 24, which looks like 8 once the icon is shown at 56.
    return roundedSquareThumbnail(std::move(bytes), decodedSide, 8.0 * decodedSide / ComposerDraftImageStrip::tileSide);
}

} // namespace

ComposerDraftImageStrip::ComposerDraftImageStrip(QWidget *parent)
    : HorizontalStrip(parent)
{
    setObjectName(QStringLiteral("chat-composer-images"));
    m_row = new QWidget;
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(8);
    m_rowLayout->setAlignment(Qt::AlignVCenter);
    setWidget(m_row);
    // 56 + 4 = 60: the extra 4 is the room the remove button needs above the picture.
    setFixedHeight(tileSide + removeOffset);
    setVisible(false);
}

QString ComposerDraftImageStrip::accessibilityLabel(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" images ready to send");
}

QSize ComposerDraftImageStrip::sizeHint() const
{
    return {m_row->sizeHint().width(), tileSide + removeOffset};
}

QSize ComposerDraftImageStrip::minimumSizeHint() const
{
    // A zero width lets the strip become narrower than its tiles, so many images do not widen the
    // composer.
    return {0, tileSide + removeOffset};
}

void ComposerDraftImageStrip::setAttachments(const QList<ChatImageAttachment> &attachments)
{
    // An attachment never changes under its id, so comparing ids spares comparing megabytes.
    const auto ids = [](const QList<ChatImageAttachment> &list) {
        QList<QUuid> result;
        for (const ChatImageAttachment &attachment : list)
            result.append(attachment.id);
        return result;
    };
    // Order counts here: the same images rearranged rebuild the row, but keep their thumbnails.
    if (ids(attachments) == ids(m_attachments))
        return;
    m_attachments = attachments;
    QSet<QUuid> present;
    for (const ChatImageAttachment &attachment : attachments)
        present.insert(attachment.id);
    m_thumbnails.removeIf([&](const auto &entry) { return !present.contains(entry.key()); });
    for (const ChatImageAttachment &attachment : attachments) {
        // A null thumbnail is an entry too, so bytes that failed to decode are not tried again at
        // each change.
        if (!m_thumbnails.contains(attachment.id))
            decode(attachment);
    }
    // Runs before the decodes finish, so a new image can be removed at once.
    rebuild();
}

void ComposerDraftImageStrip::decode(const ChatImageAttachment &attachment)
{
    // An image taken out and put back while its decode runs is listed here but has no thumbnail
    // yet; the running decode will serve it.
    if (m_decoding.contains(attachment.id))
        return;
    m_decoding.insert(attachment.id);
    const QUuid id = attachment.id;
    auto *watcher = new QFutureWatcher<QImage>(this);
    // Connected before setFuture, so a decode that finishes quickly is not missed. With the strip
    // as context, nothing is called once the strip is gone.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, id] {
        m_decoding.remove(id);
        const QImage image = watcher->result();
        watcher->deleteLater();
        // The image may have been removed while it decoded.
        if (std::none_of(m_attachments.begin(), m_attachments.end(),
                         [&](const ChatImageAttachment &a) { return a.id == id; }))
            return;
        m_thumbnails.insert(id, image);
        rebuild();
    });
    // The job holds its own QByteArray, so the bytes stay valid if the attachment leaves the list
    // meanwhile.
    const QByteArray bytes = attachment.data;
    QFuture<QImage> future = QtConcurrent::run(backgroundWorkPool(), decodeThumbnail, bytes);
    watcher->setFuture(future);
}

void ComposerDraftImageStrip::rebuild()
{
    // Old tiles go later: a tile's own remove button may be what led here.
    while (QLayoutItem *item = m_rowLayout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            // Deletion waits for the event loop, so the old tile is hidden and unparented now to
            // keep it out of the new row.
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        // takeAt hands over the layout item, which does not own its widget; each is freed
        // separately.
        delete item;
    }
    setVisible(!m_attachments.isEmpty());
    setAccessibleName(accessibilityLabel(m_attachments.size()));
    const QColor removeColor = palette().color(QPalette::PlaceholderText);
    for (const ChatImageAttachment &attachment : std::as_const(m_attachments)) {
        auto *tile = new QWidget(m_row);
        tile->setObjectName(QStringLiteral("chat-composer-image-tile"));
        tile->setFixedSize(tileSide + removeOffset, tileSide + removeOffset);

        const QImage thumbnail = m_thumbnails.value(attachment.id);
        if (!thumbnail.isNull()) {
            auto *view = new QToolButton(tile);
            view->setObjectName(QStringLiteral("chat-composer-image"));
            view->setAutoRaise(true);
            view->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
            view->setIcon(QIcon(QPixmap::fromImage(thumbnail)));
            view->setIconSize(QSize(tileSide, tileSide));
            // The picture covers x 0 to 56 and y 4 to 60 of the 60 by 60 tile. The remove button
            // starts at x = 56 + 4 - 18 = 42 and so overlaps its top-right corner.
            view->setGeometry(0, removeOffset, tileSide, tileSide);
            view->setCursor(Qt::PointingHandCursor);
            view->setToolTip(QStringLiteral("View this image full size"));
            view->setAccessibleName(QStringLiteral("Attached image"));
            view->setAccessibleDescription(QStringLiteral("Shows this image full size"));
            // Captured by value, since a click may lead to a new list that replaces m_attachments
            // while the signal is still being handled.
            connect(view, &QToolButton::clicked, this, [this, attachment] { Q_EMIT viewRequested(attachment); });
        }

        auto *remove = new QToolButton(tile);
        remove->setObjectName(QStringLiteral("chat-composer-image-remove"));
        remove->setAutoRaise(true);
        remove->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
        remove->setIcon(composerSymbol(ComposerSymbol::xmarkCircleFill, removeColor));
        remove->setIconSize(QSize(removeSide, removeSide));
        // Its top-right corner sits 4 right of and 4 above the picture's.
        remove->setGeometry(tileSide + removeOffset - removeSide, 0, removeSide, removeSide);
        remove->setAccessibleName(QStringLiteral("Remove attached image"));
        const QUuid id = attachment.id;
        connect(remove, &QToolButton::clicked, this, [this, id] { Q_EMIT removeRequested(id); });
        remove->raise();

        m_rowLayout->addWidget(tile);
        // Shown now, so the row below measures it.
        tile->show();
    }
    m_row->adjustSize();
    // Makes the surrounding layout ask for sizeHint again, whose width comes from the new tiles.
    updateGeometry();
}

void ComposerDraftImageStrip::changeEvent(QEvent *event)
{
    HorizontalStrip::changeEvent(event);
    // The remove glyph has the palette's colour painted into its icon, so a new palette needs new
    // tiles; the thumbnails are reused.
    if (event->type() == QEvent::PaletteChange && !m_attachments.isEmpty())
        rebuild();
}

} // namespace tessary
