// The Images workspace's screen: its making, what the main window reports to it, the values it
// derives from the workspace, its actions, and the refresh that follows every change.
#include "ImageGenerationView.h"

#include "AccessibilityAnnouncement.h"
#include "ImageBatchButtons.h"
#include "ImageGenerationViewModel.h"
#include "ImageGenerationViewParts.h"
#include "ImageWritingAidTexts.h"
#include "LivePreviewDecoder.h"
#include "PrivateImageReveals.h"
#include "PrivateMaskedImage.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>

namespace tessary {

using namespace ImageStudio;
using namespace imageGenerationViewParts;

ImageGenerationView::ImageGenerationView(ImageGenerationViewModel &model, Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_env(std::move(environment))
    , m_reveals(m_env.reveals ? m_env.reveals : new PrivateImageReveals(this))
    , m_clock(new QTimer(this))
    , m_decoder(new LivePreviewDecoder(this))
{
    setObjectName(QStringLiteral("workspace-detail-images"));
    setAccessibleName(navigationTitle());
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    QWidget *preview = buildPreviewColumn();
    QWidget *controls = buildControls();
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_env.makeSplit) {
        layout->addWidget(m_env.makeSplit(preview, controls, this));
    } else {
        controls->setFixedWidth(300);
        layout->addWidget(preview, 1);
        layout->addWidget(controls);
    }

    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &ImageGenerationView::tick);
    connect(m_decoder, &LivePreviewDecoder::decoded, this, &ImageGenerationView::previewDecoded);
    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, &ImageGenerationView::fieldChanged);
    connect(m_reveals, &PrivateImageReveals::revealedChanged, this, &ImageGenerationView::scheduleRefresh);
    connect(m_reveals, &PrivateImageReveals::epochChanged, this, &ImageGenerationView::scheduleRefresh);
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &ImageGenerationView::primaryShortcut);
    }
    m_batchCurrent = m_model.batchProgress() ? std::optional(m_model.batchProgress()->current) : std::nullopt;
    refresh();
}

ImageGenerationView::~ImageGenerationView()
{
    // The grid's tiles call back into this view when they lose the focus; they lose it here, while
    // the view is whole, rather than in QWidget's own teardown.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    if (m_lightboxDialog)
        delete m_lightboxDialog;
}

// Inputs.

void ImageGenerationView::setKelvoIsAvailable(bool available)
{
    if (m_kelvoIsAvailable == available)
        return;
    m_kelvoIsAvailable = available;
    scheduleRefresh();
}

void ImageGenerationView::setLocalImageDownload(const LocalImageDownloadStatus &status)
{
    if (m_download == status)
        return;
    const bool stoppedWorking = m_download.isWorking && !status.isWorking;
    m_download = status;
    if (stoppedWorking)
        m_requestedSetup.reset();
    scheduleRefresh();
}

void ImageGenerationView::setMasksImages(bool masks)
{
    if (m_masksImages == masks)
        return;
    m_masksImages = masks;
    if (m_lightboxDialog)
        m_lightboxDialog->setMasksImages(masks);
    scheduleRefresh();
}

// Derived values.

std::optional<ImageModelOptions> ImageGenerationView::selectedOptions() const
{
    const std::optional<ModelDescriptor> selected = m_model.selectedProviderModel();
    return selected ? selected->imageOptions : std::nullopt;
}

const ImageModel *ImageGenerationView::selectedLocalModel() const
{
    for (const ImageModel &model : m_model.models()) {
        if (model.id == m_model.selectedModelID())
            return &model;
    }
    return nullptr;
}

bool ImageGenerationView::selectedLocalModelUnavailable() const
{
    return ImageStudio::selectedLocalModelUnavailable(m_model.selectedProviderModel(),
                                                      m_model.selectedProviderModelID(), m_kelvoIsAvailable);
}

ImageStudio::GenerateInputs ImageGenerationView::generateInputs() const
{
    GenerateInputs inputs;
    inputs.isGenerating = m_model.isGenerating();
    inputs.isQueuePaused = m_model.isQueuePaused();
    inputs.queueReadable = m_model.queueReadable();
    inputs.canGenerate = m_model.canGenerate();
    inputs.canAddToQueue = m_model.canAddToQueue();
    inputs.selectedLocalModelUnavailable = selectedLocalModelUnavailable();
    inputs.waitingCount = m_model.queuedImages().size();
    return inputs;
}

std::optional<LocalImageSetupPresentation> ImageGenerationView::localSetupPresentation() const
{
    return ImageStudio::localSetupPresentation(m_model.localModelSetup(), m_download, m_requestedSetup,
                                               m_model.localModelAwaitingRefresh(), m_model.isGenerating());
}

ImageStudio::GenerateArea ImageGenerationView::generateArea() const
{
    return ImageStudio::generateArea(generateInputs(), localSetupPresentation());
}

bool ImageGenerationView::isGenerateDisabled() const
{
    return ImageStudio::isGenerateDisabled(generateInputs());
}

ImageStudio::PreviewSource ImageGenerationView::previewSource() const
{
    return {m_model.outputImageData(), m_model.previewImageData(), m_model.outputURL(), m_model.previewURL(),
            m_model.progress()};
}

bool ImageGenerationView::hasLivePreview() const
{
    const PreviewSource source = previewSource();
    return shownData(source).has_value() || livePreviewURL(source).has_value();
}

QDateTime ImageGenerationView::now() const
{
    return m_env.now ? m_env.now() : QDateTime::currentDateTimeUtc();
}

QList<QUuid> ImageGenerationView::lightboxOrder() const
{
    if (!m_selectedLightbox)
        return {};
    if (!m_selectedLightbox->item.galleryIDs.isEmpty())
        return m_selectedLightbox->item.galleryIDs;
    QList<QUuid> ids;
    for (const GeneratedImage &image : m_model.generatedImages())
        ids.append(image.id);
    return ids;
}

QWidget *ImageGenerationView::pageOf(QWidget *content) const
{
    return m_pageOf.value(content, content);
}

QString ImageGenerationView::resultsContent() const
{
    return m_results->currentWidget()->objectName();
}

// Actions.

void ImageGenerationView::performSetupAction(const LocalImageSetupPresentation::Action &action)
{
    m_requestedSetup = action;
    if (std::holds_alternative<LocalImageSetupPresentation::InstallRuntime>(action)) {
        if (m_env.installLocalImageRuntime)
            m_env.installLocalImageRuntime();
    } else if (std::holds_alternative<LocalImageSetupPresentation::RestartBridge>(action)) {
        if (m_env.restartLocalBridge)
            m_env.restartLocalBridge();
    } else if (std::holds_alternative<LocalImageSetupPresentation::StartBridge>(action)) {
        if (m_env.startLocalBridge)
            m_env.startLocalBridge();
    } else if (const auto *download = std::get_if<LocalImageSetupPresentation::Download>(&action)) {
        if (m_env.downloadLocalImageModel)
            m_env.downloadLocalImageModel(download->modelID, download->displayName);
    }
    scheduleRefresh();
}

void ImageGenerationView::openGridImage(const GeneratedImageGalleryItem &item)
{
    presentLightbox(LightboxPresentation::gridItem(item));
}

void ImageGenerationView::presentLightbox(const LightboxPresentation &presentation)
{
    if (m_lightboxDialog)
        delete m_lightboxDialog;
    m_selectedLightbox = presentation;
    ImageGalleryLightbox::Environment environment;
    environment.model = &m_model;
    environment.reveals = m_reveals;
    environment.masksImages = m_masksImages;
    if (presentation.allowsReuse && m_env.reuseRecipe)
        environment.reuse = [this](const QUuid &id) { reuseGridImage(id); };
    environment.makeVideoDraft = m_env.makeVideoDraft;
    const QPointer<ImageGenerationViewModel> model(&m_model);
    environment.privateImageSaved = [model](const QUuid &id) {
        if (model)
            model->notePrivateImage(id);
    };
    environment.exportEnvironment = m_env.exportEnvironment;
    m_lightboxDialog = ImageGalleryLightbox::open(*this, presentation, std::move(environment),
                                                  QStringLiteral("image-studio-lightbox"));
    connect(m_lightboxDialog, &QObject::destroyed, this, [this] { m_selectedLightbox.reset(); });
}

void ImageGenerationView::reuseGridImage(const QUuid &imageID)
{
    // The sheet closes before the form changes.
    if (m_lightboxDialog)
        delete m_lightboxDialog;
    m_selectedLightbox.reset();
    if (m_env.reuseRecipe && m_env.reuseRecipe(imageID))
        m_prompt->setFocus(Qt::OtherFocusReason);
}

void ImageGenerationView::openLivePreview()
{
    std::optional<LightboxPresentation> presentation =
        previewLightbox(previewSource(), m_model.generatedImages(), m_revealToken);
    if (!presentation)
        return;
    // A preview known only by its location is shown with the bytes the view loaded for it; the
    // presentation keeps the location.
    if (!presentation->item.image.data && !presentation->allowsReuse && m_requestedBytes) {
        presentation->item.image.data = m_requestedBytes;
    }
    presentLightbox(*presentation);
}

void ImageGenerationView::requestClearingImages()
{
    if (m_clearConfirmation)
        return;
    m_clearConfirmation = askToClearGeneratedImages(this, m_model);
}

// Accessibility texts.

ImageGenerationView::SettingAccessibility ImageGenerationView::stepsAccessibility(std::int64_t steps)
{
    return {QStringLiteral("Generation steps"), QString::number(steps) + QStringLiteral(" steps"),
            QStringLiteral("Adjusts the number of image generation steps")};
}

ImageGenerationView::SettingAccessibility ImageGenerationView::imageCountAccessibility(std::int64_t count,
                                                                                       std::int64_t maximum)
{
    return {QStringLiteral("Image count"),
            QString::number(count) + QStringLiteral(" of ") + QString::number(maximum) + QStringLiteral(" images"),
            QStringLiteral("Adjusts how many images to generate. Models that make one image per request render them "
                           "one after another.")};
}

ImageGenerationView::SettingAccessibility ImageGenerationView::guidanceAccessibility(double guidance,
                                                                                     const QLocale &locale)
{
    return {QStringLiteral("Guidance"), guidanceText(guidance, locale),
            QStringLiteral("Adjusts how closely the result follows the prompt")};
}

QString ImageGenerationView::visionModelLabel(const ModelDescriptor &model)
{
    return writingModelLabel(model);
}

// Life cycle.

void ImageGenerationView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The guidance is written in the user's locale, also after it changes.
    if (event->type() == QEvent::LocaleChange)
        scheduleRefresh();
}

void ImageGenerationView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model.setWorkspaceIsVisible(true);
    if (!m_focusedOnFirstShow) {
        m_focusedOnFirstShow = true;
        // Only where nothing else has the focus: opened from the sidebar, the focus stays there.
        if (m_model.prompt().isEmpty())
            QTimer::singleShot(0, m_prompt, [prompt = m_prompt] {
                if (!prompt->window()->focusWidget())
                    prompt->setFocus(Qt::OtherFocusReason);
            });
    }
}

void ImageGenerationView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_model.setWorkspaceIsVisible(false);
}

void ImageGenerationView::fieldChanged(ImageWorkspaceField field)
{
    switch (field) {
    case ImageWorkspaceField::accessibilityFeedback:
        showAccessibilityFeedback();
        break;
    case ImageWorkspaceField::generationStartedAt:
        if (m_model.generationStartedAt())
            m_revealToken = QUuid::createUuid();
        break;
    case ImageWorkspaceField::batchProgress: {
        const std::optional<std::int64_t> current =
            m_model.batchProgress() ? std::optional(m_model.batchProgress()->current) : std::nullopt;
        if (current && current != m_batchCurrent)
            m_revealToken = QUuid::createUuid();
        m_batchCurrent = current;
        break;
    }
    default:
        break;
    }
    scheduleRefresh();
}

void ImageGenerationView::showAccessibilityFeedback()
{
    const std::optional<ImageGenerationAccessibilityFeedback> &feedback = m_model.accessibilityFeedback();
    if (!feedback)
        return;
    refreshNow();
    QWidget *target = nullptr;
    switch (feedback->focusTarget()) {
    case ImageGenerationAccessibilityFeedback::FocusTarget::result:
        target = m_grid->firstFocusTarget();
        if (!target || !m_galleryPage->isVisible())
            target = m_previewImageView->isVisible() ? static_cast<QWidget *>(m_previewImageView) : nullptr;
        break;
    case ImageGenerationAccessibilityFeedback::FocusTarget::error:
        target = m_stoppedNotice->isVisible() ? static_cast<QWidget *>(m_stoppedMessage) : m_errorBanner;
        break;
    case ImageGenerationAccessibilityFeedback::FocusTarget::controls:
        for (QPushButton *button : {m_generate, m_resume, m_addToQueue, m_setupAction}) {
            if (!button->isHidden() && button->isEnabled()) {
                target = button;
                break;
            }
        }
        break;
    }
    // Only an assistive focus move: the keyboard focus stays put unless it sits in the workspace,
    // and never leaves a field the user is typing in (what they type next would land elsewhere);
    // the announcement tells them instead.
    QWidget *focused = QApplication::focusWidget();
    const bool typing = focused && focused->testAttribute(Qt::WA_InputMethodEnabled);
    if (target && !target->isHidden() && isAncestorOf(focused) && !typing)
        target->setFocus(Qt::OtherFocusReason);
    AccessibilityAnnouncement::post(*this, feedback->announcement());
}

void ImageGenerationView::scheduleRefresh()
{
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    QMetaObject::invokeMethod(this, &ImageGenerationView::refresh, Qt::QueuedConnection);
}

void ImageGenerationView::refreshNow()
{
    refresh();
}

void ImageGenerationView::refresh()
{
    m_refreshScheduled = false;
    refreshHeader();
    refreshPrompt();
    refreshModelSection();
    refreshSettings();
    refreshWaiting();
    refreshGenerateArea();
    refreshPreview();
    refreshResults();
    refreshProgress();
    refreshClocks();
    const bool clocksRun = m_model.isGenerating() || m_model.progress().has_value() || m_model.queueHold().has_value();
    if (clocksRun && !m_clock->isActive())
        m_clock->start();
    else if (!clocksRun)
        m_clock->stop();
}

void ImageGenerationView::tick()
{
    refreshClocks();
}

} // namespace tessary
