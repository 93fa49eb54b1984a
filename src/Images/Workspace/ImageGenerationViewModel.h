#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "ChatImageAttachment.h"
#include "GeneratedImage.h"
#include "GeneratedImageRecipe.h"
#include "ImageGenerationCancellation.h"
#include "ImageGalleryStoring.h"
#include "ImageRejectionRewrite.h"
#include "ImageReference.h"
#include "ImageWorkspaceRecords.h"
#include "KelvoImageBackend.h"
#include "KelvoImageStopPending.h"
#include "KelvoImageWire.h"
#include "LocalDataStoreHold.h"
#include "LocalImageCacheState.h"
#include "MediaImageJob.h"
#include "MediaQueueStoring.h"
#include "ModelDescriptor.h"
#include "ModelID.h"
#include "ProviderID.h"
#include "ProviderSettingsSnapshot.h"
#include "ProviderWorkspaceAvailability.h"
#include "PrivateModeParticipant.h"
#include "PromptLibraryDocument.h"
#include "TaskHandle.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class ImageGalleryStoreQueue;

class CloudMediaScheduler;
class ImageGenerationViewModel;
class ImageUpscaleController;
struct GalleryUpscaleActions;
class ProviderRegistry;
class ProviderRouter;
class ProviderSettingsStore;

using ImageWorkspaceTasks = QHash<QUuid, TaskHandle>;
using ImageRecipesByID = QHash<QUuid, GeneratedImageRecipe>;

// How a started batch does its work, one entry per run path. Each gets the workspace weakly,
// the identifiers its start recorded (the owner revision, the generation id) and the task's
// cancellation, and changes the workspace only while those identifiers are current. A path
// without an entry does nothing once started.
struct ImageBatchRuns {
    using Workspace = QPointer<ImageGenerationViewModel>;
    // The job as saved, the owner revision it started under.
    std::function<QCoro::Task<>(Workspace, std::shared_ptr<ProviderRouter>, MediaImageJob, QUuid, CancellationToken)>
        cloud;
    // The model, its requests (job ids drawn, one shared cancellation), the recipe, the generation id.
    std::function<QCoro::Task<>(Workspace, std::shared_ptr<ProviderRouter>, ModelDescriptor,
                                QList<ImageGenerationRequest>, GeneratedImageRecipe, QUuid, CancellationToken)>
        router;
    // The bridge's job service, the one request with its job id, the recipe, the generation id.
    std::function<QCoro::Task<>(Workspace, std::shared_ptr<KelvoImageJobServing>, ImageGenerationRequest,
                                GeneratedImageRecipe, QUuid, CancellationToken)>
        bridgeJob;
};

// Every observed field of the image workspace, in declared order: (type, name, setter). The
// first list compares a new value with the stored one and notifies only a change; the second
// has no equality and notifies every assignment; the third has work on assignment, and its
// setters are written out.
#define TESSARY_IMAGE_WORKSPACE_COMPARED_FIELDS(X)                                                          \
    X(QList<ImageModel>, models, setModels)                                                                 \
    X(QList<ModelDescriptor>, providerModels, setProviderModels)                                            \
    X(QList<ProviderWorkspaceAvailability>, providerAvailability, setProviderAvailability)                  \
    X(QList<ModelDescriptor>, visionModels, setVisionModels)                                                \
    X(std::optional<ImageBatchProgress>, batchProgress, setBatchProgress)                                   \
    X(QList<QueuedImageGeneration>, queuedImages, setQueuedImages)                                          \
    X(QList<MediaImageJob>, queueJobs, setQueueJobs)                                                        \
    X(ImageWorkspaceTasks, cloudMediaTasks, setCloudMediaTasks)                                             \
    X(QSet<QUuid>, detachedPrivateTasks, setDetachedPrivateTasks)                                           \
    X(std::optional<QUuid>, activeMediaJobID, setActiveMediaJobID)                                          \
    X(bool, queueReadable, setQueueReadable)                                                                \
    X(bool, restoredQueuePaused, setRestoredQueuePaused)                                                    \
    X(std::optional<QList<MediaImageJob>>, savedQueueJobs, setSavedQueueJobs)                               \
    X(QUuid, mediaOwnerRevision, setMediaOwnerRevision)                                                     \
    X(std::optional<QString>, mediaQueueError, setMediaQueueError)                                          \
    X(std::optional<ImageQueueHold>, queueHold, setQueueHold)                                               \
    X(std::optional<TaskHandle>, queueRetryTask, setQueueRetryTask)                                         \
    X(std::optional<QUuid>, queueRetryID, setQueueRetryID)                                                  \
    X(std::int64_t, queueHoldAttempts, setQueueHoldAttempts)                                                \
    X(bool, activeBatchCameFromQueue, setActiveBatchCameFromQueue)                                          \
    X(QList<ProviderID>, visionProvidersAwaitingPermission, setVisionProvidersAwaitingPermission)           \
    X(std::optional<ProviderID>, pendingVisionProvider, setPendingVisionProvider)                           \
    X(QList<ModelDescriptor>, promptWriterModels, setPromptWriterModels)                                    \
    X(std::optional<ModelID>, selectedPromptWriterID, setSelectedPromptWriterID)                            \
    X(QString, promptSteerDirection, setPromptSteerDirection)                                               \
    X(bool, isEnhancingPrompt, setIsEnhancingPrompt)                                                        \
    X(std::optional<ImagePromptRewrite>, promptRewriteKind, setPromptRewriteKind)                           \
    X(std::optional<QString>, promptEnhancementError, setPromptEnhancementError)                            \
    X(std::optional<QString>, promptEnhancementNote, setPromptEnhancementNote)                              \
    X(std::optional<QString>, enhancedPrompt, setEnhancedPrompt)                                            \
    X(std::optional<TaskHandle>, promptEnhancementTask, setPromptEnhancementTask)                           \
    X(std::optional<QUuid>, promptEnhancementID, setPromptEnhancementID)                                    \
    X(std::optional<QString>, reuseNote, setReuseNote)                                                      \
    X(std::optional<ImageGenerationFormSnapshot>, reuseUndo, setReuseUndo)                                  \
    X(std::optional<BrowserSelection>, reuseUndoBrowserSelection, setReuseUndoBrowserSelection)             \
    X(std::optional<ModelID>, selectedProviderModelID, setSelectedProviderModelID)                          \
    X(std::optional<ModelID>, selectedVisionModelID, setSelectedVisionModelID)                              \
    X(QString, selectedModelID, setSelectedModelID)                                                         \
    X(QString, prompt, setPrompt)                                                                           \
    X(QString, negativePrompt, setNegativePrompt)                                                           \
    X(std::int64_t, steps, setSteps)                                                                        \
    X(QString, size, setSize)                                                                               \
    X(double, guidance, setGuidance)                                                                        \
    X(std::optional<QString>, quality, setQuality)                                                          \
    X(std::int64_t, imageCount, setImageCount)                                                              \
    X(QList<ImageReference>, referenceImages, setReferenceImages)                                           \
    X(QString, seed, setSeed)                                                                               \
    X(std::optional<ImageGenerationStage>, generationStage, setGenerationStage)                             \
    X(std::optional<QDateTime>, generationStartedAt, setGenerationStartedAt)                                \
    X(std::optional<SubmittedImageSettings>, submittedSettings, setSubmittedSettings)                       \
    X(std::optional<QDateTime>, generationLastContactAt, setGenerationLastContactAt)                        \
    X(bool, generationDidFail, setGenerationDidFail)                                                        \
    X(std::optional<ImageProgress>, progress, setProgress)                                                  \
    X(std::optional<QUrl>, previewURL, setPreviewURL)                                                       \
    X(std::optional<QUrl>, outputURL, setOutputURL)                                                         \
    X(std::optional<QByteArray>, previewImageData, setPreviewImageData)                                     \
    X(std::optional<QByteArray>, outputImageData, setOutputImageData)                                       \
    X(QList<GeneratedImage>, generatedImages, setGeneratedImages)                                           \
    X(std::optional<QString>, errorMessage, setErrorMessage)                                                \
    X(std::optional<ImageGenerationAccessibilityFeedback>, accessibilityFeedback, setAccessibilityFeedback) \
    X(std::optional<ChatImageAttachment>, recreationImage, setRecreationImage)                              \
    X(QString, recreationPrompt, setRecreationPrompt)                                                       \
    X(bool, isAnalyzingRecreationImage, setIsAnalyzingRecreationImage)                                      \
    X(std::optional<QString>, recreationAnalysisError, setRecreationAnalysisError)                          \
    X(std::optional<LocalImageStackStatus>, localStackStatus, setLocalStackStatus)                          \
    X(std::optional<QString>, localModelAwaitingRefresh, setLocalModelAwaitingRefresh)                      \
    X(std::optional<ModelID>, pendingAdoptedModelID, setPendingAdoptedModelID)                              \
    X(std::optional<BrowserSelection>, browserSelection, setBrowserSelection)                               \
    X(std::optional<BrowserDownload>, browserDownload, setBrowserDownload)                                  \
    X(std::optional<ModelID>, unresolvedDownloadedModelID, setUnresolvedDownloadedModelID)                  \
    X(std::optional<TaskHandle>, generationTask, setGenerationTask)                                         \
    X(std::optional<TaskHandle>, cancellationTask, setCancellationTask)                                     \
    X(std::optional<QUuid>, cancellationTaskID, setCancellationTaskID)                                      \
    X(std::optional<QStringList>, pendingCancellationJobIDs, setPendingCancellationJobIDs)                  \
    X(std::optional<QUuid>, activeGenerationID, setActiveGenerationID)                                      \
    X(std::optional<QString>, activeJobID, setActiveJobID)                                                  \
    X(std::shared_ptr<ImageGenerationCancellation>, activeCancellation, setActiveCancellation)              \
    X(std::optional<TaskHandle>, recreationAnalysisTask, setRecreationAnalysisTask)                         \
    X(std::optional<QUuid>, recreationAnalysisID, setRecreationAnalysisID)                                  \
    X(ImageRecipesByID, recipesByImageID, setRecipesByImageID)                                              \
    X(QSet<QUuid>, savedPrivateImageIDs, setSavedPrivateImageIDs)                                           \
    X(std::int64_t, refreshEpoch, setRefreshEpoch)                                                          \
    X(std::int64_t, localRefreshAwaitedAfterEpoch, setLocalRefreshAwaitedAfterEpoch)                        \
    X(bool, galleryDidLoad, setGalleryDidLoad)                                                              \
    X(bool, isLoadingHistory, setIsLoadingHistory)                                                          \
    X(int, pendingHistoryOperations, setPendingHistoryOperations)                                           \
    X(std::optional<QString>, defaultsAppliedSelection, setDefaultsAppliedSelection)

#define TESSARY_IMAGE_WORKSPACE_ALWAYS_NOTIFYING_FIELDS(X)                                              \
    X(std::optional<PromptTextsBeforeEnhancement>, promptBeforeEnhancement, setPromptBeforeEnhancement) \
    X(std::optional<SavedImageGalleryState>, savedGalleryState, setSavedGalleryState)                   \
    X(std::shared_ptr<KelvoImageJobServing>, activeJobCanceller, setActiveJobCanceller)                 \
    X(std::optional<GenerationFailure>, generationFailure, setGenerationFailure)

#define TESSARY_IMAGE_WORKSPACE_FIELDS_WITH_WORK(X) \
    X(bool, isGenerating, setIsGenerating)          \
    X(bool, workspaceIsVisible, setWorkspaceIsVisible)

// Names every observed field of the image workspace.
enum class ImageWorkspaceField {
#define TESSARY_IMAGE_WORKSPACE_ENUMERATOR(Type, name, setter) name,
    TESSARY_IMAGE_WORKSPACE_COMPARED_FIELDS(TESSARY_IMAGE_WORKSPACE_ENUMERATOR)
        TESSARY_IMAGE_WORKSPACE_ALWAYS_NOTIFYING_FIELDS(TESSARY_IMAGE_WORKSPACE_ENUMERATOR)
            TESSARY_IMAGE_WORKSPACE_FIELDS_WITH_WORK(TESSARY_IMAGE_WORKSPACE_ENUMERATOR)
#undef TESSARY_IMAGE_WORKSPACE_ENUMERATOR
};

// The one object behind the Images workspace: the form, the model lists and the selection,
// the persisted queue and the running batch, the image history, the writing aids and the
// hand-over of models downloaded in the model browser.
//
// Lives on the main thread. Every field is read through its getter and written through its
// setter: an assignment of an equal value is stored silently, a different one is stored and
// announced by `fieldChanged`; the fields without equality announce every assignment, and a
// change made in place (one queue job, the download's phase) always announces. Work that
// leaves the main thread comes back with an identifier (`refreshEpoch`, `activeGenerationID`,
// `mediaOwnerRevision`, …) and applies its outcome only while that identifier is current.
class ImageGenerationViewModel final : public QObject, public PrivateModeParticipant {
    Q_OBJECT

public:
    struct Configuration {
        // The local bridge's image job service; required.
        std::shared_ptr<KelvoImageJobServing> service;
        QUrl baseURL = QUrl(QStringLiteral("http://127.0.0.1:5300"));
        std::chrono::milliseconds pollInterval{500};
        // Their presence together selects the provider path.
        std::shared_ptr<ProviderRegistry> providerRegistry;
        std::shared_ptr<ProviderRouter> providerRouter;
        QPointer<ProviderSettingsStore> providerSettings;
        QList<ProviderID> availableProviders;
        ReferenceImageLimits referenceLimits;
        // None: the default gallery store, and the queue store beside it.
        std::shared_ptr<ImageGalleryStoring> galleryStore;
        std::shared_ptr<MediaQueueStoring> queueStore;
        // Required; the process-wide scheduler in the app.
        CloudMediaScheduler *cloudScheduler = nullptr;
        QList<std::chrono::milliseconds> queueRetryDelays{std::chrono::seconds(3), std::chrono::seconds(6),
                                                          std::chrono::seconds(12), std::chrono::seconds(24),
                                                          std::chrono::seconds(30)};
        // The local runs' waits: the pause before a held batch's retry and the bridge job's
        // polls. It keeps counting while the computer sleeps.
        AsyncClock *clock = &ContinuousClock::shared();
        ImageBatchRuns runs;
    };

    // Waiting rows Generate may add.
    static constexpr qsizetype waitingCapacity = 32;
    // The form's ceilings for steps and images per batch.
    static constexpr std::int64_t maximumSteps = 50;
    static constexpr std::int64_t maximumImageCount = 8;

    // Loads the saved queue: jobs caught mid-submission become ambiguous, waiting batches
    // come back paused, and the cloud requests still unresolved are reserved with the
    // scheduler from the event loop. A queue that cannot be read is shown and never written
    // in this run. The image history is not read here.
    explicit ImageGenerationViewModel(Configuration configuration, QObject *parent = nullptr);
    ~ImageGenerationViewModel() override;

    // Observed fields.
#define TESSARY_IMAGE_WORKSPACE_ACCESSORS(Type, name, setter) \
    const Type &name() const                                  \
    {                                                         \
        return m_##name;                                      \
    }                                                         \
    void setter(Type value);
    TESSARY_IMAGE_WORKSPACE_COMPARED_FIELDS(TESSARY_IMAGE_WORKSPACE_ACCESSORS)
    TESSARY_IMAGE_WORKSPACE_ALWAYS_NOTIFYING_FIELDS(TESSARY_IMAGE_WORKSPACE_ACCESSORS)
    TESSARY_IMAGE_WORKSPACE_FIELDS_WITH_WORK(TESSARY_IMAGE_WORKSPACE_ACCESSORS)
#undef TESSARY_IMAGE_WORKSPACE_ACCESSORS

    // In-place changes: they always announce their field.
    void updateQueueJob(qsizetype index, const std::function<void(MediaImageJob &)> &change);
    void updateBrowserDownload(const std::function<void(BrowserDownload &)> &change);

    // Constants.
    const std::shared_ptr<KelvoImageJobServing> &service() const
    {
        return m_configuration.service;
    }
    const QUrl &baseURL() const
    {
        return m_configuration.baseURL;
    }
    std::chrono::milliseconds pollInterval() const
    {
        return m_configuration.pollInterval;
    }
    const std::shared_ptr<ProviderRegistry> &providerRegistry() const
    {
        return m_configuration.providerRegistry;
    }
    const std::shared_ptr<ProviderRouter> &providerRouter() const
    {
        return m_configuration.providerRouter;
    }
    ProviderSettingsStore *providerSettings() const;
    const QList<ProviderID> &availableProviders() const
    {
        return m_configuration.availableProviders;
    }
    const ReferenceImageLimits &referenceLimits() const
    {
        return m_configuration.referenceLimits;
    }
    ImageGalleryStoring &galleryStore() const
    {
        return *m_configuration.galleryStore;
    }
    MediaQueueStoring &queueStore() const
    {
        return *m_configuration.queueStore;
    }
    CloudMediaScheduler &cloudScheduler() const
    {
        return *m_configuration.cloudScheduler;
    }
    const QList<std::chrono::milliseconds> &queueRetryDelays() const
    {
        return m_configuration.queueRetryDelays;
    }
    AsyncClock &clock() const
    {
        return *m_configuration.clock;
    }

    // Takes over a finished model-browser download: selects its model when it is listed,
    // still keeps the settings' default, the screen is shown and no batch runs.
    void adoptFinishedBrowserDownload();
    // Whether a followed download still keeps the default image model it started with.
    bool downloadKeepsDefault(const BrowserDownload &download) const;

    // Model lists.
    // Reads the lists from the providers (or the bridge without provider access); an
    // overtaken refresh changes nothing. Never fails.
    QCoro::Task<> refreshModels();
    // After a local download of `modelID` (without provider prefix): the next refresh lists it.
    QCoro::Task<> refreshAfterLocalDownload(QString modelID);
    // After the user allowed `provider` to describe pictures: selects one of its vision
    // models, or says why none came.
    QCoro::Task<> allowVisionProvider(ProviderID provider);
    // The picker's choices, stored as the settings' prompt and vision models.
    void choosePromptWriter(const std::optional<ModelID> &model);
    void chooseVisionModel(const std::optional<ModelID> &model);

    // Selection and defaults.
    void selectProviderModel(const std::optional<ModelID> &modelID);
    bool selectModelIfAvailable(const ModelID &modelID);
    void applySelectionDefaults();
    void applyModelDefaults();
    void clearStaleGenerationFailure(bool bridgeListWasRead);
    void supersedeBrowserDownload(const std::optional<ModelID> &newSelection);
    std::optional<QString> currentModelID() const;
    // None when the model or its cache state is not known.
    std::optional<LocalImageCacheState> cacheStateOfModel(const ModelID &modelID) const;
    bool selectedModelSupportsQuality() const;
    bool selectedModelSupportsSteps() const;
    bool selectedModelSupportsNegativePrompt() const;

    // Selection queries.
    std::optional<ModelDescriptor> selectedProviderModel() const;
    std::int64_t minimumSteps() const;
    QStringList supportedSizes() const;
    std::optional<QString> defaultsSelectionKey() const;
    void keepFormWithinModelLimits();
    std::optional<ModelDescriptor> selectedPromptWriter() const;
    bool canRewritePrompt() const;
    void cancelPromptRewrite();

    // Writing aids. A rewrite or a description runs as a task that holds the workspace weakly
    // and writes back only while its identifier (`promptEnhancementID`,
    // `recreationAnalysisID`) is still current.
    // Enhance, Remix and Steer: the selected writer rewrites the prompt for the selected image
    // model. Does nothing unless canRewritePrompt().
    void rewritePrompt(const ImagePromptRewrite &kind);
    // Steers toward the trimmed `promptSteerDirection`; nothing when it is blank.
    void steerPrompt();
    bool canRevertPromptEnhancement() const;
    void revertPromptEnhancement();
    // A loaded picture as a reference of the form, within `referenceLimits` and only when its
    // content is of the declared type; false with the reason in `errorMessage` otherwise.
    bool addReferenceImage(const QByteArray &data, const QString &mimeType);
    void removeReferenceImage(qsizetype index);
    void showErrorMessage(const QString &message);
    // Describes a picture of at most 10 MiB with the selected vision model into
    // `recreationPrompt`; a newer picture or clearing makes a running description void.
    void analyzeRecreationImage(const QByteArray &data, const QString &mimeType);
    void showRecreationAnalysisError(const QString &message);
    // Copies the trimmed description into the prompt.
    void useRecreationPrompt();
    std::optional<ModelDescriptor> selectedVisionModel() const;
    // The vision model's request: plain-description texts for a model on this computer, the
    // recreation-prompt texts for every other; the picture rides in the user message.
    static QList<ChatMessage> recreationRequest(const ModelDescriptor &visionModel, const ChatImageAttachment &image);
    static constexpr qsizetype maximumRecreationImageBytes = 10'485'760;
    bool imageRejectionRecoveryEnabled() const;

    // The image history, read once per run (not while private mode holds it), on the store's
    // worker: `isLoadingHistory` until it is shown. What was filed or deleted meanwhile is kept
    // on top of it, and saved once it is in.
    void restoreHistory();
    // Shows the newest image of the history as the output.
    void syncDisplayedImage();
    // Writes the history (not in private mode) on the store's worker, after every store
    // operation asked for before; with the file store, reads it back and shows what it holds
    // unless the history changed meanwhile. A failure is shown in `errorMessage`.
    void saveHistory();
    // Returns once the newest history save asked for so far has run; throws its error (the
    // images it filed are out of the history again by then).
    QCoro::Task<> historySaved();
    void deleteImages(const QSet<QUuid> &imageIDs);
    // Empties the shown history and the run's display; the store is not touched.
    void clearImages();
    // Drops the waiting batches and every job never sent; saves the queue unless told not to.
    void discardUnsentQueuedWork(bool savesQueue = true);
    // For the local data cleanup: cancels all work and erases the stored history and queue,
    // after every store operation asked for before (it waits for them). Throws the store's
    // error, and then keeps the images.
    void eraseAllImageData();
    // While the local data cleanup empties the gallery's folder no batch or upscale starts and
    // neither the history nor the queue is saved.
    void setHeldByCleanup(bool held);
    // Writes into the store's folder take their writer from it (LocalDataStoreHold).
    const LocalDataStoreHold &cleanupHold() const
    {
        return m_cleanupHold;
    }

    // Results into the gallery, in batch order; a delivery already in the history is ignored.
    // Shown at once and saved on the store's worker; a failed save takes them out again and is
    // shown in `errorMessage` (`historySaved` throws it). A refusal to save (the cleanup's
    // hold, an unreadable history) throws at once, the images out again.
    void addResultsToGallery(const QList<GeneratedImage> &images, const GeneratedImageRecipe &recipe);
    // Frees the scheduler place of the job's open request; the job record is not changed.
    QCoro::Task<> releaseCloudSlot(MediaImageJob job);
    // The images of request `requestIndex` of the running local batch: recorded on its job,
    // then filed into the gallery, each step saved. Throws MediaQueueError or the store's error.
    void completeLocalBatch(const QList<GeneratedImage> &images, const GeneratedImageRecipe &recipe,
                            qsizetype requestIndex);
    // Images of a local batch without a queued job: at the front, each under an id of its own.
    void addLocalImagesToGallery(const QList<GeneratedImage> &images, const GeneratedImageRecipe &recipe);
    // An upscaled copy as the newest image, shown at once and saved like any result. Throws
    // when the original has gone or the history may not be saved; nothing changes then.
    void addUpscaledImage(const ImageGalleryEntry &entry);

    // Upscaling: the one batch runner of the workspace, and the entry point of the gallery and
    // the studio. The selected images that have a recipe, in gallery order, are upscaled
    // `scale` times, each copy filed through addUpscaledImage; the others are skipped.
    ImageUpscaleController &upscaleController() const
    {
        return *m_upscaleController;
    }
    void upscaleSelectedImages(const QSet<QUuid> &imageIDs, int scale);
    // The controller and upscaleSelectedImages, as the gallery's controls take them.
    GalleryUpscaleActions galleryUpscaleActions();

    // Readiness.
    bool canGenerate() const;
    bool isLocalSelection() const;
    std::optional<LocalImageCacheState> selectedLocalCacheState() const;
    // The step the selected local model needs first; none for a cloud model.
    std::optional<LocalImageModelSetup> localModelSetup() const;
    bool isSeedValid() const;
    std::optional<QString> selectedModelUnavailableMessage() const;

    // Capture.
    std::optional<QueuedImageWork> makeBatchFromForm() const;
    // The requests in plan order, and the batch's recipe.
    std::pair<QList<ImageGenerationRequest>, GeneratedImageRecipe>
    makeProviderRequests(const ModelDescriptor &model) const;
    static QList<ImageRequestPlanEntry> imageRequestPlan(std::int64_t imageCount, std::int64_t maximumPerRequest,
                                                         std::optional<std::int64_t> seed);
    // A 32-bit seed not in `used`, added to it.
    static std::int64_t uniqueRandomSeed(QSet<std::int64_t> &used);

    // Generate, the queue and cancelling.
    // Captures the form; the batch is saved before it starts, or waits in the list.
    void generate();
    bool canAddToQueue() const;
    bool isQueuePaused() const;
    bool isRetryScheduled() const;
    void resumeQueue();
    // True when saved, or when nothing needs saving (private mode).
    bool saveQueue();
    // Starts every waiting batch that may start now: one local, up to two cloud.
    void startNextQueuedBatch();
    bool canStartQueuedBatch(const QUuid &batchID) const;
    void clearQueueHold();
    QString appendingQueuePausedNote(const ImageQueueHold &hold) const;
    // The one door through which a saved batch starts.
    void startBatch(const MediaImageJob &job);
    void cancelCurrentBatch();
    bool isStoppingBatch() const;
    // Abandon: stops tracking a cloud job and gives its place back; removes a failed or already
    // abandoned job, and an interrupted local render once the user has confirmed it stopped.
    void abandonCloudTracking(const QUuid &jobID);
    // The row's remove button.
    void removeQueuedImage(const QUuid &batchID);
    void failGeneration(const std::exception_ptr &error, const QString &message, const ModelID &model);

    // The ends of a local batch; each does nothing unless `generationID` is the running one.
    // The run is over: its live state is cleared, its job leaves the queue unless it still
    // holds undelivered results, and the next waiting batch may start.
    void finishLocalBatch(const QUuid &generationID);
    // The renderer did not confirm a stop: the lane stays blocked until Retry Stop Current
    // Batch confirms it.
    void beginConfirmedStop(const KelvoImageStopPending &stop, const QUuid &generationID);
    // A failure that may pass by itself: the batch goes back to the head of the queue and is
    // retried after the next pause of `queueRetryDelays`; once they are used up the queue is
    // paused with the error.
    void handleBatchFailure(const QueuedImageWork &work, ImageQueueHold::Reason reason, const std::exception_ptr &error,
                            const QUuid &generationID, const ModelID &model);
    // After the bridge said a model's weights are missing: the local models are read again,
    // then the workspace's lists.
    void refreshAfterMissingWeights();
    QString recipeModelLabel(const GeneratedImageRecipe::Model &model) const;
    std::optional<GeneratedImageRecipe> recipeForImage(const QUuid &imageID) const;
    void dismissUnresolvedDownload();

    // Cloud batches. Their run (`ImageBatchRuns::cloud`) stores each state of the job through
    // `storeJobProgress` and hands results to `receiveCloudResults`; both throw CancelledError
    // once the owner revision changed, and MediaQueueError saveFailed when the queue could not
    // be saved (the job then keeps its previous state).
    void storeJobProgress(const MediaImageJob &job, const QUuid &revision);
    void receiveCloudResults(const QList<GeneratedImage> &images, const GeneratedImageRecipe &recipe,
                             const QUuid &revision);
    // Ends a cloud run: the text for the user by the job's last stored state, then the queue.
    void endCloudBatchOnSuccess(const QUuid &jobID, const QUuid &revision);
    void endCloudBatchOnError(const QUuid &jobID, const QUuid &revision, const std::exception_ptr &error);
    void endCloudBatch(const QUuid &jobID);
    // Frees the places of tasks left running from private mode, one after the other.
    QCoro::Task<> releaseCloudSlots(QSet<QUuid> taskIDs);
    QList<MediaImageJob> runningCloudJobs() const;
    QList<MediaImageJob> trackedCloudJobs() const;
    // Stop Waiting: ends the wait of the job's run; the remote task goes on.
    void stopCloudTask(const QUuid &jobID);
    // Check Result: takes a tracked cloud job up again (never sending a request that may be
    // with the provider), or files a local job's results.
    void checkJobResult(const QUuid &jobID);
    // Records an image made in private mode that the user saved with Save…; nothing outside it.
    void notePrivateImage(const QUuid &imageID);

    // Private mode: the history, the form and the queue are set aside on entry and come back
    // on leaving, the queue paused; private work lives in memory only and is dropped on leaving.
    void enterPrivateMode() override;
    void leavePrivateMode() override;
    // "1 image", "3 images": the private images leaving would drop (those not saved).
    std::optional<QString> privateModeDiscardDescription() const override;
    // Stops the upscale, the prompt rewrite and the recreation; both ends of private mode.
    void cancelAuxiliaryWork();
    void clearRecreationImage();

    // Recipe reuse, its one-step undo, and presets of the prompt library.
    ImageGenerationFormSnapshot formSnapshot() const;
    // Fills the form from the image's recipe, noting what did not carry over.
    bool reuseRecipe(const QUuid &imageID);
    bool canUndoReuse() const;
    // Whether undoing would change the form: the studio shows its Undo row only then.
    bool reuseUndoChangesForm() const;
    void undoReuse();
    ImageGenerationPreset currentPreset(const QString &name) const;
    // False, with the reason in `errorMessage` and the form unchanged, when the preset's model
    // is not available.
    bool applyPreset(const ImageGenerationPreset &preset);
    ImageRejectionWriterStop &imageRecoveryStop() const
    {
        return *m_imageRecoveryStop;
    }

Q_SIGNALS:
    void fieldChanged(tessary::ImageWorkspaceField field);

private:
    template <class T>
    void assignCompared(T &field, T value, ImageWorkspaceField which);
    template <class T>
    void assignAlways(T &field, T value, ImageWorkspaceField which);

    bool hasProviderAccess() const;
    // Selects a provider model for a reuse, an undo or a preset, listed or not, storing it as
    // the default image model.
    void selectReusedProviderModel(const std::optional<ModelID> &modelID);
    // The first bridge model whose id is `selectedModelID`.
    const ImageModel *localModel() const;
    const ImageModel *bridgeModel(const QString &id) const;
    void loadQueue();
    void reserveRestoredCloudJobs(const QList<MediaImageJob> &jobs);
    void chooseImageModelAfterProviderRefresh(const ProviderSettingsSnapshot &snapshot);
    void updateVisionSelection(const std::optional<ModelID> &storedDefault);
    void updatePromptWriterModels(const QList<ModelDescriptor> &chatCandidates,
                                  const ProviderSettingsSnapshot &snapshot);
    QCoro::Task<> refreshFromProviders(std::int64_t epoch);
    QCoro::Task<> refreshFromBridge(std::int64_t epoch);

    qsizetype indexOfJob(const QUuid &jobID) const;
    void applyHistory(const QList<ImageGalleryEntry> &entries);
    // Says that the history's images and recipes changed, once both are assigned: a view that
    // reads both sees the change once, whole.
    void announceHistory(bool imagesChanged, bool recipesChanged);
    struct HistorySaveOutcome;
    // The images filed since the last save asked for, for a failed save to take out again.
    void queueHistorySave(const QSet<QUuid> &filed = {});
    void finishHistoryLoad(std::uint64_t epoch, const std::exception_ptr &error, QList<ImageGalleryEntry> loaded);
    void finishHistorySave(std::uint64_t epoch, std::uint64_t ticket, const std::optional<QList<QUuid>> &savedIDs,
                           const QSet<QUuid> &filed, const std::shared_ptr<HistorySaveOutcome> &outcome,
                           const std::exception_ptr &error, QList<ImageGalleryEntry> readBack);
    void abandonHistoryWaiters();
    // Takes `ids` out of the shown history (not those private mode holds).
    void takeOutOfHistory(const QSet<QUuid> &ids);
    // Whether any of them was in the history and is out of it now.
    bool removeFromHistory(const QSet<QUuid> &ids);
    bool markLocalStart(const MediaImageJob &job);
    void runCloudBatch(const MediaImageJob &job, const std::shared_ptr<ProviderRouter> &router);
    void runRouterBatch(const ModelDescriptor &model, QList<ImageGenerationRequest> requests,
                        const GeneratedImageRecipe &recipe, const std::shared_ptr<ProviderRouter> &router);
    void runBridgeJobBatch(const ImageGenerationRequest &request, const GeneratedImageRecipe &recipe);
    void resetRunState();
    void cancelHeldBatch(const QUuid &batchID);
    static QCoro::Task<> retryAfterHold(AsyncClock *clock, std::chrono::milliseconds delay,
                                        QPointer<ImageGenerationViewModel> workspace, QUuid retryID,
                                        CancellationToken token);
    // The newest image's bytes from its file, shown as the output while it is still the newest.
    static QCoro::Task<> loadOutputImage(QPointer<ImageGenerationViewModel> workspace, GeneratedImage image);
    static QCoro::Task<> runConfirmedStop(QPointer<ImageGenerationViewModel> workspace, QStringList jobIDs,
                                          std::shared_ptr<KelvoImageJobServing> canceller,
                                          std::optional<TaskHandle> generationTask, QUuid stopID,
                                          std::optional<QUuid> mediaJobID, QUuid revision);

    Configuration m_configuration;
    ImageUpscaleController *m_upscaleController = nullptr;
    // Set when the history could not be read for a reason other than damage that was set
    // aside: nothing this run holds may replace it.
    std::optional<QString> m_historyWriteRefusal;
    // Every load, save and removal of the history, in order, on the store's worker.
    std::unique_ptr<ImageGalleryStoreQueue> m_historyQueue;
    // Bumped when the history is erased: outcomes of operations asked for before are dropped.
    std::uint64_t m_historyEpoch = 0;
    // The newest save asked for; only its read-back may replace the shown history.
    std::uint64_t m_historySaveTicket = 0;
    // A save asked for while the history was loading: it runs once the load is in.
    bool m_historySaveDeferred = false;
    // Images whose own save failed while a later one, which holds them too, was still to come.
    QSet<QUuid> m_filedInLaterSave;
    QSet<QUuid> m_deferredFiled;
    // The outcome of the newest save asked for (or of the deferred one).
    std::shared_ptr<HistorySaveOutcome> m_newestHistorySave;
    LocalDataStoreHold m_cleanupHold{
        QStringLiteral("Wait for the local data cleanup to finish before generating or saving images.")};
    // Set when a confirmed stop took its job out of the queue set aside for private mode:
    // leaving writes the queue it puts back.
    bool m_savedQueueChanged = false;
    // The image whose bytes the output shows, so a history read back does not read them again.
    QUuid m_outputImageID;
    // Unconfirmed stops of local writers that rewrote refused prompts.
    std::unique_ptr<ImageRejectionWriterStop> m_imageRecoveryStop = std::make_unique<ImageRejectionWriterStop>();

#define TESSARY_IMAGE_WORKSPACE_MEMBER(Type, name, setter) Type m_##name{};
    TESSARY_IMAGE_WORKSPACE_COMPARED_FIELDS(TESSARY_IMAGE_WORKSPACE_MEMBER)
    TESSARY_IMAGE_WORKSPACE_ALWAYS_NOTIFYING_FIELDS(TESSARY_IMAGE_WORKSPACE_MEMBER)
    TESSARY_IMAGE_WORKSPACE_FIELDS_WITH_WORK(TESSARY_IMAGE_WORKSPACE_MEMBER)
#undef TESSARY_IMAGE_WORKSPACE_MEMBER
};

// The queue store beside the gallery: in memory under the test harness or for a gallery
// kept in memory, else "image-queue.json" in the gallery's folder.
std::shared_ptr<MediaQueueStoring> makeImageQueueStore(const ImageGalleryStoring &galleryStore);

} // namespace tessary
