// The Gallery destination: images or videos.
#include "GalleryDestinationView.h"

#include "ImageGenerationViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace tessary {

// Shows either the image browser or the video gallery under a two-tab switch, and keeps just one
// of them alive. A click on the switch and a call from outside both go through setShowsVideos,
// which stores the choice, has showBrowser replace the page, and then tells listeners. The choice
// and the masking are kept here, so they outlast the browsers. Tab titles are refreshed when the
// model's images change, but the clip count has no such signal here and relies on calls to
// refreshCounts.
GalleryDestinationView::GalleryDestinationView(ImageGenerationViewModel &images, PrivateImageReveals &reveals,
                                               ImageGalleryWorkspace::Environment imageEnvironment, Videos videos,
                                               QWidget *parent)
    : QWidget(parent)
    , m_model(images)
    , m_reveals(reveals)
    , m_imageEnvironment(std::move(imageEnvironment))
    , m_videoSource(std::move(videos))
{
    setObjectName(QStringLiteral("gallery-destination"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_switch = new QTabBar(this);
    m_switch->setObjectName(QStringLiteral("gallery-media"));
    m_switch->setAccessibleName(QStringLiteral("Gallery media"));
    m_switch->setDrawBase(false);
    m_switch->setExpanding(true);
    m_switch->setMaximumWidth(360);
    m_switch->setFocusPolicy(Qt::StrongFocus);
    m_switch->addTab(QString());
    m_switch->addTab(QString());
    auto *switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(12, 12, 12, 12);
    switchRow->addStretch(1);
    switchRow->addWidget(m_switch);
    switchRow->addStretch(1);
    column->addLayout(switchRow);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);
    // Connected after the tabs are added, because adding the first tab already emits
    // currentChanged.
    connect(m_switch, &QTabBar::currentChanged, this, [this](int index) { setShowsVideos(index == 1); });
    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, [this](ImageWorkspaceField field) {
        if (field == ImageWorkspaceField::generatedImages)
            refreshCounts();
    });
    refreshCounts();
    showBrowser();
}

void GalleryDestinationView::setShowsVideos(bool videos)
{
    if (videos == m_showsVideos)
        return;
    m_showsVideos = videos;
    {
        // A call from code has to move the switch as well; unblocked, that would call this method
        // again.
        const QSignalBlocker block(m_switch);
        m_switch->setCurrentIndex(videos ? 1 : 0);
    }
    showBrowser();
    // Sent last, so listeners already find the new browser in place.
    Q_EMIT showsVideosChanged(videos);
}

void GalleryDestinationView::setMasksImages(bool masks)
{
    // Remembered even while videos are shown, for the image browser that showBrowser builds later.
    m_masks = masks;
    if (m_images)
        m_images->setMasksImages(masks);
}

void GalleryDestinationView::refreshCounts()
{
    // Without a count function the title reads "Videos (0)".
    const qsizetype clips = m_videoSource.count ? m_videoSource.count() : 0;
    const QString images = QStringLiteral("Images (%1)").arg(m_model.generatedImages().size());
    const QString videos = QStringLiteral("Videos (%1)").arg(clips);
    if (m_switch->tabText(0) != images)
        m_switch->setTabText(0, images);
    if (m_switch->tabText(1) != videos)
        m_switch->setTabText(1, videos);
}

void GalleryDestinationView::showBrowser()
{
    // The other browser goes with its view state.
    delete m_images;
    // Both are QPointers, so they are null after the delete, and deleting the one that was not
    // shown does nothing. Destroying a page also takes it out of the stack.
    delete m_videos;
    if (m_showsVideos) {
        QWidget *gallery = nullptr;
        if (m_videoSource.makeGallery) {
            auto *scroll = new QScrollArea(m_stack);
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setFocusPolicy(Qt::NoFocus);
            // The scroll area takes ownership of the gallery, so deleting m_videos later removes
            // both.
            scroll->setWidget(m_videoSource.makeGallery(scroll));
            scroll->widget()->setContentsMargins(24, 24, 24, 24);
            gallery = scroll;
        } else {
            auto *note = new QLabel(QStringLiteral("Video is not available yet."), m_stack);
            note->setAlignment(Qt::AlignCenter);
            gallery = note;
        }
        m_videos = gallery;
        m_stack->addWidget(gallery);
        m_stack->setCurrentWidget(gallery);
        return;
    }
    m_images = new ImageGalleryWorkspace(m_model, m_reveals, m_imageEnvironment, m_stack);
    // A new browser knows nothing of earlier calls to setMasksImages.
    m_images->setMasksImages(m_masks);
    connect(m_images, &ImageGalleryWorkspace::lightboxRequested, this, &GalleryDestinationView::lightboxRequested);
    m_stack->addWidget(m_images);
    m_stack->setCurrentWidget(m_images);
}

} // namespace tessary
