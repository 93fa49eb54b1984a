#pragma once

#include "ImageStudioPresentation.h"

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

} // namespace tessary
