#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "GeneratedImage.h"
#include "ImageLightboxPresentation.h"
#include "ImageModelOptions.h"
#include "ImageWorkspaceRecords.h"
#include "KelvoImageWire.h"
#include "LocalImageCacheState.h"
#include "ModelDescriptor.h"
#include "ModelID.h"
#include "PrivateImageIdentity.h"
#include "StackViewModel.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <variant>

namespace tessary {

// The small values the studio's views hand each other, and every text and visibility rule of
// the studio as a pure function of what the workspace and the local stack report. The widgets
// only place what these return.

// The local stack's model-download state as the studio sees it (the failure is the stack's).
struct LocalImageDownloadStatus {
    // Without provider prefix.
    std::optional<QString> activeModelID;
    QString message;
    bool isWorking = false;
    std::optional<LocalImageDownloadFailure> failure;

    friend bool operator==(const LocalImageDownloadStatus &, const LocalImageDownloadStatus &) = default;
};

// What the studio shows for the set-up of the selected local model.
struct LocalImageSetupPresentation {
    struct Download {
        QString modelID;
        QString displayName;
        bool resumes = false;
        friend bool operator==(const Download &, const Download &) = default;
    };
    struct StartBridge {
        friend bool operator==(const StartBridge &, const StartBridge &) = default;
    };
    struct RestartBridge {
        friend bool operator==(const RestartBridge &, const RestartBridge &) = default;
    };
    struct InstallRuntime {
        friend bool operator==(const InstallRuntime &, const InstallRuntime &) = default;
    };
    using Action = std::variant<Download, StartBridge, RestartBridge, InstallRuntime>;

    static QString title(const Action &action);
    static QString symbol(const Action &action);

    std::optional<QString> explanation;
    std::optional<Action> action;
    bool isActionEnabled = false;
    std::optional<QString> progress;
    std::optional<QString> waitingNote;
    std::optional<QString> failure;

    friend bool operator==(const LocalImageSetupPresentation &, const LocalImageSetupPresentation &) = default;
};

namespace ImageStudio {

// Model section.

// A model's short id for download texts: after the first ":", without a leading "hf:".
QString shortModelID(const ModelID &model);
// Whether the model runs on this computer (the local bridge, the owned runtime, the system's).
bool isCloudModel(const std::optional<ModelDescriptor> &selected);

std::optional<QString> imageCountNote(std::int64_t imageCount, const std::optional<ImageModelOptions> &options,
                                      bool isCloud, const QString &seed);

struct DownloadNote {
    enum class Kind { information, warning };
    QString text;
    Kind kind = Kind::information;
    bool isWorking = false;

    friend bool operator==(const DownloadNote &, const DownloadNote &) = default;
};
std::optional<DownloadNote> downloadNote(const std::optional<BrowserDownload> &browserDownload,
                                         const std::optional<ModelID> &unresolvedDownloadedModelID,
                                         const LocalImageDownloadStatus &status, bool keepsDefault);

// The guidance shows for a local model that supports it, else for a cloud model that does.
bool showsGuidance(const ImageModel *localModel, const std::optional<ImageModelOptions> &options);
std::optional<QString> modelNote(const ImageModel *localModel, const std::optional<ImageModelOptions> &options);
bool showsQwenNote(bool guidanceShown, bool negativeShown, const QString &selectedModelID);
QString qwenNote();

// Settings.

QStringList sizeOptions(const std::optional<ImageModelOptions> &options, const QStringList &workspaceSizes,
                        const QString &currentSize);
QString sizeLabel(const QString &size, const QString &selectedModelID);
// "Auto", "Low", "Medium" or "High".
QString qualityName(const std::optional<QString> &quality);
QString guidanceText(double guidance, const QLocale &locale);
QString mergedNegativePrompt(const QString &current, const QString &preset);
struct NegativePromptPreset {
    QString title;
    QString text;
};
QList<NegativePromptPreset> negativePromptPresets();

// Queue and Generate.

// The waiting batches the queue holds.
constexpr qsizetype queueCapacity = 32;

struct GenerateInputs {
    bool isGenerating = false;
    bool isQueuePaused = false;
    bool queueReadable = true;
    bool canGenerate = false;
    bool canAddToQueue = false;
    bool selectedLocalModelUnavailable = false;
    qsizetype waitingCount = 0;
};

enum class GenerateArea { running, paused, setUp, idle };
GenerateArea generateArea(const GenerateInputs &inputs, const std::optional<LocalImageSetupPresentation> &setup);
bool isGenerateDisabled(const GenerateInputs &inputs);
// True without a model, or for a local bridge model while the bridge is down or unlisted.
bool selectedLocalModelUnavailable(const std::optional<ModelDescriptor> &selectedProviderModel,
                                   const std::optional<ModelID> &selectedProviderModelID, bool kelvoIsAvailable);
bool hasImageModels(qsizetype providerModels, qsizetype bridgeModels);

QString addToQueueTitle(qsizetype waiting);
QString addToQueueHelp(qsizetype waiting);
QString resumeQueueTitle(qsizetype waiting);
QString queuedBatchDetail(const QueuedImageGeneration &row);

// Progress.

QString generationStageText(const std::optional<ImageGenerationStage> &stage,
                            const std::optional<ImageProgress> &progress, const std::optional<ImageQueueHold> &hold,
                            bool isRetryScheduled, bool isGenerating);
QString holdReasonTitle(ImageQueueHold::Reason reason);
// 0 Start, 1 Load, 2 Generate, 3 Save.
int stageStripStep(const std::optional<ImageGenerationStage> &stage);
QStringList stageStripTitles();

QString stageLine(const QString &stageText, const std::optional<ImageBatchProgress> &batch, bool isGenerating);
bool showsStepCount(const std::optional<ImageProgress> &progress, const std::optional<ImageGenerationStage> &stage);
// step / total within 0...1; 0 when total is below 1.
double progressFraction(const ImageProgress &progress);
QString progressAccessibilityValue(const QString &stageLine, const std::optional<ImageProgress> &progress,
                                   bool showsSteps);
QString elapsedText(const std::optional<ImageProgress> &progress, const std::optional<ImageGenerationStage> &stage,
                    const std::optional<QDateTime> &startedAt, const std::optional<SubmittedImageSettings> &settings,
                    const QDateTime &now);
// m:ss, seconds rounded to the nearest, ties to even.
QString minutesAndSeconds(double seconds);

struct RendererContact {
    QString text;
    QString symbol;
    friend bool operator==(const RendererContact &, const RendererContact &) = default;
};
RendererContact rendererContact(const std::optional<QDateTime> &lastContact,
                                const std::optional<ImageProgress> &progress, const QDateTime &now);
QString queueRetryCountdown(const ImageQueueHold &hold, qsizetype retryDelayCount, const QDateTime &now);

// Readiness and local set-up.

struct Readiness {
    QString symbol;
    QString text;
    friend bool operator==(const Readiness &, const Readiness &) = default;
};
struct ReadinessInputs {
    std::optional<QString> unavailableMessage;
    std::optional<ModelDescriptor> selectedProviderModel;
    std::optional<ModelID> selectedProviderModelID;
    std::optional<LocalImageCacheState> cacheState;
    std::optional<LocalImageModelSetup> setup;
    bool kelvoIsAvailable = false;
};
Readiness readiness(const ReadinessInputs &inputs);
std::optional<QString> localImagesStatusTitle(bool kelvoIsAvailable, const std::optional<LocalImageModelSetup> &setup);
QString localCacheStatusText(const std::optional<LocalImageModelSetup> &setup,
                             const std::optional<LocalImageCacheState> &cacheState);
std::optional<LocalImageSetupPresentation>
localSetupPresentation(const std::optional<LocalImageModelSetup> &setup, const LocalImageDownloadStatus &status,
                       const std::optional<LocalImageSetupPresentation::Action> &requested,
                       const std::optional<QString> &awaitingRefresh, bool isGenerating);

// Live preview.

struct PreviewSource {
    std::optional<QByteArray> outputImageData;
    std::optional<QByteArray> previewImageData;
    std::optional<QUrl> outputURL;
    std::optional<QUrl> previewURL;
    std::optional<ImageProgress> progress;
};
// The bytes shown: the output's, else the preview's.
std::optional<QByteArray> shownData(const PreviewSource &source);
// The location shown when there are no bytes: the output's, else the preview's (no step item).
std::optional<QUrl> shownLocation(const PreviewSource &source);
// The location to load when nothing decodes: the output URL, else the preview URL with the
// step appended after its own query items.
std::optional<QUrl> livePreviewURL(const PreviewSource &source);
// Only http(s) URLs on the bridge's own origin are loaded.
bool isLoadablePreviewURL(const QUrl &url, const QUrl &bridgeBaseURL);
PrivateImageIdentity livePreviewIdentity(const PreviewSource &source, const QList<GeneratedImage> &images,
                                         const QUuid &revealToken);
std::optional<LightboxPresentation> previewLightbox(const PreviewSource &source, const QList<GeneratedImage> &images,
                                                    const QUuid &revealToken);

} // namespace ImageStudio

} // namespace tessary
