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

class QLabel;
class QMenu;

namespace tessary {

class GalleryCard;
class GallerySelectionControls;
class GalleryThumbnailCache;
class GalleryTileView;
class PrivateImageReveals;
class ThumbnailSizeSlider;
class UserDefaults;

// The Images screen's results: a thumbnail size slider ("generationThumbnailPoints"), the
// selection bar and every image as a tile with its seed and its buttons, in a grid that builds
// only the tiles on screen. Opening an image hands the item (with the whole list to page
// through) to `view`.
class GeneratedImageGallery final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<std::optional<std::int64_t>(const QUuid &)> seed;
        std::function<void(const GeneratedImageGalleryItem &)> view;
        // None: no Reuse Settings.
        std::function<void(const QUuid &)> reuse;
        std::function<void(const QUuid &)> remove;
        std::function<void(const QSet<QUuid> &)> removeSelected;
        // None: no Make Video… button.
        std::function<void(const GeneratedImage &)> makeVideoDraft;
        std::function<void(const QUuid &)> privateImageSaved;
        ImageExportEnvironment exportEnvironment;
        // None: no upscaling in the selection bar.
        std::optional<GalleryUpscaleActions> upscale;
    };

    GeneratedImageGallery(UserDefaults *defaults, double defaultPoints, PrivateImageReveals &reveals, Actions actions,
                          QWidget *parent = nullptr);
    ~GeneratedImageGallery() override;

    void setImages(const QList<GeneratedImage> &images);
    const QList<GeneratedImage> &images() const { return m_images; }
    void setMasked(bool masked);
    const GallerySelection &selection() const { return m_selection; }
    void setSelection(const GallerySelection &selection);
    double thumbnailPoints() const;

    GalleryTileView *gridView() const { return m_grid; }
    GallerySelectionControls *selectionControls() const { return m_selectionControls; }
    ThumbnailSizeSlider *sizeSlider() const { return m_slider; }
    QLabel *sizeName() const { return m_sizeName; }
    GalleryThumbnailCache &thumbnails() const { return *m_cache; }
    // Where the focus goes to reach the results.
    QWidget *firstFocusTarget() const;
    QMenu *itemMenu(int index);

private:
    void bindCard(QWidget *tile, int index, bool current);
    GeneratedImageGalleryItem itemAt(qsizetype index) const;
    void connectCard(GalleryCard *card);
    void keepShownThumbnails();

    PrivateImageReveals &m_reveals;
    Actions m_actions;
    std::unique_ptr<GalleryThumbnailCache> m_cache;
    QList<GeneratedImage> m_images;
    // The images' ids in their order: an item, with its place and the list a lightbox pages
    // through, is made when asked for rather than for all of them at every change.
    QList<QUuid> m_ids;
    GallerySelection m_selection;
    bool m_masked = false;
    ThumbnailSizeSlider *m_slider;
    QLabel *m_sizeName;
    GallerySelectionControls *m_selectionControls;
    GalleryTileView *m_grid;
    GalleryCard *m_prototype;
};

} // namespace tessary
