/*
 * Shows generated images as a flow of tiles and rebuilds all of them whenever the list or the tile
 * size changes. Decoded thumbnails live in a cache keyed by image ID, apart from the tiles, so a
 * rebuild can reuse them. An image missing from the cache is decoded on a worker thread; its
 * result comes back through a watcher and goes into the cache and the current view for that ID.
 * Button clicks are passed to the callbacks given at construction.
 */
#include "StudioImageGrid.h"

#include "FlowLayout.h"
#include "LivePreviewDecoder.h"
#include "PrivateImageReveals.h"
#include "PrivateMaskedImage.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace tessary {

namespace {

// The accessible name is separate from the tooltip because the same tooltip recurs on each tile,
// while the name also says which image the button acts on.
QToolButton *tileButton(const QString &symbol, const QString &toolTip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol));
    button->setText(toolTip);
    button->setToolTip(toolTip);
    button->setAccessibleName(name);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

// The reveals object is held by reference, so it must outlive the grid.
StudioImageGrid::StudioImageGrid(PrivateImageReveals &reveals, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_reveals(reveals)
    , m_actions(std::move(actions))
    , m_flow(new FlowLayout(this, 8, 8))
{
    setObjectName(QStringLiteral("image-studio-grid"));
    m_flow->setContentsMargins(8, 8, 8, 8);
}

void StudioImageGrid::setImages(const QList<GeneratedImage> &images)
{
    // An unchanged list keeps the existing tiles, and with them the keyboard focus. The size test
    // comes first because this form of std::equal reads as many elements from the second list as
    // the first one has. A changed order counts as a change.
    if (images.size() == m_images.size()
        && std::equal(images.begin(), images.end(), m_images.begin(),
                      [](const GeneratedImage &a, const GeneratedImage &b) { return a.id == b.id && a == b; }))
        return;
    m_images = images;
    QSet<QUuid> kept;
    for (const GeneratedImage &image : images)
        kept.insert(image.id);
    // Going from images A and B to B and C drops A's thumbnail, keeps B's and leaves C to be
    // decoded by the rebuild. Erasing returns the next valid iterator, so the loop must not
    // advance it again.
    for (auto it = m_thumbnails.begin(); it != m_thumbnails.end();)
        it = kept.contains(it.key()) ? std::next(it) : m_thumbnails.erase(it);
    rebuild();
}

void StudioImageGrid::setMasked(bool masked)
{
    // Remembered as well as applied, because views created by a later rebuild start from this
    // value.
    m_masked = masked;
    for (PrivateMaskedImage *view : std::as_const(m_views))
        view->setMasked(masked);
}

void StudioImageGrid::setThumbnailPoints(int points)
{
    if (points == m_points)
        return;
    m_points = points;
    // The cached images were fitted to the old size, so they are dropped and the rebuild decodes
    // them again.
    m_thumbnails.clear();
    rebuild();
}

QWidget *StudioImageGrid::firstFocusTarget() const
{
    // Null while there are no tiles. The button belongs to its tile, so the pointer should not be
    // kept across a rebuild.
    return m_tiles.isEmpty() ? nullptr : m_tiles.first()->findChild<QToolButton *>();
}

void StudioImageGrid::rebuild()
{
    // Deletion is deferred because a rebuild may be running inside a click handler of one of these
    // tiles' own buttons. The view pointers are forgotten at once, since those views go with their
    // tiles.
    for (QWidget *tile : std::as_const(m_tiles))
        tile->deleteLater();
    m_tiles.clear();
    m_views.clear();
    const QList<GeneratedImageGalleryItem> items = GeneratedImageGalleryItem::items(m_images);
    const qreal ratio = devicePixelRatioF();
    for (const GeneratedImageGalleryItem &item : items) {
        auto *tile = new QWidget(this);
        tile->setObjectName(QStringLiteral("image-studio-tile"));
        auto *column = new QVBoxLayout(tile);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto *view = new PrivateMaskedImage(m_reveals, tile);
        view->setFixedSize(m_points, m_points);
        view->setMasked(m_masked);
        view->setImageDescription(item.spokenName());
        // Without a cached thumbnail this passes a null image, and the finished decode replaces it
        // later.
        view->setImage(m_thumbnails.value(item.image.id), imageIdentity(item.image));
        column->addWidget(view);
        m_views.insert(item.image.id, view);

        auto *row = new QHBoxLayout;
        row->setSpacing(2);
        const QString name = item.spokenName();
        auto *open = tileButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("View"),
                                QStringLiteral("View ") + name, tile);
        auto *reuse = tileButton(QStringLiteral("arrow.uturn.backward"), QStringLiteral("Reuse Settings"),
                                 QStringLiteral("Reuse settings of ") + name, tile);
        auto *remove =
            tileButton(QStringLiteral("trash"), QStringLiteral("Remove"), QStringLiteral("Remove ") + name, tile);
        // The item is captured by value because the button outlives this loop. The callback is
        // tested first, as calling an empty std::function throws.
        connect(open, &QToolButton::clicked, this, [this, item] {
            if (m_actions.view)
                m_actions.view(item);
        });
        const QUuid id = item.image.id;
        connect(reuse, &QToolButton::clicked, this, [this, id] {
            if (m_actions.reuse)
                m_actions.reuse(id);
        });
        connect(remove, &QToolButton::clicked, this, [this, id] {
            if (m_actions.remove)
                m_actions.remove(id);
        });
        // Without the workspace's recipe reuse there is nothing to offer.
        reuse->setHidden(!m_actions.reuse);
        row->addWidget(open);
        row->addWidget(reuse);
        row->addWidget(remove);
        row->addStretch(1);
        if (m_actions.seed) {
            // The test is for the presence of a seed, not its value, so a seed of 0 is shown too.
            if (const std::optional<std::int64_t> seed = m_actions.seed(id)) {
                auto *label = new QLabel(QStringLiteral("Seed ") + QString::number(*seed), tile);
                label->setForegroundRole(QPalette::PlaceholderText);
                ScaledTextStyleFont::apply(*label, TextStyle::caption2, std::nullopt, FontDesign::monospaced);
                row->addWidget(label);
            }
        }
        column->addLayout(row);
        m_flow->addWidget(tile);
        m_tiles.append(tile);

        // A cached entry, even a null one from a failed decode, prevents another attempt. Images
        // without bytes are not decoded at all.
        if (!m_thumbnails.contains(id) && item.image.data) {
            auto *watcher = new QFutureWatcher<QImage>(this);
            // Connected before the future is set, so that a decode finishing quickly is not
            // missed. The watcher deletes itself after delivering its result.
            connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, id] {
                thumbnailDecoded(id, watcher->result());
                watcher->deleteLater();
            });
            // The bound is in device pixels: 190 points at a ratio of 2 give 380 by 380, which
            // keeps the thumbnail sharp on dense screens.
            const QSize bound(int(m_points * ratio), int(m_points * ratio));
            QFuture<QImage> future = QtConcurrent::run(&LivePreviewDecoder::decodeFitted, *item.image.data, bound);
            watcher->setFuture(future);
        }
    }
}

void StudioImageGrid::thumbnailDecoded(const QUuid &id, const QImage &image)
{
    const auto it =
        std::find_if(m_images.begin(), m_images.end(), [&id](const GeneratedImage &i) { return i.id == id; });
    // The image may have been removed while its decode ran; storing the result would bring back a
    // cache entry that was already pruned.
    if (it == m_images.end())
        return;
    m_thumbnails.insert(id, image);
    if (PrivateMaskedImage *view = m_views.value(id))
        view->setImage(image, imageIdentity(*it));
}

} // namespace tessary
