#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "GalleryBrowserModel.h"
#include "GeneratedImageExportActions.h"
#include "ImageUpscaleController.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;

namespace tessary {

class GalleryCard;
class GallerySelectionControls;
class GalleryThumbnailCache;
class GalleryTileView;
class PrivateImageReveals;
class ThumbnailSizeSlider;
class UserDefaults;

// Every image of the gallery: a header with the layout, the thumbnail size, the count and the
// filters (model, size, prompt), the selection bar, and the shown images as a grid of tiles or
// a list of rows, or "Nothing matches". It owns the filter and the selection and keeps the
// layout and the size in the user defaults ("galleryLayout", "galleryThumbnailPoints"); every
// change of the images goes to its host through the actions.
class GalleryBrowserPane final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        GalleryRecipeLookup recipe;
        // Every recipe at once, when the host keeps them in one table: a catalog of thousands
        // then follows a change by its rows, and skips the recipes while the table is unchanged.
        std::function<GalleryRecipes()> recipes;
        GalleryModelLabel modelLabel;
        // Opens the image full size, paging through the shown images.
        std::function<void(const GeneratedImageGalleryItem &)> view;
        std::function<void(const QUuid &)> reuse;
        std::function<void(const QUuid &)> remove;
        std::function<void(const QSet<QUuid> &)> removeSelected;
        std::function<void(const QUuid &)> privateImageSaved;
        ImageExportEnvironment exportEnvironment;
        // None: no upscaling in the selection bar.
        std::optional<GalleryUpscaleActions> upscale;
    };

    GalleryBrowserPane(UserDefaults *defaults, PrivateImageReveals &reveals, Actions actions,
                       QWidget *parent = nullptr);
    ~GalleryBrowserPane() override;

    void setImages(const QList<GeneratedImage> &images);
    // Whether these are the very tables it shows (shared, not just equal): a history that
    // announces its images and its recipes of one change needs only one update.
    bool shows(const QList<GeneratedImage> &images, const GalleryRecipes &recipes) const
    {
        return images.isSharedWith(m_images) && recipes.isSharedWith(m_recipes);
    }
    // The recipes or labels changed while the images did not.
    void refresh();
    void setMasked(bool masked);

    const GalleryFilter &filter() const { return m_filter; }
    void setFilter(const GalleryFilter &filter);
    void clearFilters();
    const GallerySelection &selection() const { return m_selection; }
    void setSelection(const GallerySelection &selection);
    void setSelected(const QUuid &id, bool selected);
    GalleryLayout layout() const;
    void setLayout(GalleryLayout layout);
    double thumbnailPoints() const;

    const QList<GalleryCatalogItem> &catalog() const { return m_catalog; }
    const QList<GalleryCatalogItem> &visibleItems() const { return m_visible; }
    const QList<GalleryModelChoice> &modelChoices() const { return m_modelChoices; }
    const QStringList &sizeChoices() const { return m_sizeChoices; }
    QString countText() const;
    // Opens an item with its place among the shown ones.
    void open(const GalleryCatalogItem &item);

    GalleryTileView *gridView() const { return m_grid; }
    GalleryTileView *listView() const { return m_list; }
    GalleryTileView *shownView() const;
    GallerySelectionControls *selectionControls() const { return m_selectionControls; }
    QWidget *emptyResult() const { return m_empty; }
    QComboBox *modelMenu() const { return m_modelMenu; }
    QComboBox *sizeMenu() const { return m_sizeMenu; }
    QLineEdit *promptField() const { return m_promptField; }
    QPushButton *clearFiltersButton() const { return m_clearFilters; }
    QTabBar *layoutPicker() const { return m_layoutPicker; }
    ThumbnailSizeSlider *sizeSlider() const { return m_slider; }
    QLabel *sizeName() const { return m_sizeName; }
    QLabel *countLabel() const { return m_count; }
    GalleryThumbnailCache &thumbnails() const { return *m_cache; }
    // The actions of the current item, as Menu or Shift+F10 opens them.
    QMenu *itemMenu(int index);

private:
    QTimer *m_countAnnouncement = nullptr;
    void recompute(bool initial);
    void updateHeader();
    void updateContent();
    void cardAction(GalleryCard *card, const std::function<void(const GalleryCatalogItem &)> &action);
    void bindCard(QWidget *tile, int index, bool current);
    int tileHeight(bool list, int width);
    void requestDelete(int index);
    void keepShownThumbnails();

    UserDefaults *m_defaults;
    PrivateImageReveals &m_reveals;
    Actions m_actions;
    std::unique_ptr<GalleryThumbnailCache> m_cache;
    QList<GeneratedImage> m_images;
    QList<GalleryCatalogItem> m_catalog;
    GalleryRecipes m_recipes;
    // The images the catalog was last brought up to.
    QList<GeneratedImage> m_catalogImages;
    QHash<QString, QString> m_labels;
    QList<GeneratedImage> m_shown;
    QList<GalleryCatalogItem> m_visible;
    QList<QUuid> m_visibleIDs;
    QList<GalleryModelChoice> m_modelChoices;
    QStringList m_sizeChoices;
    GalleryFilter m_filter;
    GallerySelection m_selection;
    bool m_masked = false;
    bool m_updating = false;
    QTabBar *m_layoutPicker;
    ThumbnailSizeSlider *m_slider;
    QLabel *m_sizeName;
    QLabel *m_count;
    QComboBox *m_modelMenu;
    QComboBox *m_sizeMenu;
    QLineEdit *m_promptField;
    QPushButton *m_clearFilters;
    GallerySelectionControls *m_selectionControls;
    QStackedWidget *m_content;
    GalleryTileView *m_grid;
    GalleryTileView *m_list;
    QWidget *m_empty;
    GalleryCard *m_gridPrototype;
    GalleryCard *m_listPrototype;
};

} // namespace tessary
