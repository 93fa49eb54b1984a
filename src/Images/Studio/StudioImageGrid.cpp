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
    if (images.size() == m_images.size()
        && std::equal(images.begin(), images.end(), m_images.begin(),
                      [](const GeneratedImage &a, const GeneratedImage &b) { return a.id == b.id && a == b; }))
        return;
    m_images = images;
    QSet<QUuid> kept;
    for (const GeneratedImage &image : images)
        kept.insert(image.id);
    for (auto it = m_thumbnails.begin(); it != m_thumbnails.end();)
        it = kept.contains(it.key()) ? std::next(it) : m_thumbnails.erase(it);
    rebuild();
}

void StudioImageGrid::setMasked(bool masked)
{
    m_masked = masked;
    for (PrivateMaskedImage *view : std::as_const(m_views))
        view->setMasked(masked);
}

void StudioImageGrid::setThumbnailPoints(int points)
{
    if (points == m_points)
        return;
    m_points = points;
    m_thumbnails.clear();
    rebuild();
}

QWidget *StudioImageGrid::firstFocusTarget() const
{
    return m_tiles.isEmpty() ? nullptr : m_tiles.first()->findChild<QToolButton *>();
}

void StudioImageGrid::rebuild()
{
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

        if (!m_thumbnails.contains(id) && item.image.data) {
            auto *watcher = new QFutureWatcher<QImage>(this);
            connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, id] {
                thumbnailDecoded(id, watcher->result());
                watcher->deleteLater();
            });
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
    if (it == m_images.end())
        return;
    m_thumbnails.insert(id, image);
    if (PrivateMaskedImage *view = m_views.value(id))
        view->setImage(image, imageIdentity(*it));
}

StudioLightbox::StudioLightbox(const LightboxPresentation &presentation, QList<QUuid> order,
                               PrivateImageReveals &reveals, bool masked, Source source, QWidget *owner)
    : QDialog(owner)
    , m_presentation(presentation)
    , m_order(std::move(order))
    , m_selected(presentation.item.image.id)
    , m_source(std::move(source))
    , m_image(new PrivateMaskedImage(reveals, this))
    , m_title(new QLabel(this))
    , m_previous(new QPushButton(QStringLiteral("Previous"), this))
    , m_next(new QPushButton(QStringLiteral("Next"), this))
    , m_reuse(new QPushButton(QStringLiteral("Reuse Settings"), this))
    , m_decoder(new LivePreviewDecoder(this))
{
    setObjectName(QStringLiteral("image-studio-lightbox"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Image"));
    if (!m_order.contains(m_selected))
        m_order = {m_selected};
    m_image->setMasked(masked);
    ScaledTextStyleFont::apply(*m_title, TextStyle::headline);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_image, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addStretch(1);
    row->addWidget(m_reuse);
    auto *closeButton = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(closeButton);
    layout->addLayout(row);
    m_reuse->setVisible(presentation.allowsReuse);
    connect(m_previous, &QPushButton::clicked, this, &StudioLightbox::showPrevious);
    connect(m_next, &QPushButton::clicked, this, &StudioLightbox::showNext);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(m_reuse, &QPushButton::clicked, this, [this] {
        const QUuid id = m_selected;
        const auto reuse = m_source.reuse;
        // The sheet closes before the form changes.
        close();
        if (reuse)
            reuse(id);
    });
    connect(m_decoder, &LivePreviewDecoder::decoded, this,
            [this](const QImage &image) { m_image->setImage(image, m_image->identity()); });
    if (owner && owner->window()) {
        const QSize area = owner->window()->size() * 0.9;
        resize(area.expandedTo(QSize(320, 240)));
    }
    showSelected();
}

void StudioLightbox::showPrevious()
{
    const qsizetype at = m_order.indexOf(m_selected);
    if (at > 0) {
        m_selected = m_order.at(at - 1);
        showSelected();
    }
}

void StudioLightbox::showNext()
{
    const qsizetype at = m_order.indexOf(m_selected);
    if (at >= 0 && at + 1 < m_order.size()) {
        m_selected = m_order.at(at + 1);
        showSelected();
    }
}

void StudioLightbox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left)
        return showPrevious();
    if (event->key() == Qt::Key_Right)
        return showNext();
    QDialog::keyPressEvent(event);
}

void StudioLightbox::showSelected()
{
    std::optional<GeneratedImage> image =
        m_selected == m_presentation.item.image.id ? std::optional(m_presentation.item.image) : std::nullopt;
    if (m_source.image) {
        if (std::optional<GeneratedImage> held = m_source.image(m_selected))
            image = held;
    }
    const qsizetype at = m_order.indexOf(m_selected);
    const bool alone = m_order.size() <= 1;
    const QString spoken = alone ? m_presentation.item.spokenName()
                                 : GeneratedImageGalleryItem{{}, at + 1, m_order.size(), m_order}.spokenName();
    const QString title = m_selected == m_presentation.item.image.id ? m_presentation.title.value_or(spoken) : spoken;
    m_title->setText(title);
    PrivateImageIdentity identity = image ? imageIdentity(*image) : PrivateImageIdentity{};
    if (m_selected == m_presentation.item.image.id)
        identity = identity.united(m_presentation.revealIdentity);
    m_image->setImage(QImage(), identity);
    m_image->setImageDescription(title);
    m_previous->setEnabled(at > 0);
    m_next->setEnabled(at >= 0 && at + 1 < m_order.size());
    m_previous->setVisible(!alone);
    m_next->setVisible(!alone);
    if (image && image->data)
        m_decoder->decode(*image->data, size() * devicePixelRatioF());
    else
        m_decoder->clear();
}

} // namespace tessary
