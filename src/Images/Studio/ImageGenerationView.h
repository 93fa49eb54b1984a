#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "GeneratedImageExportActions.h"
#include "ImageGalleryLightbox.h"
#include "ImageStudioPresentation.h"
#include "GeneratedImageGallery.h"
#include "ProviderID.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;

class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace tessary {

class ImageGenerationViewModel;
class LivePreviewDecoder;
class ModelBrowserSearchSource;
class PrivateImageReveals;
class PrivateMaskedImage;
class PromptLibraryStore;
class ProviderModelPicker;
class SymbolLabel;
class UserDefaults;
enum class ImageWorkspaceField;

// The Images workspace: the results and the progress of the running batch on the left, the
// prompt, the model, the settings, the waiting batches and Generate on the right. It owns no
// image state: every value comes from the workspace's view model and every action goes to it;
// it keeps only what is presentation (focus, the open alert and lightbox, the set-up action
// the user pressed, the token of the preview forming). Every text and visibility rule comes
// from ImageStudioPresentation.
class ImageGenerationView final : public QWidget {
    Q_OBJECT

public:
    struct Environment {
        // None: no prompt-library or preset button.
        PromptLibraryStore *promptLibrary = nullptr;
        // The model picker's catalogue search; none: no search.
        std::shared_ptr<ModelBrowserSearchSource> modelSearch;
        // The window's reveals; none: the view keeps its own.
        PrivateImageReveals *reveals = nullptr;
        std::function<void(const QString &modelID, const QString &displayName)> downloadLocalImageModel;
        std::function<void()> startLocalBridge;
        std::function<void()> restartLocalBridge;
        std::function<void()> installLocalImageRuntime;
        std::function<void()> openGenerationSettings;
        std::function<void()> openGallery;
        // Fills the form from an image's recipe; true when it did. None: no Reuse Settings.
        std::function<bool(const QUuid &imageID)> reuseRecipe;
        // Opens a video draft that starts from an image; none: no Make Video… in the lightbox.
        std::function<void(const GeneratedImage &)> makeVideoDraft;
        // The lightbox's Save… and Copy; tests replace the panels and the clipboard.
        ImageExportEnvironment exportEnvironment;
        // Lays the preview column and the controls pane side by side; none: a plain row with
        // the controls at 300 pixels.
        std::function<QWidget *(QWidget *preview, QWidget *controls, QWidget *parent)> makeSplit;
        // The clock of the one-second refreshes.
        std::function<QDateTime()> now;
        // Keeps the results grid's thumbnail size ("generationThumbnailPoints"); none: not kept.
        UserDefaults *defaults = nullptr;
        // Tiles' side in points while none is kept.
        int thumbnailPoints = 190;
        // Grants a provider image-sharing consent and lets the workspace use it; none: no offer.
        std::function<QCoro::Task<>(ProviderID)> allowVisionProvider;
        // Asks for one picture to add or to recreate; none: the system's file dialog.
        std::function<QStringList(QWidget *parent, const QString &title)> chooseImageFile;
    };

    ImageGenerationView(ImageGenerationViewModel &model, Environment environment, QWidget *parent = nullptr);
    ~ImageGenerationView() override;

    static QString navigationTitle() { return QStringLiteral("Images"); }

    // What a screen reader hears of a setting: its label, its value and what it does.
    struct SettingAccessibility {
        QString label;
        QString value;
        QString hint;
        bool operator==(const SettingAccessibility &) const = default;
    };
    // "Generation steps", "<n> steps" (plural whatever the count).
    static SettingAccessibility stepsAccessibility(std::int64_t steps);
    // "Image count", "<n> of <maximum> images".
    static SettingAccessibility imageCountAccessibility(std::int64_t count, std::int64_t maximum);
    // "Guidance", the value with one decimal in `locale`.
    static SettingAccessibility guidanceAccessibility(double guidance, const QLocale &locale = QLocale());
    // A model of the Analysis picker: "<name> · <provider>", and " · on this computer" on this one.
    static QString visionModelLabel(const ModelDescriptor &model);

    // What the main window reports of the local stack and private mode.
    void setKelvoIsAvailable(bool available);
    void setLocalImageDownload(const LocalImageDownloadStatus &status);
    void setMasksImages(bool masks);

    ImageGenerationViewModel &model() const { return m_model; }
    // Where the image preset button goes, beside the prompt-library button.
    QHBoxLayout *presetButtonSlot() const { return m_presetSlot; }

    // Presentation state, for the main window and tests.
    std::optional<LocalImageSetupPresentation> localSetupPresentation() const;
    ImageStudio::GenerateArea generateArea() const;
    bool isGenerateDisabled() const;
    const std::optional<LocalImageSetupPresentation::Action> &requestedSetupAction() const { return m_requestedSetup; }
    const QUuid &livePreviewRevealToken() const { return m_revealToken; }
    const std::optional<LightboxPresentation> &selectedLightbox() const { return m_selectedLightbox; }
    // The ids the open lightbox pages through.
    QList<QUuid> lightboxOrder() const;
    ImageGalleryLightbox *lightbox() const { return m_lightboxDialog; }
    QMessageBox *clearConfirmation() const { return m_clearConfirmation; }
    // Which content the results area shows, by object name.
    QString resultsContent() const;
    ImageStudio::PreviewSource previewSource() const;
    // The image the preview shows now: the newest decode.
    const QImage &livePreviewImage() const { return m_previewImage; }
    LivePreviewDecoder &previewDecoder() const { return *m_decoder; }

    // The actions of the screen.
    void performSetupAction(const LocalImageSetupPresentation::Action &action);
    void openGridImage(const GeneratedImageGalleryItem &item);
    void reuseGridImage(const QUuid &imageID);
    void openLivePreview();
    void requestClearingImages();
    // Recomputes everything now rather than on the next turn of the event loop.
    void refreshNow();
    // The one-second tick of the clocks shown.
    void tick();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildPreviewColumn();
    QWidget *buildControls();
    QWidget *buildPromptSection();
    QWidget *buildModelSection();
    QWidget *buildGenerateArea();
    QWidget *buildProgressSection();
    QWidget *buildWaitingStatus();
    QWidget *buildHoldNotice();
    QWidget *buildStoppedNotice();

    void fieldChanged(ImageWorkspaceField field);
    void scheduleRefresh();
    void refresh();
    void refreshHeader();
    void refreshResults();
    void refreshPreview();
    void refreshProgress();
    void refreshClocks();
    void refreshPrompt();
    void refreshModelSection();
    void refreshSettings();
    void refreshWaiting();
    void refreshGenerateArea();
    void showAccessibilityFeedback();
    void previewDecoded(const QImage &image);
    QCoro::Task<> loadPreviewURL(QUrl url, std::uint64_t attempt);
    void showPreviewImage();
    void primaryShortcut();
    void presentLightbox(const LightboxPresentation &presentation);

    bool hasLivePreview() const;
    ImageStudio::GenerateInputs generateInputs() const;
    bool selectedLocalModelUnavailable() const;
    std::optional<ImageModelOptions> selectedOptions() const;
    const ImageModel *selectedLocalModel() const;
    QDateTime now() const;
    // The page of the results area that shows `content`.
    QWidget *pageOf(QWidget *content) const;

    ImageGenerationViewModel &m_model;
    Environment m_env;
    PrivateImageReveals *m_reveals;
    bool m_kelvoIsAvailable = false;
    LocalImageDownloadStatus m_download;
    bool m_masksImages = false;
    std::optional<LocalImageSetupPresentation::Action> m_requestedSetup;
    QUuid m_revealToken = QUuid::createUuid();
    std::optional<LightboxPresentation> m_selectedLightbox;
    QPointer<ImageGalleryLightbox> m_lightboxDialog;
    QPointer<QMessageBox> m_clearConfirmation;
    bool m_refreshScheduled = false;
    bool m_focusedOnFirstShow = false;
    std::optional<std::int64_t> m_batchCurrent;
    QTimer *m_clock;
    QHash<QWidget *, QWidget *> m_pageOf;

    // Live preview.
    LivePreviewDecoder *m_decoder;
    std::optional<QByteArray> m_requestedBytes;
    std::optional<QUrl> m_requestedURL;
    std::uint64_t m_urlAttempt = 0;
    enum class PreviewState { none, loading, shown, unavailable };
    PreviewState m_previewState = PreviewState::none;
    QImage m_previewImage;

    // Preview column.
    QPushButton *m_clearImages = nullptr;
    QStackedWidget *m_results = nullptr;
    QWidget *m_holdNotice = nullptr;
    QLabel *m_holdTitle = nullptr;
    QLabel *m_holdCountdown = nullptr;
    QLabel *m_holdMessage = nullptr;
    QWidget *m_previewPage = nullptr;
    QWidget *m_waitingStatus = nullptr;
    QLabel *m_waitingLine = nullptr;
    QWidget *m_stageStrip = nullptr;
    QLabel *m_phaseLabel = nullptr;
    QProgressBar *m_waitingBar = nullptr;
    QLabel *m_waitingSteps = nullptr;
    QLabel *m_waitingElapsed = nullptr;
    SymbolLabel *m_contactIcon = nullptr;
    QLabel *m_contactText = nullptr;
    QLabel *m_waitingNote = nullptr;
    QWidget *m_stoppedNotice = nullptr;
    QLabel *m_stoppedMessage = nullptr;
    QPushButton *m_tryAgain = nullptr;
    QPushButton *m_stoppedResume = nullptr;
    QWidget *m_galleryPage = nullptr;
    QWidget *m_smallPreview = nullptr;
    GeneratedImageGallery *m_grid = nullptr;
    QWidget *m_openSettingsPage = nullptr;
    QWidget *m_emptyPage = nullptr;
    PrivateMaskedImage *m_previewImageView = nullptr;
    PrivateMaskedImage *m_smallPreviewImageView = nullptr;
    QLabel *m_previewStatus = nullptr;
    QLabel *m_smallPreviewStatus = nullptr;
    QWidget *m_progressSection = nullptr;
    SymbolLabel *m_progressIcon = nullptr;
    QLabel *m_progressLine = nullptr;
    QPushButton *m_progressCancel = nullptr;
    QLabel *m_progressSteps = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressElapsed = nullptr;

    // Controls.
    QPlainTextEdit *m_prompt = nullptr;
    QHBoxLayout *m_presetSlot = nullptr;
    QLabel *m_errorBanner = nullptr;
    ProviderModelPicker *m_picker = nullptr;
    QComboBox *m_localPicker = nullptr;
    QWidget *m_downloadNote = nullptr;
    QLabel *m_downloadNoteText = nullptr;
    QProgressBar *m_downloadNoteBusy = nullptr;
    QPushButton *m_dismissDownload = nullptr;
    SymbolLabel *m_readinessIcon = nullptr;
    QLabel *m_readinessText = nullptr;
    QWidget *m_readinessRow = nullptr;
    QWidget *m_setupRows = nullptr;
    QLabel *m_setupExplanation = nullptr;
    QWidget *m_setupProgressRow = nullptr;
    QLabel *m_setupProgressText = nullptr;
    QPushButton *m_downloadButton = nullptr;
    QLabel *m_setupWaiting = nullptr;
    QLabel *m_setupFailure = nullptr;
    QLabel *m_modelNote = nullptr;
    QWidget *m_sizeGroup = nullptr;
    QComboBox *m_size = nullptr;
    QWidget *m_qualityGroup = nullptr;
    QComboBox *m_quality = nullptr;
    QWidget *m_stepsGroup = nullptr;
    QSpinBox *m_steps = nullptr;
    QSpinBox *m_imageCount = nullptr;
    QLabel *m_imageCountNote = nullptr;
    QWidget *m_guidanceGroup = nullptr;
    QLabel *m_guidanceValue = nullptr;
    QSlider *m_guidance = nullptr;
    QWidget *m_negativeGroup = nullptr;
    QPlainTextEdit *m_negative = nullptr;
    QToolButton *m_negativePresets = nullptr;
    QLabel *m_qwenNote = nullptr;
    QLineEdit *m_seed = nullptr;
    QLabel *m_seedInvalid = nullptr;
    QWidget *m_waitingList = nullptr;
    QScrollArea *m_waitingArea = nullptr;
    QBoxLayout *m_waitingRows = nullptr;
    QList<QueuedImageGeneration> m_shownRows;
    QLabel *m_queueMessage = nullptr;
    QWidget *m_generateArea = nullptr;
    QPushButton *m_addToQueue = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_resume = nullptr;
    QPushButton *m_addToQueuePaused = nullptr;
    QWidget *m_setupActionProgress = nullptr;
    QLabel *m_setupActionProgressText = nullptr;
    QPushButton *m_setupAction = nullptr;
    QPushButton *m_generate = nullptr;
};

} // namespace tessary
