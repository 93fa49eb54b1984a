#include "VideoView.h"

#include "AccessibilityAnnouncement.h"
#include "ConfirmationBox.h"
#include "DetachedTask.h"
#include "FittingRowLayout.h"
#include "FlowLayout.h"
#include "LineCappedLabel.h"
#include "PimbrelTheme.h"
#include "PrivateImageReveals.h"
#include "PrivateMaskedImage.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "VideoAccessibility.h"
#include "VideoGalleryView.h"
#include "VideoViewModel.h"
#include "WorkingControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary {

namespace {

QLabel *secondaryLabel(const QString &text, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*label, style);
    setSecondaryTextColor(label);
    return label;
}

// An icon-only button; where the icon theme has no such symbol, a glyph stands in for it.
QToolButton *iconButton(const QString &symbol, const QString &name, QWidget *parent, const QString &glyph)
{
    const QIcon icon = symbolIcon(symbol);
    auto *button = new QToolButton(parent);
    button->setIcon(icon);
    button->setText(glyph);
    button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    button->setAccessibleName(name);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setProperty("tessaryIconFollowsText", true);
    return button;
}

PrivateImageIdentity startingImageIdentity(const QByteArray &image)
{
    PrivateImageIdentity identity;
    if (!image.isEmpty())
        identity.digests.insert(PrivateImageIdentity::digest(image));
    return identity;
}

void defaultImageChooser(QWidget *parent, std::function<void(std::optional<QString>)> done)
{
    auto *dialog = new QFileDialog(parent, QStringLiteral("Choose Starting Image"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setMimeTypeFilters(
        {QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp")});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList files = dialog->selectedFiles();
        done(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first()) : std::nullopt);
    });
    dialog->open();
}

} // namespace

VideoView::VideoView(VideoViewModel &model, VideoInterfaceEnvironment environment, std::function<void()> openProviders,
                     QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_environment(std::move(environment))
    , m_openProviders(std::move(openProviders))
{
    setObjectName(QStringLiteral("video-view"));
    installVideoAccessibility();
    if (!m_environment.reveals)
        m_environment.reveals = new PrivateImageReveals(this);
    if (!m_environment.chooseStartingImage)
        m_environment.chooseStartingImage = defaultImageChooser;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(m_scroll);
    auto *page = new QWidget(m_scroll);
    auto *centring = new QHBoxLayout(page);
    auto *content = new QWidget(page);
    content->setMaximumWidth(1000);
    centring->addStretch();
    centring->addWidget(content, 100);
    centring->addStretch();
    m_scroll->setWidget(page);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    // Header.
    auto *header = new QWidget(content);
    auto *titleBlock = new QWidget(header);
    auto *titles = new QVBoxLayout(titleBlock);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Video"), titleBlock);
    ScaledTextStyleFont::apply(*title, TextStyle::largeTitle, QFont::DemiBold);
    titles->addWidget(title);
    QLabel *modelLine =
        secondaryLabel(VideoPresentation::modelName() + QStringLiteral(" \u00b7 Runware"), TextStyle::body, titleBlock);
    modelLine->setWordWrap(false);
    titles->addWidget(modelLine);
    auto *providers =
        new QPushButton(symbolIcon(QStringLiteral("key")), QStringLiteral("Provider Settings\u2026"), header);
    providers->setAutoDefault(false);
    connect(providers, &QPushButton::clicked, this, [this] {
        if (m_openProviders)
            m_openProviders();
    });
    // Title and button share a line while they fit, as at a large text size they may not.
    new FittingRowLayout(titleBlock, providers, 16, 8, header);
    column->addWidget(header);
    column->addWidget(secondaryLabel(
        QStringLiteral("Turn a starting image into a short clip. Plan several shots before sending them in order."),
        TextStyle::body, content));
    m_runwareNote =
        secondaryLabel(QStringLiteral("Connect Runware in Provider Settings and allow image and motion-text "
                                      "sharing before generating. You can plan shots now."),
                       TextStyle::callout, content);
    m_runwareNote->setObjectName(QStringLiteral("video-runware-note"));
    column->addWidget(m_runwareNote);

    // Starting image.
    auto *imageGroup = new QGroupBox(QStringLiteral("Starting image"), content);
    auto *imageRow = new QHBoxLayout(imageGroup);
    imageRow->setSpacing(16);
    imageRow->setContentsMargins(8, 8, 8, 8);
    auto *thumbnailBox = new QWidget(imageGroup);
    thumbnailBox->setFixedSize(160, 120);
    auto *thumbnailLayout = new QVBoxLayout(thumbnailBox);
    thumbnailLayout->setContentsMargins(0, 0, 0, 0);
    m_thumbnailPlaceholder = new QLabel(thumbnailBox);
    static_cast<QLabel *>(m_thumbnailPlaceholder)
        ->setPixmap(symbolIcon(QStringLiteral("photo.badge.plus")).pixmap(40, 40));
    static_cast<QLabel *>(m_thumbnailPlaceholder)->setAlignment(Qt::AlignCenter);
    m_thumbnail = new PrivateMaskedImage(*m_environment.reveals, thumbnailBox);
    m_thumbnail->setImageDescription(QStringLiteral("Video starting image"));
    thumbnailLayout->addWidget(m_thumbnailPlaceholder);
    thumbnailLayout->addWidget(m_thumbnail);
    imageRow->addWidget(thumbnailBox);
    auto *imageColumn = new QVBoxLayout;
    imageColumn->setSpacing(8);
    m_chooseImage = new QPushButton(symbolIcon(QStringLiteral("photo")), QString(), imageGroup);
    m_chooseImage->setObjectName(QStringLiteral("video-choose-image"));
    m_chooseImage->setAutoDefault(false);
    connect(m_chooseImage, &QPushButton::clicked, this, &VideoView::chooseStartingImage);
    imageColumn->addWidget(m_chooseImage, 0, Qt::AlignLeft);
    imageColumn->addWidget(
        secondaryLabel(QStringLiteral("PNG, JPEG, or WebP \u00b7 up to 8 MB \u00b7 4096 pixels per "
                                      "side\nAlso available from any photo\u2019s Make Video button."),
                       TextStyle::caption, imageGroup));
    m_preparing = new QWidget(imageGroup);
    auto *preparingRow = new QHBoxLayout(m_preparing);
    preparingRow->setContentsMargins(0, 0, 0, 0);
    auto *preparingBar = new QProgressBar(m_preparing);
    preparingBar->setRange(0, 0);
    preparingBar->setTextVisible(false);
    preparingBar->setMaximumWidth(48);
    preparingBar->setAccessibleName(QStringLiteral("Preparing starting image\u2026"));
    preparingRow->addWidget(preparingBar);
    preparingRow->addWidget(new QLabel(QStringLiteral("Preparing starting image\u2026"), m_preparing));
    preparingRow->addStretch();
    imageColumn->addWidget(m_preparing);
    imageColumn->addStretch();
    imageRow->addLayout(imageColumn, 1);
    column->addWidget(imageGroup);

    // Shot direction.
    m_direction = new QGroupBox(QStringLiteral("Shot direction"), content);
    auto *direction = new QVBoxLayout(m_direction);
    direction->setSpacing(12);
    direction->setContentsMargins(8, 8, 8, 8);
    m_name = new QLineEdit(m_direction);
    m_name->setPlaceholderText(QStringLiteral("Shot name"));
    m_name->setAccessibleName(QStringLiteral("Video shot name"));
    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString &text) { editDraft([&text](VideoShot &shot) { shot.name = text; }); });
    direction->addWidget(m_name);
    m_usesMotion = new QCheckBox(QStringLiteral("Add motion direction"), m_direction);
    connect(m_usesMotion, &QCheckBox::toggled, this,
            [this](bool on) { editDraft([on](VideoShot &shot) { shot.usesMotionPrompt = on; }); });
    direction->addWidget(m_usesMotion);
    m_prompt = new QPlainTextEdit(m_direction);
    m_prompt->setAccessibleName(QStringLiteral("Video motion prompt"));
    m_prompt->setTabChangesFocus(true);
    m_prompt->setMinimumHeight(80);
    m_prompt->setMaximumHeight(140);
    ScaledTextStyleFont::apply(*m_prompt, TextStyle::body);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_prompt->toPlainText();
        editDraft([&text](VideoShot &shot) { shot.prompt = text; });
    });
    direction->addWidget(m_prompt);
    m_counter = secondaryLabel(QString(), TextStyle::caption, m_direction);
    m_counter->setObjectName(QStringLiteral("video-prompt-counter"));
    direction->addWidget(m_counter);
    m_defaultDirection = new QWidget(m_direction);
    auto *defaultColumn = new QVBoxLayout(m_defaultDirection);
    defaultColumn->setContentsMargins(0, 0, 0, 0);
    defaultColumn->addWidget(secondaryLabel(QStringLiteral("Image-only mode sends this required default direction:"),
                                            TextStyle::caption, m_defaultDirection));
    auto *defaultText = new QLabel(VideoShot::defaultMotionPrompt(), m_defaultDirection);
    defaultText->setWordWrap(true);
    ScaledTextStyleFont::apply(*defaultText, TextStyle::callout);
    defaultColumn->addWidget(defaultText);
    direction->addWidget(m_defaultDirection);

    auto *durationRowWidget = new QWidget(m_direction);
    auto *durationRow = new FlowLayout(durationRowWidget, 24, 8);
    auto *durationPair = new QWidget(durationRowWidget);
    auto *durationPairLayout = new QHBoxLayout(durationPair);
    durationPairLayout->setContentsMargins(0, 0, 0, 0);
    m_durationLabel = new QLabel(durationPair);
    m_duration = new QDoubleSpinBox(durationPair);
    m_duration->setObjectName(QStringLiteral("video-duration"));
    m_duration->setRange(VideoShot::shortestDuration, VideoShot::longestDuration);
    m_duration->setSingleStep(VideoPresentation::durationStep);
    m_duration->setDecimals(1);
    // The bridge passes the stepper's number on without its unit, so the name carries it; the
    // title beside it ("Duration: 5.0 seconds") is for the eye: as the stepper's label it
    // would be read before the name and the number again.
    m_duration->setAccessibleName(QStringLiteral("Video duration in seconds"));
    setVideoValueText(*m_duration, VideoPresentation::durationAccessibleValue(5.0, QLocale()));
    hideFromScreenReaders(*m_durationLabel);
    connect(m_duration, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        const double seconds = VideoPresentation::steppedDuration(value, 0);
        editDraft([seconds](VideoShot &shot) { shot.duration = seconds; });
    });
    auto *resolutionPair = new QWidget(durationRowWidget);
    auto *resolutionPairLayout = new QHBoxLayout(resolutionPair);
    resolutionPairLayout->setContentsMargins(0, 0, 0, 0);
    auto *resolutionLabel = new QLabel(QStringLiteral("Resolution"), resolutionPair);
    m_resolution = new QComboBox(resolutionPair);
    m_resolution->setAccessibleName(QStringLiteral("Resolution"));
    m_resolution->setFixedWidth(190);
    for (VideoResolution each : {VideoResolution::low, VideoResolution::medium, VideoResolution::high})
        m_resolution->addItem(VideoPresentation::resolutionLabel(each), int(each));
    resolutionLabel->setBuddy(m_resolution);
    connect(m_resolution, &QComboBox::activated, this, [this](int index) {
        const auto resolution = VideoResolution(m_resolution->itemData(index).toInt());
        editDraft([resolution](VideoShot &shot) { shot.resolution = resolution; });
    });
    durationPairLayout->addWidget(m_durationLabel);
    durationPairLayout->addWidget(m_duration);
    resolutionPairLayout->addWidget(resolutionLabel);
    resolutionPairLayout->addWidget(m_resolution);
    durationRow->addWidget(durationPair);
    durationRow->addWidget(resolutionPair);
    direction->addWidget(durationRowWidget);
    m_cameraFixed = new QCheckBox(QStringLiteral("Keep camera fixed"), m_direction);
    connect(m_cameraFixed, &QCheckBox::toggled, this,
            [this](bool on) { editDraft([on](VideoShot &shot) { shot.cameraFixed = on; }); });
    direction->addWidget(m_cameraFixed);
    m_estimate = secondaryLabel(QString(), TextStyle::caption, m_direction);
    m_estimate->setObjectName(QStringLiteral("video-estimate"));
    direction->addWidget(m_estimate);
    auto *buttons = new QHBoxLayout;
    m_addShot =
        new QPushButton(symbolIcon(QStringLiteral("text.badge.plus")), QStringLiteral("Add to Shot Plan"), m_direction);
    m_addShot->setAutoDefault(false);
    connect(m_addShot, &QPushButton::clicked, this, [this] { m_model.addShot(); });
    m_makeVideo = new QPushButton(symbolIcon(QStringLiteral("video.badge.plus")), QStringLiteral("Make Video\u2026"),
                                  m_direction);
    m_makeVideo->setObjectName(QStringLiteral("video-generate-review"));
    m_makeVideo->setDefault(true);
    connect(m_makeVideo, &QPushButton::clicked, this, [this] {
        if (m_model.draft())
            requestConfirmation(VideoRenderConfirmation({*m_model.draft()}, false));
    });
    buttons->addWidget(m_addShot);
    buttons->addStretch();
    buttons->addWidget(m_makeVideo);
    direction->addLayout(buttons);
    column->addWidget(m_direction);

    // Notes: the status row, the error and where work is kept.
    auto *notes = new QVBoxLayout;
    notes->setSpacing(8);
    auto *statusRow = new QHBoxLayout;
    m_statusBusy = new QProgressBar(content);
    m_statusBusy->setRange(0, 0);
    m_statusBusy->setTextVisible(false);
    m_statusBusy->setMaximumWidth(32);
    m_statusBusy->setAccessibleName(QStringLiteral("Waiting for Runware"));
    m_status = new QLabel(content);
    m_status->setObjectName(QStringLiteral("video-status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    ScaledTextStyleFont::apply(*m_status, TextStyle::callout);
    m_stopWaiting = new QPushButton(symbolIcon(QStringLiteral("stop.fill")), QStringLiteral("Stop Waiting"), content);
    m_stopWaiting->setObjectName(QStringLiteral("video-stop-waiting"));
    m_stopWaiting->setAutoDefault(false);
    m_stopWaiting->setToolTip(QStringLiteral("Stop Waiting (Ctrl+.)"));
    connect(m_stopWaiting, &QPushButton::clicked, this, [this] {
        const bool hadFocus = m_stopWaiting->hasFocus();
        m_model.stopWaiting();
        // The button goes with the wait: the focus moves on to what sends next.
        if (hadFocus && !m_stopWaiting->isVisible()) {
            QWidget *next = m_makeVideo->isVisible() && m_makeVideo->isEnabled() ? static_cast<QWidget *>(m_makeVideo)
                                                                                 : m_chooseImage;
            next->setFocus(Qt::OtherFocusReason);
        }
    });
    auto *stopKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this);
    stopKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(stopKey, &QShortcut::activated, this, [this] {
        if (m_model.hasActiveTask())
            m_model.stopWaiting();
    });
    statusRow->addWidget(m_statusBusy);
    statusRow->addWidget(m_status, 1);
    statusRow->addWidget(m_stopWaiting);
    notes->addLayout(statusRow);
    m_error = new QLabel(content);
    m_error->setObjectName(QStringLiteral("video-error"));
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*m_error, TextStyle::callout);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    m_error->setPalette(red);
    notes->addWidget(m_error);
    m_storageNote = secondaryLabel(QString(), TextStyle::caption, content);
    notes->addWidget(m_storageNote);
    column->addLayout(notes);

    m_endedTracking = new QPushButton(QStringLiteral("Abandon Ended Session Tracking\u2026"), content);
    m_endedTracking->setAutoDefault(false);
    connect(m_endedTracking, &QPushButton::clicked, this, &VideoView::askToAbandonEndedSession);
    column->addWidget(m_endedTracking, 0, Qt::AlignLeft);

    m_tasksGroup = new QGroupBox(QStringLiteral("Existing Runware tasks"), content);
    auto *tasks = new QVBoxLayout(m_tasksGroup);
    tasks->setSpacing(12);
    tasks->setContentsMargins(8, 8, 8, 8);
    tasks->addWidget(secondaryLabel(QStringLiteral("Check Result retrieves an existing task. It never generates or "
                                                   "pays for another clip. Runware result links expire; export "
                                                   "completed clips you want to keep."),
                                    TextStyle::caption, m_tasksGroup));
    m_taskRows = new QVBoxLayout;
    m_taskRows->setSpacing(12);
    tasks->addLayout(m_taskRows);
    column->addWidget(m_tasksGroup);

    m_planGroup = new QGroupBox(content);
    auto *plan = new QVBoxLayout(m_planGroup);
    plan->setSpacing(12);
    plan->setContentsMargins(8, 8, 8, 8);
    plan->addWidget(secondaryLabel(QStringLiteral("Independent clips, rendered one at a time in this order. Stopping "
                                                  "keeps the remaining shots. This plan does not join clips into a "
                                                  "movie."),
                                   TextStyle::caption, m_planGroup));
    m_planRows = new QVBoxLayout;
    m_planRows->setSpacing(12);
    plan->addLayout(m_planRows);
    m_generatePlan = new QPushButton(symbolIcon(QStringLiteral("play.rectangle")),
                                     QStringLiteral("Generate Shot Plan\u2026"), m_planGroup);
    m_generatePlan->setObjectName(QStringLiteral("video-generate-plan"));
    m_generatePlan->setAutoDefault(false);
    connect(m_generatePlan, &QPushButton::clicked, this,
            [this] { requestConfirmation(VideoRenderConfirmation(m_model.library().shots, true)); });
    plan->addWidget(m_generatePlan, 0, Qt::AlignLeft);
    column->addWidget(m_planGroup);

    m_gallery = new VideoGalleryView(m_model, m_environment, content);
    column->addWidget(m_gallery);
    column->addStretch();

    connect(&m_model, &VideoViewModel::draftChanged, this, &VideoView::refreshForm);
    connect(&m_model, &VideoViewModel::isPreparingImageChanged, this, &VideoView::refreshForm);
    connect(&m_model, &VideoViewModel::statusChanged, this, &VideoView::refreshNotes);
    connect(&m_model, &VideoViewModel::errorChanged, this, &VideoView::refreshNotes);
    connect(&m_model, &VideoViewModel::isPrivateChanged, this, &VideoView::refreshNotes);
    connect(&m_model, &VideoViewModel::endedPrivateTaskIDsChanged, this, &VideoView::refreshNotes);
    connect(&m_model, &VideoViewModel::activeTaskIDChanged, this, &VideoView::refresh);
    connect(&m_model, &VideoViewModel::libraryChanged, this, &VideoView::refresh);
    refresh();
}

VideoView::~VideoView() = default;

void VideoView::setRunwareIsReady(bool ready)
{
    if (m_runwareIsReady == ready)
        return;
    m_runwareIsReady = ready;
    refresh();
}

void VideoView::setMasksImages(bool masks)
{
    m_masksImages = masks;
    m_thumbnail->setMasked(masks);
    m_gallery->setMasksImages(masks);
    rebuildPlan();
}

void VideoView::chooseStartingImage()
{
    const QPointer<VideoView> self(this);
    m_environment.chooseStartingImage(this, [self](std::optional<QString> path) {
        if (self && path && !path->isEmpty())
            self->loadStartingImage(*path);
    });
}

void VideoView::loadStartingImage(const QString &path)
{
    std::optional<QByteArray> bytes = VideoPresentation::readStartingImageFile(path);
    if (!bytes) {
        m_model.setError(VideoPresentation::unreadableImageMessage());
        return;
    }
    GeneratedImage image;
    image.data = std::move(*bytes);
    image.mimeType = QStringLiteral("image/png");
    m_model.prepareStartingImage(std::move(image));
}

void VideoView::requestConfirmation(VideoRenderConfirmation confirmation)
{
    if (m_confirmationBox)
        m_confirmationBox->close();
    m_confirmation = confirmation;
    QMessageBox *box = openConfirmationBox(this,
                                           {.icon = QMessageBox::Question,
                                            .title = VideoRenderConfirmation::title(),
                                            .message = confirmation.message(),
                                            .confirmLabel = confirmation.confirmLabel(),
                                            .confirmRole = QMessageBox::AcceptRole,
                                            .confirmIsDefault = true,
                                            .objectName = QStringLiteral("video-render-confirmation")},
                                           [this, confirmation] { confirmRender(confirmation); });
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (m_confirmationBox == box)
            m_confirmation.reset();
    });
    m_confirmationBox = box;
}

void VideoView::confirmRender(const VideoRenderConfirmation &confirmation)
{
    if (confirmation.isPlan) {
        QList<QUuid> ids;
        for (const VideoShot &shot : confirmation.shots)
            ids.append(shot.id);
        m_model.renderShots(ids);
    } else if (!confirmation.shots.isEmpty()) {
        m_model.renderDraft(confirmation.shots.first());
    }
    // Make Video is disabled while the task runs: Stop Waiting, which takes its place, gets the
    // keyboard back when the confirmation closes.
    if (m_stopWaiting->isVisible())
        m_stopWaiting->setFocus(Qt::OtherFocusReason);
}

void VideoView::announceOutcome()
{
    if (m_model.hasActiveTask())
        return;
    const std::optional<QString> error = m_model.error();
    AccessibilityAnnouncement::post(*this, error ? *error + u' ' + m_model.status() : m_model.status());
}

void VideoView::editDraft(const std::function<void(VideoShot &)> &change)
{
    if (!m_model.draft())
        return;
    VideoShot draft = *m_model.draft();
    change(draft);
    m_model.setDraft(draft);
}

void VideoView::refresh()
{
    m_runwareNote->setVisible(!m_runwareIsReady);
    refreshForm();
    refreshNotes();
    rebuildTasks();
    rebuildPlan();
}

void VideoView::refreshForm()
{
    const std::optional<VideoShot> &draft = m_model.draft();
    const VideoShot shown = draft.value_or(VideoPresentation::formDefaults());
    m_thumbnailPlaceholder->setVisible(!draft);
    m_thumbnail->setVisible(draft.has_value());
    if (draft && m_thumbnail->identity() != startingImageIdentity(draft->image))
        m_thumbnail->setImage(QImage::fromData(draft->image), startingImageIdentity(draft->image));
    m_chooseImage->setText(VideoPresentation::chooseImageTitle(draft.has_value()));
    // The button that opened the file dialog keeps the keyboard while its image is read.
    workingControl::setWorking(*m_chooseImage, m_model.isPreparingImage());
    m_preparing->setVisible(m_model.isPreparingImage());

    m_direction->setVisible(draft.has_value());
    if (m_name->text() != shown.name)
        m_name->setText(shown.name);
    {
        QSignalBlocker block(m_usesMotion);
        m_usesMotion->setChecked(shown.usesMotionPrompt);
    }
    if (m_prompt->toPlainText() != shown.prompt) {
        QSignalBlocker block(m_prompt);
        m_prompt->setPlainText(shown.prompt);
    }
    m_prompt->setVisible(shown.usesMotionPrompt);
    m_counter->setVisible(shown.usesMotionPrompt);
    m_counter->setText(VideoPresentation::promptCounter(shown.prompt));
    m_defaultDirection->setVisible(!shown.usesMotionPrompt);
    {
        QSignalBlocker block(m_duration);
        m_duration->setValue(shown.duration);
    }
    const QLocale locale;
    m_durationLabel->setText(VideoPresentation::durationTitle(shown.duration, locale));
    setVideoValueText(*m_duration, VideoPresentation::durationAccessibleValue(shown.duration, locale));
    m_resolution->setCurrentIndex(m_resolution->findData(int(shown.resolution)));
    {
        QSignalBlocker block(m_cameraFixed);
        m_cameraFixed->setChecked(shown.cameraFixed);
    }
    m_estimate->setText(VideoPresentation::estimateLine(shown));
    m_addShot->setEnabled(VideoPresentation::canAddShot(draft));
    m_makeVideo->setEnabled(VideoPresentation::canMakeVideo(draft, m_runwareIsReady, m_model.hasActiveTask()));
}

void VideoView::refreshNotes()
{
    const bool active = m_model.hasActiveTask();
    m_statusBusy->setVisible(active);
    // The wait's end hands the keyboard on before its button goes.
    if (!active && m_stopWaiting->hasFocus()) {
        QWidget *next =
            m_makeVideo->isVisible() && m_makeVideo->isEnabled() ? static_cast<QWidget *>(m_makeVideo) : m_chooseImage;
        next->setFocus(Qt::OtherFocusReason);
    }
    m_stopWaiting->setVisible(active);
    // A task's end is said as an image's is: the clip ready, or the failure and that the task is
    // kept, once the model has set both.
    if (m_wasActive && !active)
        QMetaObject::invokeMethod(this, &VideoView::announceOutcome, Qt::QueuedConnection);
    m_wasActive = active;
    m_status->setText(m_model.status());
    m_error->setText(m_model.error().value_or(QString()));
    m_error->setVisible(m_model.error().has_value());
    m_storageNote->setText(VideoPresentation::storageNote(m_model.isPrivate()));
    m_endedTracking->setVisible(!m_model.endedPrivateTaskIDs().isEmpty());
}

namespace {

// The accessible name of the focused control when it stands in `container`, so a rebuilt
// row can take the focus back.
QString focusedName(const QWidget *container)
{
    QWidget *focus = QApplication::focusWidget();
    return focus && container->isAncestorOf(focus) ? focus->accessibleName() : QString();
}

// Gives the focus to the control of that name, or else the first enabled button of the
// container, so pressing a row's button never leaves the keyboard nowhere.
void restoreFocus(QWidget *container, const QString &name)
{
    if (name.isEmpty())
        return;
    QAbstractButton *fallback = nullptr;
    for (QAbstractButton *button : container->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(container) || !button->isEnabled())
            continue;
        if (button->accessibleName() == name || button->text() == name) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (!fallback)
            fallback = button;
    }
    if (fallback)
        fallback->setFocus(Qt::OtherFocusReason);
}

void clearRows(QVBoxLayout *rows)
{
    while (QLayoutItem *item = rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

void VideoView::rebuildTasks()
{
    const QString focused = focusedName(m_tasksGroup);
    const auto refocus = qScopeGuard([this, focused] { restoreFocus(m_tasksGroup, focused); });
    clearRows(m_taskRows);
    const QList<PendingVideo> &pending = m_model.library().pending;
    m_tasksGroup->setVisible(!pending.isEmpty());
    const bool active = m_model.hasActiveTask();
    for (const PendingVideo &task : pending) {
        auto *row = new QWidget(m_tasksGroup);
        row->setObjectName(QStringLiteral("video-task-") + VideoPresentation::taskIDText(task.id));
        auto *summaryBlock = new QWidget(row);
        auto *summary = new QVBoxLayout(summaryBlock);
        summary->setContentsMargins(0, 0, 0, 0);
        auto *buttons = new QWidget(row);
        auto *buttonRow = new QHBoxLayout(buttons);
        buttonRow->setContentsMargins(0, 0, 0, 0);
        new FittingRowLayout(summaryBlock, buttons, 12, 6, row);
        auto *name = new QLabel(task.shot.name, summaryBlock);
        name->setTextFormat(Qt::PlainText);
        auto *id = new QLabel(VideoPresentation::taskIDText(task.id), summaryBlock);
        id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        id->setFocusPolicy(Qt::TabFocus);
        id->setAccessibleName(QStringLiteral("Task ID ") + VideoPresentation::taskIDText(task.id));
        ScaledTextStyleFont::apply(*id, TextStyle::caption, std::nullopt, FontDesign::monospaced);
        summary->addWidget(name);
        summary->addWidget(id);
        auto *load = new QPushButton(QStringLiteral("Load Shot"), buttons);
        load->setAccessibleName(QStringLiteral("Load Shot ") + task.shot.name);
        load->setToolTip(QStringLiteral("Loads this task\u2019s recipe without submitting another request"));
        load->setAutoDefault(false);
        const VideoShot shot = task.shot;
        connect(load, &QPushButton::clicked, this, [this, shot] { m_model.setDraft(shot); });
        auto *check = new QPushButton(QStringLiteral("Check Result"), buttons);
        check->setObjectName(QStringLiteral("video-check-result"));
        check->setAccessibleName(QStringLiteral("Check Result ") + task.shot.name);
        check->setAutoDefault(false);
        check->setEnabled(VideoPresentation::canCheckResult(m_runwareIsReady, active));
        const QUuid taskID = task.id;
        connect(check, &QPushButton::clicked, this, [this, taskID] { m_model.checkResult(taskID); });
        auto *abandon = new QPushButton(QStringLiteral("Abandon Tracking\u2026"), buttons);
        abandon->setObjectName(QStringLiteral("video-abandon-tracking"));
        abandon->setAccessibleName(QStringLiteral("Abandon Tracking ") + task.shot.name);
        abandon->setAutoDefault(false);
        abandon->setEnabled(VideoPresentation::canAbandon(task.id, m_model.activeTaskID()));
        connect(abandon, &QPushButton::clicked, this, [this, taskID] { askToAbandon(taskID); });
        buttonRow->addWidget(load);
        buttonRow->addWidget(check);
        buttonRow->addWidget(abandon);
        m_taskRows->addWidget(row);
        row->show();
    }
}

void VideoView::rebuildPlan()
{
    const QString focused = focusedName(m_planGroup);
    const auto refocus = qScopeGuard([this, focused] { restoreFocus(m_planGroup, focused); });
    clearRows(m_planRows);
    const QList<VideoShot> &shots = m_model.library().shots;
    m_planGroup->setVisible(!shots.isEmpty());
    m_planGroup->setTitle(VideoPresentation::shotPlanTitle(shots.size()));
    const bool active = m_model.hasActiveTask();
    const QLocale locale;
    for (qsizetype position = 0; position < shots.size(); ++position) {
        const VideoShot &shot = shots.at(position);
        auto *row = new QWidget(m_planGroup);
        row->setObjectName(QStringLiteral("video-shot-%1").arg(position));
        // The shot and its buttons share a line while they fit, as at a large text size they may not.
        auto *lead = new QWidget(row);
        auto *layout = new QHBoxLayout(lead);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto *buttons = new QWidget(row);
        auto *buttonRow = new QHBoxLayout(buttons);
        buttonRow->setContentsMargins(0, 0, 0, 0);
        new FittingRowLayout(lead, buttons, 12, 6, row);
        auto *image = new PrivateMaskedImage(*m_environment.reveals, lead);
        image->setFixedSize(64, 48);
        image->setImage(QImage::fromData(shot.image), startingImageIdentity(shot.image));
        image->setImageDescription(QStringLiteral("Starting image for ") + shot.name);
        image->setMasked(m_masksImages);
        layout->addWidget(image);
        auto *summary = new QVBoxLayout;
        auto *first = new QLabel(VideoPresentation::shotFirstLine(position, shot.name), lead);
        first->setWordWrap(true);
        first->setTextFormat(Qt::PlainText);
        auto *second = new LineCappedLabel(VideoPresentation::shotSecondLine(shot, locale), 2, lead);
        second->setObjectName(QStringLiteral("video-shot-summary"));
        ScaledTextStyleFont::apply(*second, TextStyle::caption);
        setSecondaryTextColor(second);
        summary->addWidget(first);
        summary->addWidget(second);
        layout->addLayout(summary, 1);
        auto *load = new QPushButton(QStringLiteral("Load Shot"), buttons);
        load->setAccessibleName(QStringLiteral("Load Shot ") + shot.name);
        load->setToolTip(QStringLiteral("Loads a copy into the composer"));
        load->setAutoDefault(false);
        connect(load, &QPushButton::clicked, this, [this, shot] { m_model.setDraft(shot); });
        auto *up = iconButton(QStringLiteral("arrow.up"), QStringLiteral("Move ") + shot.name + QStringLiteral(" up"),
                              buttons, QStringLiteral("\u2191"));
        up->setObjectName(QStringLiteral("video-move-up"));
        up->setToolTip(QStringLiteral("Move Up"));
        up->setEnabled(VideoPresentation::canMoveUp(position, active));
        const QUuid id = shot.id;
        connect(up, &QToolButton::clicked, this, [this, id] { m_model.moveShots(id, -1); });
        auto *down =
            iconButton(QStringLiteral("arrow.down"), QStringLiteral("Move ") + shot.name + QStringLiteral(" down"), row,
                       QStringLiteral("\u2193"));
        down->setObjectName(QStringLiteral("video-move-down"));
        down->setToolTip(QStringLiteral("Move Down"));
        down->setEnabled(VideoPresentation::canMoveDown(position, shots.size(), active));
        connect(down, &QToolButton::clicked, this, [this, id] { m_model.moveShots(id, 1); });
        auto *remove = iconButton(QStringLiteral("xmark"), QStringLiteral("Remove ") + shot.name, buttons,
                                  QStringLiteral("\u00d7"));
        remove->setObjectName(QStringLiteral("video-remove-shot"));
        remove->setToolTip(QStringLiteral("Removes this unsubmitted shot from the plan"));
        connect(remove, &QToolButton::clicked, this, [this, id] { m_model.removeShot(id); });
        buttonRow->addWidget(load);
        buttonRow->addWidget(up);
        buttonRow->addWidget(down);
        buttonRow->addWidget(remove);
        m_planRows->addWidget(row);
        row->show();
    }
    m_generatePlan->setEnabled(VideoPresentation::canGeneratePlan(m_runwareIsReady, active));
}

void VideoView::askToAbandon(const QUuid &task)
{
    if (m_abandonBox)
        m_abandonBox->close();
    m_abandonBox = openConfirmationBox(
        this,
        {.title = QStringLiteral("Abandon Tracking?"),
         .message = QStringLiteral("Keeps the recovery record and releases its cloud slot. Runware may still finish "
                                   "and charge. Check Result explicitly resumes tracking."),
         .confirmLabel = QStringLiteral("Abandon"),
         .cancelLabel = QStringLiteral("Keep"),
         .objectName = QStringLiteral("video-abandon-confirmation")},
        [this, task] { m_model.forgetTask(task); });
}

void VideoView::askToAbandonEndedSession()
{
    if (m_abandonBox)
        m_abandonBox->close();
    m_abandonBox = openConfirmationBox(
        this,
        {.title = QStringLiteral("Abandon Tracking?"),
         .message = QStringLiteral("The provider may still finish and charge for these tasks. This releases their "
                                   "cloud slots without cancelling remote work."),
         .confirmLabel = QStringLiteral("Abandon"),
         .cancelLabel = QStringLiteral("Keep"),
         .objectName = QStringLiteral("video-abandon-ended-confirmation")},
        [this] {
            const QSet<QUuid> ids = m_model.endedPrivateTaskIDs();
            m_model.setEndedPrivateTaskIDs({});
            // The release holds the model, not the pane: it runs to its end when the pane goes.
            startDetached([model = QPointer<VideoViewModel>(&m_model), ids]() -> QCoro::Task<> {
                if (model)
                    co_await model->releaseCloudSlots(ids);
            });
        });
}

} // namespace tessary
