// The Images screen's grid of results.
#include "GeneratedImageGallery.h"

#include "AccessibleText.h"

#include "GalleryCard.h"
#include "GallerySelectionControls.h"
#include "GalleryThumbnailCache.h"
#include "GalleryTileView.h"
#include "ScaledTextStyleFont.h"
#include "ThumbnailSizeSlider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary {

// Shows a list of generated images as selectable cards in a scrolled view, under a size slider and
// a selection bar. setImages() takes the whole list and works out the row changes for the view,
// which calls back into bindCard() to fill its tiles by index. Those indexes refer to m_images and
// m_ids, which are replaced together, while the selection is held as ids so that it survives rows
// moving. Changes of selection from the bar, the keyboard and the cards meet in setSelection().
// The thumbnail cache is cut down to the images that have tiles.
GeneratedImageGallery::GeneratedImageGallery(UserDefaults *defaults, double defaultPoints, PrivateImageReveals &reveals,
                                             Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_reveals(reveals)
    , m_actions(std::move(actions))
    , m_cache(std::make_unique<GalleryThumbnailCache>())
{
    setObjectName(QStringLiteral("image-studio-grid"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *sizeRow = new QHBoxLayout;
    sizeRow->setContentsMargins(12, 8, 12, 0);
    sizeRow->setSpacing(12);
    m_slider = new ThumbnailSizeSlider(defaults, QStringLiteral("generationThumbnailPoints"), defaultPoints, this);
    m_slider->setObjectName(QStringLiteral("generation-thumbnail-size"));
    m_sizeName = new QLabel(this);
    m_sizeName->setForegroundRole(QPalette::PlaceholderText);
    m_sizeName->setMinimumWidth(72);
    ScaledTextStyleFont::apply(*m_sizeName, TextStyle::caption);
    sizeRow->addWidget(m_slider);
    sizeRow->addWidget(m_sizeName);
    sizeRow->addStretch(1);
    column->addLayout(sizeRow);

    m_selectionControls = GallerySelectionControls::addTo(
        *column, 12,
        {m_actions.removeSelected, [this](const GallerySelection &selection) { setSelection(selection); },
         m_actions.privateImageSaved, m_actions.exportEnvironment, m_actions.upscale},
        this);

    // Settled once, so that the prototype and the cards made later have the same form and the
    // height measured on one fits the others.
    const bool video = bool(m_actions.makeVideoDraft);
    m_prototype = new GalleryCard(GalleryCard::Form::studioTile, *m_cache, reveals, video, this);
    // Never shown: it is there to answer tileHeight for a column width without needing a built
    // tile.
    m_prototype->hide();
    GalleryTileView::Delegate delegate;
    delegate.make = [this, video](QWidget *parent) -> QWidget * {
        auto *card = new GalleryCard(GalleryCard::Form::studioTile, *m_cache, m_reveals, video, parent);
        // Connected when made and not when bound: tiles are reused, and connecting at each bind
        // would make one click act several times.
        connectCard(card);
        return card;
    };
    delegate.bind = [this](QWidget *tile, int index, bool current) { bindCard(tile, index, current); };
    delegate.columns = [this](double width) {
        return galleryGridColumns(thumbnailPoints(), width).first().columnCount(width);
    };
    delegate.tileHeight = [this](int width) { return m_prototype->heightAt(width); };
    m_grid = new GalleryTileView(std::move(delegate), this);
    // At least a row of results stays in view, whatever the text size takes from the bars above.
    m_grid->setMinimumHeight(160);
    column->addWidget(m_grid, 1);
    connect(m_grid, &GalleryTileView::activated, this, [this](int index) {
        if (index >= 0 && index < m_images.size() && m_actions.view)
            m_actions.view(itemAt(index));
    });
    connect(m_grid, &GalleryTileView::toggleRequested, this, [this](int index) {
        if (index < 0 || index >= m_images.size())
            return;
        // A copy is changed and handed over. Changing m_selection itself would make setSelection()
        // find no difference and return before the bar and the tiles are updated.
        GallerySelection next = m_selection;
        const QUuid id = m_images.at(index).id;
        // remove() tells whether the id was there: with A and B selected, toggling B leaves A, and
        // toggling C gives all three.
        if (!next.ids.remove(id))
            next.ids.insert(id);
        setSelection(next);
    });
    connect(m_grid, &GalleryTileView::deleteRequested, this, [this](int index) {
        if (index < 0 || index >= m_images.size())
            return;
        // The current image is selected only when nothing else is. With A and B selected and C
        // current, the question is about A and B.
        if (m_selection.ids.isEmpty())
            setSelection({{m_images.at(index).id}});
        m_selectionControls->askToDeleteSelected();
    });
    connect(m_grid, &GalleryTileView::menuRequested, this, [this](int index, const QPoint &at) {
        // There is no menu for an index without a built tile.
        if (QMenu *menu = itemMenu(index))
            menu->popup(at);
    });
    connect(m_grid, &GalleryTileView::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < m_images.size())
            m_grid->setAccessibleDescription(itemAt(index).spokenName());
    });
    connect(m_grid, &GalleryTileView::builtChanged, this, &GeneratedImageGallery::keepShownThumbnails);
    // The column count is worked out from the slider's points, so a new size needs a new layout
    // and not just a rebind.
    connect(m_slider, &ThumbnailSizeSlider::pointsChanged, this, [this] {
        m_sizeName->setText(thumbnailSizeLabel(thumbnailPoints()));
        m_grid->relayout();
    });
    m_sizeName->setText(thumbnailSizeLabel(thumbnailPoints()));
    setImages({});
}

// The cards were given a reference to the cache, which is a member and so is destroyed before the
// QWidget base deletes its children. Deleting the grid and the prototype here makes the cards go
// while the cache still exists.
GeneratedImageGallery::~GeneratedImageGallery()
{
    delete m_grid;
    delete m_prototype;
}

double GeneratedImageGallery::thumbnailPoints() const
{
    return m_slider->points();
}

void GeneratedImageGallery::setImages(const QList<GeneratedImage> &images)
{
    const QList<QUuid> before = m_ids;
    QList<QUuid> after;
    after.reserve(images.size());
    for (const GeneratedImage &image : images)
        after.append(image.id);
    // Compared before the old list is overwritten. It chooses the cheapest update that will do:
    // going from A, B, C to A, C is passed on as row changes, the same ids with other contents are
    // laid out again, and an unchanged list is only bound again.
    const bool same = sameImages(images, m_images);
    // Both lists must be in place before the view is updated, because binding looks up the new
    // indexes in them.
    m_images = images;
    m_ids = after;
    // Removed or replaced images never stay selected.
    if (after != before)
        m_selection = GalleryBrowser::prunedSelection(m_selection, after);
    // Done even when the selection is unchanged, since the bar is given the images as well.
    m_selectionControls->setState(m_selection, m_images, false);
    const QString count = QString::number(images.size()) + QStringLiteral(" images");
    accessibleText::setName(*m_grid, QStringLiteral("Generated images, ") + count);
    // Row by row: the tiles stay with their images, and the current one with it.
    if (after != before)
        m_grid->applyChanges(GalleryBrowser::rowChanges(before, after));
    else if (!same)
        m_grid->relayout();
    else
        m_grid->rebindAll();
}

// The index must be in range; callers check it first. The position counts from 1, so index 0 of 5
// images gives 1 and 5.
GeneratedImageGalleryItem GeneratedImageGallery::itemAt(qsizetype index) const
{
    return {m_images.at(index), index + 1, m_images.size(), m_ids};
}

void GeneratedImageGallery::setMasked(bool masked)
{
    if (masked == m_masked)
        return;
    m_masked = masked;
    // Reaches the tiles built now; those bound later read m_masked in bindCard().
    m_grid->rebindAll();
}

void GeneratedImageGallery::setSelection(const GallerySelection &selection)
{
    // Pruned before the comparison, so a request that differs only by ids no longer in the list
    // changes nothing.
    const GallerySelection kept = GalleryBrowser::prunedSelection(selection, m_ids);
    if (kept == m_selection)
        return;
    m_selection = kept;
    m_selectionControls->setState(m_selection, m_images, false);
    m_grid->rebindAll();
}

QWidget *GeneratedImageGallery::firstFocusTarget() const
{
    // An empty grid is no place for the focus, so the caller gets null and must check for it.
    return m_images.isEmpty() ? nullptr : m_grid;
}

void GeneratedImageGallery::bindCard(QWidget *tile, int index, bool current)
{
    if (index < 0 || index >= m_images.size())
        return;
    // The reference is bound to a temporary, which then lives until the end of the function.
    const GeneratedImageGalleryItem &item = itemAt(index);
    GalleryCardData data;
    data.image = item.image;
    data.name = item.spokenName();
    // The line stays empty without a seed action or without a seed for this image. A seed of 0 is
    // still shown, as the optional is tested and not its number.
    if (m_actions.seed) {
        if (const std::optional<std::int64_t> seed = m_actions.seed(item.image.id))
            data.seedLine = QStringLiteral("Seed ") + QString::number(*seed);
    }
    // Selection, masking and export state are filled in at every bind, because a reused tile may
    // have shown another image before.
    data.selected = m_selection.ids.contains(item.image.id);
    data.current = current;
    data.masked = m_masked;
    data.exporting = GeneratedImageExportActions::isExporting(*this, item.image.id);
    // The cast relies on the delegate's make, which creates nothing but GalleryCard.
    auto *card = static_cast<GalleryCard *>(tile);
    card->bind(data);
    card->button(QStringLiteral("reuse"))->setVisible(bool(m_actions.reuse));
}

void GeneratedImageGallery::connectCard(GalleryCard *card)
{
    // Looks up the card's item when a signal arrives and captures no index. A card at index 3
    // stands at 2 once a row before it is removed, and a fixed index would then act on its
    // neighbour. A card that shows nothing has index -1 and gives no item.
    const auto itemOf = [this, card]() -> std::optional<GeneratedImageGalleryItem> {
        const int index = m_grid->indexOf(card);
        if (index < 0 || index >= m_images.size())
            return std::nullopt;
        return itemAt(index);
    };
    connect(card, &GalleryCard::viewRequested, this, [this, itemOf] {
        if (const auto item = itemOf(); item && m_actions.view)
            m_actions.view(*item);
    });
    connect(card, &GalleryCard::reuseRequested, this, [this, itemOf] {
        if (const auto item = itemOf(); item && m_actions.reuse)
            m_actions.reuse(item->image.id);
    });
    connect(card, &GalleryCard::removeRequested, this, [this, itemOf] {
        if (const auto item = itemOf(); item && m_actions.remove)
            m_actions.remove(item->image.id);
    });
    connect(card, &GalleryCard::makeVideoRequested, this, [this, itemOf] {
        if (const auto item = itemOf(); item && m_actions.makeVideoDraft)
            m_actions.makeVideoDraft(item->image);
    });
    connectCardExport(*card, *this, m_actions.exportEnvironment, m_actions.privateImageSaved);
    connect(card, &GalleryCard::selectionToggled, this, [this, itemOf](bool selected) {
        const auto item = itemOf();
        if (!item)
            return;
        GallerySelection next = m_selection;
        // Follows the state the card reports instead of flipping the id, so the same report twice
        // has the effect of one.
        if (selected)
            next.ids.insert(item->image.id);
        else
            next.ids.remove(item->image.id);
        setSelection(next);
    });
}

QMenu *GeneratedImageGallery::itemMenu(int index)
{
    // The cast gives null for an index without a tile, which ends the method early.
    auto *card = qobject_cast<GalleryCard *>(m_grid->tileAt(index));
    if (!card)
        return nullptr;
    auto *menu = new QMenu(this);
    // The menu deletes itself when it closes, so the caller shows it once and keeps no pointer to
    // it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Entries are given the card's own signals, the ones connectCard() listens to, so the menu
    // needs no handlers of its own.
    const auto add = [menu, card](const QString &text, void (GalleryCard::*signal)()) {
        GalleryCard::addMenuAction(*menu, *card, text, signal);
    };
    add(QStringLiteral("View"), &GalleryCard::viewRequested);
    add(QStringLiteral("Save\u2026"), &GalleryCard::saveRequested);
    add(QStringLiteral("Copy"), &GalleryCard::copyRequested);
    // Left out when its action is not set, as the handler would do nothing.
    if (m_actions.makeVideoDraft)
        add(QStringLiteral("Make Video\u2026"), &GalleryCard::makeVideoRequested);
    if (m_actions.reuse)
        add(QStringLiteral("Reuse Settings"), &GalleryCard::reuseRequested);
    add(QStringLiteral("Remove image"), &GalleryCard::removeRequested);
    return menu;
}

// Runs whenever the set of built tiles changes, so the cache follows the scrolling instead of
// growing with the list.
void GeneratedImageGallery::keepShownThumbnails()
{
    QSet<QUuid> shown;
    for (int index : m_grid->builtIndexes()) {
        // setImages() swaps the list before the view hears of it, so an index can lie past the end
        // of a shorter list; such a tile is passed over.
        if (index < m_images.size())
            shown.insert(m_images.at(index).id);
    }
    m_cache->keepOnly(shown);
}

} // namespace tessary
