#pragma once

#include "ImageStudioPresentation.h"

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tessary {

class FlowLayout;
class LivePreviewDecoder;
class PrivateImageReveals;
class PrivateMaskedImage;

// The images made in the studio as tiles in reading order: each tile shows the image (masked
// while private images are masked), its seed when its recipe has one, and View, Reuse Settings
// and Remove buttons. Thumbnails are decoded away from the interface thread and kept per image.
class StudioImageGrid final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const GeneratedImageGalleryItem &)> view;
        std::function<void(const QUuid &)> reuse;
        std::function<void(const QUuid &)> remove;
        std::function<std::optional<std::int64_t>(const QUuid &)> seed;
    };

    StudioImageGrid(PrivateImageReveals &reveals, Actions actions, QWidget *parent = nullptr);

    void setImages(const QList<GeneratedImage> &images);
    void setMasked(bool masked);
    void setThumbnailPoints(int points);
    // The tile's first button, for moving the focus to the results.
    QWidget *firstFocusTarget() const;

private:
    struct Tile;
    void rebuild();
    void thumbnailDecoded(const QUuid &id, const QImage &image);

    PrivateImageReveals &m_reveals;
    Actions m_actions;
    QList<GeneratedImage> m_images;
    QHash<QUuid, QImage> m_thumbnails;
    QHash<QUuid, PrivateMaskedImage *> m_views;
    QList<QWidget *> m_tiles;
    FlowLayout *m_flow;
    bool m_masked = false;
    int m_points = 190;
};

// The lightbox of the studio: one image at a time, paged through a list of ids with the arrow
// keys or Previous and Next, masked like the tiles, with Reuse Settings when the presentation
// allows it. Window-modal over its owner; deletes itself when closed.
class StudioLightbox final : public QDialog {
    Q_OBJECT

public:
    struct Source {
        // The image of an id, when the studio still holds it.
        std::function<std::optional<GeneratedImage>(const QUuid &)> image;
        std::function<void(const QUuid &)> reuse;
    };

    StudioLightbox(const LightboxPresentation &presentation, QList<QUuid> order, PrivateImageReveals &reveals,
                   bool masked, Source source, QWidget *owner);

    const QList<QUuid> &order() const { return m_order; }
    const QUuid &selectedID() const { return m_selected; }
    void showPrevious();
    void showNext();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showSelected();

    LightboxPresentation m_presentation;
    QList<QUuid> m_order;
    QUuid m_selected;
    Source m_source;
    PrivateMaskedImage *m_image;
    QLabel *m_title;
    QPushButton *m_previous;
    QPushButton *m_next;
    QPushButton *m_reuse;
    LivePreviewDecoder *m_decoder;
};

} // namespace tessary
