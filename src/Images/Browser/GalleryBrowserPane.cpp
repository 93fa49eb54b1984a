// The gallery browser: header, filters, selection and the shown images.
#include "GalleryBrowserPane.h"

#include "AccessibilityAnnouncement.h"
#include "AccessibleText.h"

#include "GalleryCard.h"
#include "GallerySelectionControls.h"
#include "GalleryThumbnailCache.h"
#include "GalleryTileView.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "ThumbnailSizeSlider.h"
#include "UserDefaults.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tessary {

namespace {

// Shows a filterable, selectable gallery as a grid or a list, with both views reading one list,
// m_visible, by index. Changed images, recipes or filters go through recompute(), which derives
// catalog, menu choices, visible items and selection in that order, then brings the header,
// selection bar, views and page up to date. Selection and masking leave that list alone and only
// rebind the tiles. Cards hold no index: a click looks up the card's current row first, then calls
// the host's action. m_visibleIDs and m_shown must stay row for row in step with m_visible.
const QString layoutKey = QStringLiteral("galleryLayout");
const QString thumbnailKey = QStringLiteral("galleryThumbnailPoints");

QLabel *captionLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    ScaledTextStyleFont::apply(*label, TextStyle::caption);
    return label;
}

// Keeps the order of the items, so a position in the result is also the row in the list it came
// from; open() and the row changes rely on that.
QList<QUuid> idsOf(const QList<GalleryCatalogItem> &items)
{
    QList<QUuid> ids;
    ids.reserve(items.size());
    for (const GalleryCatalogItem &item : items)
        ids.append(item.image.id);
    return ids;
}

// Takes the keys without the labels, so that recompute() does not treat a renamed model as a
// change of what the menu offers.
QStringList keysOf(const QList<GalleryModelChoice> &choices)
{
    QStringList keys;
    for (const GalleryModelChoice &choice : choices)
        keys.append(choice.key);
    return keys;
}

} // namespace

// The order matters: the slider comes before the views, whose delegates ask thumbnailPoints(), and
// recompute(true) comes last because it touches the header, the selection bar, both views and the
// stack. The actions are moved into m_actions, so the body must read them from there and not from
// the parameter.
GalleryBrowserPane::GalleryBrowserPane(UserDefaults *defaults, PrivateImageReveals &reveals, Actions actions,
                                       QWidget *parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_reveals(reveals)
    , m_actions(std::move(actions))
    , m_cache(std::make_unique<GalleryThumbnailCache>())
{
    setObjectName(QStringLiteral("gallery-browser"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the layout row and the filter row.
    auto *header = new QVBoxLayout;
    header->setContentsMargins(20, 12, 20, 4);
    header->setSpacing(8);
    auto *layoutRow = new QHBoxLayout;
    layoutRow->setSpacing(12);
    m_layoutPicker = new QTabBar(this);
    m_layoutPicker->setObjectName(QStringLiteral("gallery-layout"));
    m_layoutPicker->setAccessibleName(QStringLiteral("Gallery layout"));
    m_layoutPicker->setDrawBase(false);
    m_layoutPicker->setExpanding(true);
    m_layoutPicker->addTab(symbolIcon(QStringLiteral("square.grid.2x2")), QStringLiteral("Grid"));
    m_layoutPicker->addTab(symbolIcon(QStringLiteral("list.bullet")), QStringLiteral("List"));
    // 150 wide, or as wide as its tabs once larger text needs more (a fixed width cut "List").
    m_layoutPicker->setMinimumWidth(150);
    m_layoutPicker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_layoutPicker->setFocusPolicy(Qt::StrongFocus);
    m_slider = new ThumbnailSizeSlider(defaults, thumbnailKey, 200, this);
    m_slider->setObjectName(QStringLiteral("gallery-thumbnail-size"));
    m_sizeName = captionLabel(this);
    m_sizeName->setMinimumWidth(72);
    m_count = captionLabel(this);
    m_count->setObjectName(QStringLiteral("gallery-count"));
    layoutRow->addWidget(m_layoutPicker);
    layoutRow->addWidget(m_slider);
    layoutRow->addWidget(m_sizeName);
    layoutRow->addStretch(1);
    layoutRow->addWidget(m_count);
    header->addLayout(layoutRow);

    auto *filterRow = new QHBoxLayout;
    filterRow->setSpacing(8);
    m_modelMenu = new QComboBox(this);
    m_modelMenu->setObjectName(QStringLiteral("gallery-model-filter"));
    m_modelMenu->setAccessibleName(QStringLiteral("Filter by model"));
    m_modelMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_sizeMenu = new QComboBox(this);
    m_sizeMenu->setObjectName(QStringLiteral("gallery-size-filter"));
    m_sizeMenu->setAccessibleName(QStringLiteral("Filter by size"));
    m_sizeMenu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_promptField = new QLineEdit(this);
    m_promptField->setObjectName(QStringLiteral("gallery-prompt-filter"));
    m_promptField->setPlaceholderText(QStringLiteral("Filter prompts"));
    m_promptField->setAccessibleName(QStringLiteral("Filter by prompt"));
    m_promptField->setClearButtonEnabled(true);
    m_promptField->setMinimumWidth(140);
    m_promptField->setMaximumWidth(280);
    m_clearFilters = new QPushButton(QStringLiteral("Clear Filters"), this);
    m_clearFilters->setObjectName(QStringLiteral("gallery-clear-filters"));
    m_clearFilters->setAccessibleDescription(QStringLiteral("Shows every image again"));
    filterRow->addWidget(m_modelMenu);
    filterRow->addWidget(m_sizeMenu);
    filterRow->addWidget(m_promptField);
    filterRow->addWidget(m_clearFilters);
    filterRow->addStretch(1);
    header->addLayout(filterRow);
    column->addLayout(header);

    // The bar hands a new selection back through setSelection(), so it is pruned to the visible
    // images like one made on a tile.
    m_selectionControls = GallerySelectionControls::addTo(
        *column, 20,
        {m_actions.removeSelected, [this](const GallerySelection &selection) { setSelection(selection); },
         m_actions.privateImageSaved, m_actions.exportEnvironment, m_actions.upscale},
        this);

    // Two hidden cards that belong to no layout and show no image. tileHeight() asks them how tall
    // a tile of each form is at a given width.
    m_gridPrototype = new GalleryCard(GalleryCard::Form::browserTile, *m_cache, reveals, false, this);
    m_listPrototype = new GalleryCard(GalleryCard::Form::browserRow, *m_cache, reveals, false, this);
    m_gridPrototype->hide();
    m_listPrototype->hide();

    // Builds either view from the same delegate; only the card form, column count, tile height,
    // name and spacing depend on the flag. The view knows indexes, and these callbacks turn them
    // into items of m_visible.
    const auto makeView = [this](bool list) {
        GalleryTileView::Delegate delegate;
        // A card is wired once, when it is made. Its signals find their item at the moment they
        // fire, so binding it to another row needs no new connections.
        delegate.make = [this, list](QWidget *parent) -> QWidget * {
            auto *card = new GalleryCard(list ? GalleryCard::Form::browserRow : GalleryCard::Form::browserTile,
                                         *m_cache, m_reveals, false, parent);
            cardAction(card, nullptr);
            return card;
        };
        delegate.bind = [this](QWidget *tile, int index, bool current) { bindCard(tile, index, current); };
        // A list has one column whatever its width. The grid works its columns out from the
        // slider's points and the width, which is why a move of the slider must lay the views out
        // again.
        delegate.columns = [this, list](double width) {
            if (list)
                return 1;
            return galleryGridColumns(thumbnailPoints(), width).first().columnCount(width);
        };
        delegate.tileHeight = [this, list](int width) { return tileHeight(list, width); };
        auto *view = new GalleryTileView(std::move(delegate), this);
        view->setObjectName(list ? QStringLiteral("gallery-list") : QStringLiteral("gallery-grid"));
        view->setAccessibleName(QStringLiteral("Generated images"));
        if (list)
            view->setSpacing(12, 8);
        // The handlers check the index against m_visible first, because QList::at() must not be
        // given a row outside the list.
        connect(view, &GalleryTileView::activated, this, [this](int index) {
            if (index >= 0 && index < m_visible.size())
                open(m_visible.at(index));
        });
        connect(view, &GalleryTileView::toggleRequested, this, [this](int index) {
            if (index >= 0 && index < m_visible.size()) {
                const QUuid id = m_visible.at(index).image.id;
                setSelected(id, !m_selection.ids.contains(id));
            }
        });
        connect(view, &GalleryTileView::deleteRequested, this, [this](int index) { requestDelete(index); });
        // popup() returns at once, so the menu outlives this handler and deletes itself when it
        // closes.
        connect(view, &GalleryTileView::menuRequested, this, [this](int index, const QPoint &at) {
            if (QMenu *menu = itemMenu(index))
                menu->popup(at);
        });
        // Puts the current item's label on the view itself. Rows count from 0 and the label from
        // 1, so index 0 of 4 images is passed as 1 and 4.
        connect(view, &GalleryTileView::currentIndexChanged, this, [this, view](int index) {
            if (index >= 0 && index < m_visible.size())
                view->setAccessibleDescription(m_visible.at(index).accessibilityLabel(index + 1, m_visible.size()));
        });
        // Whenever the set of built tiles changes, thumbnails no longer needed by the view on show
        // are dropped from the cache.
        connect(view, &GalleryTileView::builtChanged, this, &GalleryBrowserPane::keepShownThumbnails);
        return view;
    };
    m_grid = makeView(false);
    m_list = makeView(true);

    m_empty = new QWidget(this);
    m_empty->setObjectName(QStringLiteral("gallery-nothing-matches"));
    {
        auto *empty = new QVBoxLayout(m_empty);
        empty->addStretch(1);
        auto *symbol = new SymbolLabel(QStringLiteral("line.3.horizontal.decrease.circle"), 40, m_empty);
        symbol->setAlignment(Qt::AlignCenter);
        auto *title = new QLabel(QStringLiteral("Nothing matches"), m_empty);
        title->setAlignment(Qt::AlignCenter);
        ScaledTextStyleFont::apply(*title, TextStyle::title2, QFont::Bold);
        auto *description = captionLabel(m_empty);
        description->setText(QStringLiteral("No images match these filters."));
        description->setAlignment(Qt::AlignCenter);
        auto *clear = new QPushButton(QStringLiteral("Clear Filters"), m_empty);
        clear->setObjectName(QStringLiteral("gallery-empty-clear-filters"));
        connect(clear, &QPushButton::clicked, this, &GalleryBrowserPane::clearFilters);
        empty->addWidget(symbol);
        empty->addWidget(title);
        empty->addWidget(description);
        empty->addWidget(clear, 0, Qt::AlignHCenter);
        empty->addStretch(1);
    }
    // One page is on show at a time, picked by updateContent(). The stretch of 1 gives the pages
    // the height that the header and the selection bar leave.
    m_content = new QStackedWidget(this);
    m_content->addWidget(m_grid);
    m_content->addWidget(m_list);
    m_content->addWidget(m_empty);
    column->addWidget(m_content, 1);

    // QTabBar sends this signal for changes made in code too. With "list" stored, the first
    // updateHeader() moves the tab from 0 to 1, and without the m_updating check that would call
    // setLayout() and enter updateHeader() again.
    connect(m_layoutPicker, &QTabBar::currentChanged, this, [this](int index) {
        if (!m_updating)
            setLayout(index == 1 ? GalleryLayout::list : GalleryLayout::grid);
    });
    // Both views are laid out again, also the one not on show, so that a later switch of the
    // layout finds it at the new size.
    connect(m_slider, &ThumbnailSizeSlider::pointsChanged, this, [this] {
        updateHeader();
        m_grid->relayout();
        m_list->relayout();
    });
    // activated is sent for the user's choice and not for setCurrentIndex(), so updateHeader()
    // cannot set this off. "All models" carries an invalid QVariant, which becomes no model filter
    // at all rather than an empty key.
    connect(m_modelMenu, &QComboBox::activated, this, [this](int index) {
        GalleryFilter next = m_filter;
        const QVariant key = m_modelMenu->itemData(index);
        next.modelKey = key.isValid() ? std::optional<QString>(key.toString()) : std::nullopt;
        setFilter(next);
    });
    connect(m_sizeMenu, &QComboBox::activated, this, [this](int index) {
        GalleryFilter next = m_filter;
        const QVariant size = m_sizeMenu->itemData(index);
        next.size = size.isValid() ? std::optional<QString>(size.toString()) : std::nullopt;
        setFilter(next);
    });
    // textEdited leaves out setText(), so the text that updateHeader() writes back does not come
    // round as a new filter.
    connect(m_promptField, &QLineEdit::textEdited, this, [this](const QString &text) {
        GalleryFilter next = m_filter;
        next.prompt = text;
        setFilter(next);
    });
    connect(m_clearFilters, &QPushButton::clicked, this, &GalleryBrowserPane::clearFilters);
    recompute(true);
}

// These go by hand because members are destroyed before QWidget deletes its children: left to Qt,
// the cards would outlive m_cache, which they hold by reference. The prototypes hold it too and
// are not inside m_content.
GalleryBrowserPane::~GalleryBrowserPane()
{
    // The tiles ask the cache until they go.
    delete m_content;
    delete m_gridPrototype;
    delete m_listPrototype;
}

// The layout has no field of its own and is read from the defaults on each call. No defaults, no
// stored value or any value other than "list" gives the grid.
GalleryLayout GalleryBrowserPane::layout() const
{
    const std::optional<QString> raw = m_defaults ? m_defaults->stringForKey(layoutKey) : std::nullopt;
    return raw && *raw == QLatin1String("list") ? GalleryLayout::list : GalleryLayout::grid;
}

// The value is stored first, since updateHeader() and updateContent() both read it back through
// layout().
void GalleryBrowserPane::setLayout(GalleryLayout layout)
{
    if (m_defaults)
        m_defaults->setString(layoutKey, rawValue(layout));
    updateHeader();
    updateContent();
}

double GalleryBrowserPane::thumbnailPoints() const
{
    return m_slider->points();
}

// The assignment shares the list's data instead of copying the images. That sharing is what
// shows() and recompute() test to tell whether the host's table is still the same one.
void GalleryBrowserPane::setImages(const QList<GeneratedImage> &images)
{
    m_images = images;
    recompute(false);
}

void GalleryBrowserPane::refresh()
{
    recompute(false);
}

// The mask is part of the data bound to a card, so both views bind their tiles again; the rows
// themselves stay as they are.
void GalleryBrowserPane::setMasked(bool masked)
{
    if (masked == m_masked)
        return;
    m_masked = masked;
    m_grid->rebindAll();
    m_list->rebindAll();
}

// recompute() may prune the filter just stored, so filter() can afterwards hold less than was
// passed in. An equal filter returns early and does not restart the announcement.
void GalleryBrowserPane::setFilter(const GalleryFilter &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    recompute(false);
    // What the filter leaves is said once the choice settles ("1 of 4 images"), not on every
    // key typed into it.
    if (!m_countAnnouncement) {
        m_countAnnouncement = new QTimer(this);
        m_countAnnouncement->setSingleShot(true);
        m_countAnnouncement->setInterval(700);
        connect(m_countAnnouncement, &QTimer::timeout, this,
                [this] { AccessibilityAnnouncement::post(*m_count, countText()); });
    }
    // start() on a running timer begins the 700 ms again. Three keys typed 300 ms apart thus give
    // one announcement, 700 ms after the third, with the count as it is by then.
    m_countAnnouncement->start();
}

// An empty filter takes the usual path, so updateHeader() also empties the prompt field and puts
// both menus back to their first entry.
void GalleryBrowserPane::clearFilters()
{
    setFilter({});
}

// The comparison comes after the pruning: adding only an image that is not visible leaves the
// selection equal, and nothing is bound again.
void GalleryBrowserPane::setSelection(const GallerySelection &selection)
{
    // Never more than the shown images.
    const GallerySelection kept = GalleryBrowser::prunedSelection(selection, m_visibleIDs);
    if (kept == m_selection)
        return;
    m_selection = kept;
    m_selectionControls->setState(m_selection, m_shown, m_filter.isActive());
    m_grid->rebindAll();
    m_list->rebindAll();
}

// Changes a copy and passes it on whole. Adding an id already in the set, or removing one that is
// not, ends at the comparison in setSelection().
void GalleryBrowserPane::setSelected(const QUuid &id, bool selected)
{
    GallerySelection next = m_selection;
    if (selected)
        next.ids.insert(id);
    else
        next.ids.remove(id);
    setSelection(next);
}

QString GalleryBrowserPane::countText() const
{
    return GalleryBrowser::countText(m_images.size(), m_visible.size(), m_filter.isActive());
}

// With initial set, everything counts as changed and the views get a plain count. Later calls
// compare with the state before, so that the tiles can follow row by row.
void GalleryBrowserPane::recompute(bool initial)
{
    // Taken before anything is replaced: the keys and sizes decide whether the filter is pruned,
    // and the ids give the row changes.
    const QStringList previousKeys = keysOf(m_modelChoices);
    const QStringList previousSizes = m_sizeChoices;
    const QList<QUuid> previousVisible = m_visibleIDs;
    if (m_actions.recipes) {
        // A gallery of thousands changes by a batch or a deletion at a time: the catalog follows
        // by its rows rather than being built again.
        GalleryRecipes recipes = m_actions.recipes();
        // isSharedWith() compares the storage, not the contents, so it costs the same for any
        // size. An equal table in other storage counts as changed, which costs work but gives no
        // stale rows.
        const bool recipesChanged = initial || !recipes.isSharedWith(m_recipes);
        m_recipes = std::move(recipes);
        // The shown list shares the catalog while nothing is filtered: let go of it first, or
        // moving the items along would copy the whole catalog.
        m_visible.clear();
        const bool imagesChanged = initial || !m_images.isSharedWith(m_catalogImages);
        // The old catalog is moved in, so this object keeps no second reference that would force a
        // copy when its rows are changed.
        m_catalog = GalleryBrowser::updatedCatalog(std::move(m_catalog), m_images, m_recipes, recipesChanged,
                                                   m_actions.modelLabel, m_labels, imagesChanged);
        // Holding on to this list keeps its storage alive and makes anyone who edits a shared copy
        // detach from it. Shared storage at the next call therefore means unchanged images.
        m_catalogImages = m_images;
    } else {
        // With single lookups there is no table to compare, so the catalog is built anew on each
        // call.
        m_catalog = GalleryBrowser::catalog(m_images, m_actions.recipe, m_actions.modelLabel);
    }
    m_modelChoices = GalleryBrowser::modelChoices(m_catalog);
    m_sizeChoices = GalleryBrowser::sizeChoices(m_catalog);
    // If the last image of a chosen size is deleted, that size leaves the menu and the filter
    // drops it. If the menu's entries are the same as before, the choice is put back even where
    // the pruning took it out.
    if (!initial) {
        // Only a change of the menus clears what they no longer offer.
        GalleryFilter pruned = GalleryBrowser::prunedFilter(m_filter, m_modelChoices, m_sizeChoices);
        if (keysOf(m_modelChoices) == previousKeys)
            pruned.modelKey = m_filter.modelKey;
        if (m_sizeChoices == previousSizes)
            pruned.size = m_filter.size;
        m_filter = pruned;
    }
    m_visible = GalleryBrowser::filtered(m_catalog, m_filter);
    m_visibleIDs = idsOf(m_visible);
    // Compares ids in order, so a new order counts as a change while a new prompt or file for the
    // same rows does not.
    const bool visibleChanged = m_visibleIDs != previousVisible;
    // Set directly and not through setSelection(), which would bind the tiles again before the
    // views know about the new rows.
    if (!initial && visibleChanged)
        m_selection = GalleryBrowser::prunedSelection(m_selection, m_visibleIDs);
    updateHeader();
    const QList<GalleryBrowser::RowChange> changes = initial || !visibleChanged
                                                         ? QList<GalleryBrowser::RowChange>()
                                                         : GalleryBrowser::rowChanges(previousVisible, m_visibleIDs);
    const bool removals = GalleryBrowser::onlyRemovals(changes);
    // m_shown is patched for removals alone or for up to 4 changes. Five or more that include an
    // insertion build it again, as each separate insertion or removal can shift the rest of the
    // list.
    if (initial || (!removals && changes.size() > 4)) {
        m_shown.clear();
        m_shown.reserve(m_visible.size());
        for (const GalleryCatalogItem &item : std::as_const(m_visible))
            m_shown.append(item.image);
    } else {
        if (removals) {
            GalleryBrowser::removeRows(m_shown, changes);
        } else {
            // The changes are applied in their order, each position counting in the list as the
            // one before left it. Inserted rows hold a placeholder with a null id until the loop
            // below fills them.
            for (const GalleryBrowser::RowChange &change : changes) {
                if (change.kind == GalleryBrowser::RowChange::Kind::remove)
                    m_shown.remove(change.at, change.count);
                else
                    m_shown.insert(change.at, change.count, GeneratedImage{QUuid()});
            }
        }
        // Every image as shown now, in the form it has now (read back from its file, say).
        for (qsizetype index = 0; index < m_shown.size(); ++index) {
            // By now m_shown has as many rows as m_visible, so one index serves both. at() reads
            // without detaching shared data, and only a row that differs is written.
            const GeneratedImage &image = m_visible.at(index).image;
            if (!sameImage(m_shown.at(index), image) || m_shown.at(index).file != image.file)
                m_shown[index] = image;
        }
    }
    m_selectionControls->setState(m_selection, m_shown, m_filter.isActive());
    if (initial) {
        m_grid->setCount(int(m_visible.size()));
        m_list->setCount(int(m_visible.size()));
    } else if (visibleChanged) {
        // Row by row: the tiles stay with their images, the current one and the focus with it.
        m_grid->applyChanges(changes);
        m_list->applyChanges(changes);
    } else {
        // Same rows, but their details may have changed, such as a recipe, a label or a file, so
        // the tiles are bound again in place.
        m_grid->rebindAll();
        m_list->rebindAll();
    }
    // Comes after the views have their new rows, so a page that is brought forward is already up
    // to date.
    updateContent();
}

// Copies the state into the widgets and stores none of its own. m_updating stays set throughout,
// so that the layout picker's signal is not taken for the user's choice.
void GalleryBrowserPane::updateHeader()
{
    m_updating = true;
    m_layoutPicker->setCurrentIndex(layout() == GalleryLayout::list ? 1 : 0);
    m_sizeName->setText(thumbnailSizeLabel(thumbnailPoints()));
    m_count->setText(countText());
    accessibleText::setName(*m_count, countText());
    accessibleText::setName(*m_grid, QStringLiteral("Generated images, ") + countText());
    accessibleText::setName(*m_list, QStringLiteral("Generated images, ") + countText());

    // Filled again only when what they offer changed: every refill is a burst of events on the
    // accessibility bus, which a screen reader works through before what comes after it.
    QList<std::pair<QString, QVariant>> models{{QStringLiteral("All models"), QVariant()}};
    for (const GalleryModelChoice &choice : std::as_const(m_modelChoices))
        models.append({choice.label, choice.key});
    QList<std::pair<QString, QVariant>> sizes{{QStringLiteral("All sizes"), QVariant()}};
    for (const QString &size : std::as_const(m_sizeChoices))
        sizes.append({sizeDisplayText(size), size});
    // Compares count, texts and data and stops at the first difference. A refill loses the current
    // entry, so choose() has to run after it.
    const auto fill = [](QComboBox &menu, const QList<std::pair<QString, QVariant>> &items) {
        bool same = menu.count() == items.size();
        for (int index = 0; same && index < menu.count(); ++index)
            same = menu.itemText(index) == items.at(index).first && menu.itemData(index) == items.at(index).second;
        if (same)
            return;
        menu.clear();
        for (const auto &[text, data] : items)
            menu.addItem(text, data);
    };
    const auto choose = [](QComboBox &menu, int index) {
        if (menu.currentIndex() != index)
            menu.setCurrentIndex(index);
    };
    fill(*m_modelMenu, models);
    // findData() gives -1 for a key the menu does not hold, and max() turns that into 0, the "All
    // models" entry.
    choose(*m_modelMenu, m_filter.modelKey ? std::max(m_modelMenu->findData(*m_filter.modelKey), 0) : 0);
    fill(*m_sizeMenu, sizes);
    choose(*m_sizeMenu, m_filter.size ? std::max(m_sizeMenu->findData(*m_filter.size), 0) : 0);
    // While the user types, the field already equals the filter. Setting the same text again would
    // send the cursor to the end in the middle of an edit.
    if (m_promptField->text() != m_filter.prompt)
        m_promptField->setText(m_filter.prompt);
    const bool active = m_filter.isActive();
    // The focus leaves a Clear Filters that goes for the prompt field.
    if (!active && m_clearFilters->hasFocus())
        m_promptField->setFocus(Qt::OtherFocusReason);
    // Hidden only after the focus has moved, since Qt passes the focus of a widget being hidden to
    // the next one in the tab order.
    m_clearFilters->setVisible(active);
    m_updating = false;
}

void GalleryBrowserPane::updateContent()
{
    // An empty result wins over the layout, so "Nothing matches" shows in grid and list alike.
    QWidget *shown =
        m_visible.isEmpty() ? m_empty : (layout() == GalleryLayout::list ? static_cast<QWidget *>(m_list) : m_grid);
    // The focus follows only a switch of the page: within the same view it stays where it is
    // (a tile's button keeps it when the tile's image goes).
    if (m_content->currentWidget() == shown)
        return;
    // Both are read before the switch, because hiding the old page moves the focus away.
    // isAncestorOf() is false for the page itself, hence the second check.
    const bool hadFocus = m_content->currentWidget() && m_content->currentWidget()->isAncestorOf(focusWidget());
    const bool viewHadFocus = m_content->currentWidget() && m_content->currentWidget()->hasFocus();
    m_content->setCurrentWidget(shown);
    if ((hadFocus || viewHadFocus) && shown != m_empty)
        shown->setFocus(Qt::OtherFocusReason);
}

// The empty page is a plain QWidget, so the cast gives null while nothing matches, and callers
// have to check.
GalleryTileView *GalleryBrowserPane::shownView() const
{
    return qobject_cast<GalleryTileView *>(m_content->currentWidget());
}

// The position counts from 1: the third of 12 shown images is passed as 3 of 12, along with all
// the shown ids for paging. An item that is not among them is passed with position 1.
void GalleryBrowserPane::open(const GalleryCatalogItem &item)
{
    qsizetype position = 1;
    const QList<QUuid> &ids = m_visibleIDs;
    const qsizetype at = ids.indexOf(item.image.id);
    if (at >= 0)
        position = at + 1;
    if (m_actions.view)
        m_actions.view({item.image, position, ids.size(), ids});
}

void GalleryBrowserPane::cardAction(GalleryCard *card, const std::function<void(const GalleryCatalogItem &)> &)
{
    // Finds the card's row when a signal fires, since rows shift as images come and go. The lambda
    // returns a copy of the item, so it stays valid if the host's action changes m_visible on the
    // way.
    const auto itemOf = [this, card]() -> std::optional<GalleryCatalogItem> {
        // The card's parent is a widget inside the view, so the view is two levels up. A card
        // without such a parent, or one the view does not know, gives no item.
        GalleryTileView *view =
            card->parentWidget() ? qobject_cast<GalleryTileView *>(card->parentWidget()->parentWidget()) : nullptr;
        const int index = view ? view->indexOf(card) : -1;
        if (index < 0 || index >= m_visible.size())
            return std::nullopt;
        return m_visible.at(index);
    };
    connect(card, &GalleryCard::viewRequested, this, [this, itemOf] {
        if (const auto item = itemOf())
            open(*item);
    });
    // The host may leave an action unset, and calling an empty std::function throws, so it is
    // checked together with the item.
    connect(card, &GalleryCard::reuseRequested, this, [this, itemOf] {
        if (const auto item = itemOf(); item && m_actions.reuse)
            m_actions.reuse(item->image.id);
    });
    connect(card, &GalleryCard::removeRequested, this, [this, itemOf] {
        if (const auto item = itemOf(); item && m_actions.remove)
            m_actions.remove(item->image.id);
    });
    connectCardExport(*card, *this, m_actions.exportEnvironment, m_actions.privateImageSaved);
    connect(card, &GalleryCard::selectionToggled, this, [this, itemOf](bool selected) {
        if (const auto item = itemOf())
            setSelected(item->image.id, selected);
    });
}

// Gathers all that the card shows from the pane's current state. Anything that changes the
// selection, the mask or an item must therefore have the views bind their tiles again.
void GalleryBrowserPane::bindCard(QWidget *tile, int index, bool current)
{
    // The static cast holds because the delegate's make() creates nothing but GalleryCards.
    auto *card = static_cast<GalleryCard *>(tile);
    if (index < 0 || index >= m_visible.size())
        return;
    const GalleryCatalogItem &item = m_visible.at(index);
    // Both views share this function, so the form is read from the card's object name.
    const bool list = card->objectName() == QLatin1String("gallery-list-row");
    GalleryCardData data;
    data.image = item.image;
    data.name = item.accessibilityLabel(index + 1, m_visible.size());
    if (list) {
        if (!item.prompt.isEmpty())
            data.promptLine = promptExcerpt(item.prompt, 140);
        data.detail = GalleryBrowser::listDetailText(item);
        // Rounded to the nearest whole number, so 63.6 gives 64 and not 63. tileHeight() uses the
        // same expression; if the two differed, rows would be measured for another thumbnail than
        // they show.
        card->setThumbnailSide(int(std::lround(GalleryBrowser::listThumbnailSide(thumbnailPoints()))));
    } else {
        if (!item.prompt.isEmpty())
            data.promptLine = promptExcerpt(item.prompt, 80);
        data.detail = GalleryBrowser::tileDetailText(item);
    }
    data.selected = m_selection.ids.contains(item.image.id);
    data.current = current;
    data.masked = m_masked;
    data.exporting = GeneratedImageExportActions::isExporting(*this, item.image.id);
    card->bind(data);
}

// The list prototype gets its thumbnail side on each call, because the slider may have moved since
// the last one. The grid card is measured from its width alone.
int GalleryBrowserPane::tileHeight(bool list, int width)
{
    if (list) {
        m_listPrototype->setThumbnailSide(int(std::lround(GalleryBrowser::listThumbnailSide(thumbnailPoints()))));
        return m_listPrototype->heightAt(width);
    }
    return m_gridPrototype->heightAt(width);
}

// An existing selection takes precedence: with three images selected and the keys on a fourth, the
// question is about the three.
void GalleryBrowserPane::requestDelete(int index)
{
    if (index < 0 || index >= m_visible.size())
        return;
    // Nothing selected: the image the keys are on.
    if (m_selection.ids.isEmpty())
        setSelected(m_visible.at(index).image.id, true);
    m_selectionControls->askToDeleteSelected();
}

// Gives null for a row out of range, for the empty page and for a tile that is not built, since
// the entries act through the card. The menu deletes itself on closing, so callers must not keep
// the pointer.
QMenu *GalleryBrowserPane::itemMenu(int index)
{
    if (index < 0 || index >= m_visible.size())
        return nullptr;
    GalleryTileView *view = shownView();
    auto *card = view ? qobject_cast<GalleryCard *>(view->tileAt(index)) : nullptr;
    if (!card)
        return nullptr;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The id is kept rather than the index, because rows can shift while the menu is open. The
    // toggle also looks at the selection again when it is triggered.
    const QUuid id = m_visible.at(index).image.id;
    // The entries go through the card's own signals, so they take the same path as its buttons,
    // including the lookup of the row.
    const auto add = [menu, card](const QString &text, void (GalleryCard::*signal)()) {
        GalleryCard::addMenuAction(*menu, *card, text, signal);
    };
    add(QStringLiteral("View"), &GalleryCard::viewRequested);
    menu->addAction(m_selection.ids.contains(id) ? QStringLiteral("Deselect") : QStringLiteral("Select"), this,
                    [this, id] { setSelected(id, !m_selection.ids.contains(id)); });
    add(QStringLiteral("Save\u2026"), &GalleryCard::saveRequested);
    add(QStringLiteral("Copy"), &GalleryCard::copyRequested);
    add(QStringLiteral("Reuse Settings"), &GalleryCard::reuseRequested);
    add(QStringLiteral("Remove image"), &GalleryCard::removeRequested);
    return menu;
}

// Works from the tiles that the view on show has built, also when the other view reported the
// change. With the empty page up, no view qualifies and the cache is asked to keep nothing.
void GalleryBrowserPane::keepShownThumbnails()
{
    QSet<QUuid> shown;
    for (GalleryTileView *view : {m_grid, m_list}) {
        if (view != shownView())
            continue;
        for (int index : view->builtIndexes()) {
            if (index < m_visible.size())
                shown.insert(m_visible.at(index).image.id);
        }
    }
    m_cache->keepOnly(shown);
}

} // namespace tessary
