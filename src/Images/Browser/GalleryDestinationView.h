#pragma once

#include "ImageGalleryWorkspace.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedWidget;
class QTabBar;

namespace tessary {

// The Gallery destination: a switch between the generated images ("Images (n)") and the
// generated videos ("Videos (n)") above the chosen browser. The switch keeps its place while
// the window lives and starts on Images; each browser starts afresh when switched to.
class GalleryDestinationView final : public QWidget {
    Q_OBJECT

public:
    struct Videos {
        // The video gallery; none: a note that videos are not available.
        std::function<QWidget *(QWidget *parent)> makeGallery;
        // The finished clips.
        std::function<qsizetype()> count;
    };

    GalleryDestinationView(ImageGenerationViewModel &images, PrivateImageReveals &reveals,
                           ImageGalleryWorkspace::Environment imageEnvironment, Videos videos,
                           QWidget *parent = nullptr);

    bool showsVideos() const { return m_showsVideos; }
    void setShowsVideos(bool videos);
    void setMasksImages(bool masks);
    // The clip count changed.
    void refreshCounts();

    QTabBar *mediaSwitch() const { return m_switch; }
    // None while videos are shown.
    ImageGalleryWorkspace *imageWorkspace() const { return m_images; }
    QWidget *videoGallery() const { return m_videos; }

Q_SIGNALS:
    void showsVideosChanged(bool videos);
    void lightboxRequested(const tessary::LightboxPresentation &presentation, const QList<QUuid> &order);

private:
    void showBrowser();

    ImageGenerationViewModel &m_model;
    PrivateImageReveals &m_reveals;
    ImageGalleryWorkspace::Environment m_imageEnvironment;
    Videos m_videoSource;
    bool m_showsVideos = false;
    bool m_masks = false;
    QTabBar *m_switch;
    QStackedWidget *m_stack;
    QPointer<ImageGalleryWorkspace> m_images;
    QPointer<QWidget> m_videos;
};

} // namespace tessary
