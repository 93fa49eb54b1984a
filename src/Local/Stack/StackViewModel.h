#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "LocalDataCleanupMeasurement.h"
#include "LocalDataCleanupMeasurer.h"
#include "LocalDataCleanupRemoval.h"
#include "LocalDataTrash.h"
#include "LocalRuntimeID.h"
#include "LocalRuntimeManaging.h"
#include "ManagedProcessAccessLease.h"
#include "StackHealth.h"
#include "StackService.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tessary {

class LocalDataCleanupWorkspace;
class LocalModelStorageBookmarking;
struct HuggingFaceHubImageModel;
class LocalModelStorageStore;
class UserDefaults;

// Why the automatic update left an outdated bridge running.
struct OutdatedBridgeIssue {
    enum class Kind {
        restartFailed, // the update failed; `reason` says why
        notManaged,    // the bridge answering was not started by this app
    };
    Kind kind = Kind::restartFailed;
    QString reason;

    static OutdatedBridgeIssue restartFailed(QString reason) { return {Kind::restartFailed, std::move(reason)}; }
    static OutdatedBridgeIssue notManaged() { return {Kind::notManaged, {}}; }
    bool operator==(const OutdatedBridgeIssue &other) const = default;
};

// The last failed local image download.
struct LocalImageDownloadFailure {
    QString modelID;
    QString message;
    bool operator==(const LocalImageDownloadFailure &other) const = default;
};

// A folder panel the view model asks for: where it opens and what it says. The answer is the
// chosen folder, or none when the panel was cancelled.
struct ModelFolderPanelRequest {
    QUrl directory;
    QString message;
};
using ModelFolderPanel =
    std::function<void(const ModelFolderPanelRequest &request, std::function<void(std::optional<QUrl>)> done)>;

// A model folder the local data cleanup leaves in place, with the runtimes whose current
// location it is, in runtime order.
struct KeptModelFolder {
    QUrl url; // standardized
    QList<LocalRuntimeID> runtimes;
    // Whether the first runtime's folder is available.
    bool isAvailable = false;
    bool operator==(const KeptModelFolder &other) const = default;
};

// What stopping the managed bridge achieved.
enum class BridgeStopOutcome {
    unmanagedStillAnswering, // the stop confirmed nothing and the port still answers
    managedStillAnswering,   // the managed bridge was stopped, but the port still answers
    wasNotRunning,           // nothing was confirmed and no bridge answered before the stop
    stopped,                 // the port no longer answers
};

// The one object through which the app drives the local runtime: the health of the three
// local services, the status line of the last operation, and the operations on the managed
// bridge. Entry points refuse silently while an operation runs; otherwise they take the
// working state, show a starting text and run their body in a task of their own, which ends
// with a final status line and a fresh health check.
//
// Every observed value signals only when it changes. Lives on the main thread; made as a
// shared object, since the tasks of its operations keep it alive until they end.
class StackViewModel final : public QObject,
                             public LocalRuntimeManaging,
                             public std::enable_shared_from_this<StackViewModel> {
    Q_OBJECT

public:
    struct Configuration {
        StackService service;
        // Holds the saved stack root and its bookmark; must outlive the view model.
        UserDefaults *defaults = nullptr;
        std::shared_ptr<LocalModelStorageStore> modelStorage;
        // Opens the stack root's bookmark and its access.
        std::shared_ptr<LocalModelStorageBookmarking> bookmarks;
        // Whether the managed bridge is installed; by default its program in the runtime folder.
        std::function<bool()> bridgeRuntimeIsInstalled;
        std::function<bool()> speechRuntimeLooksValid;
        std::function<bool()> speechServerPackagesLookPresent;
        AsyncClock::Duration bridgeShutdownPollInterval = std::chrono::milliseconds(250);
        // How long the local data cleanup waits for the work it stopped to end, asking again
        // at the poll interval above.
        AsyncClock::Duration stoppedWorkWait = std::chrono::seconds(10);
        // Where the runtime script and the bridge program are looked up.
        QStringList resourceFolders;
        // The stack root when nothing saved says otherwise.
        QUrl defaultStackRoot;
        // Whether an image generator is installed for a stack root; by default the managed
        // image environment's (or the stack root's older layout).
        std::function<bool(const QUrl &stackRoot)> imageRuntimeIsInstalled;
        // Finds the Ollama executable; by default in the standard install places.
        std::function<std::optional<QUrl>()> locateOllamaExecutable;
        // Shows a folder panel without blocking; the app gives a dialog. Without one, choosing
        // a folder does nothing.
        ModelFolderPanel modelFolderPanel;
        // The folder the speech server writes its log into; by default "Runtimes/logs".
        QUrl speechLogFolder;
        AsyncClock *clock = &SystemClock::shared();
        // Where the local data cleanup measures and removes; none: this user's standard
        // folders for the stack root.
        std::optional<LocalDataCleanupLocations> localDataLocations;
        // The cleanup's Trash; by default the desktop's.
        LocalDataTrash localDataTrash;
        // Measures the local data, off the main thread; by default the dry run.
        LocalDataCleanupMeasurer::Measure localDataMeasurer;
        // What the removal asks of the running processes; by default this user's in /proc.
        std::optional<LocalDataCleanupProbes> localDataProbes;
    };

    // Fills in the defaults of the application for what `configuration` leaves empty.
    static std::shared_ptr<StackViewModel> make(Configuration configuration);
    ~StackViewModel() override;

    // The shell's view.
    bool bridgeIsUp() const override { return m_health.kelvo; }

    const StackHealth &health() const { return m_health; }
    bool isWorking() const { return m_isWorking; }
    const QString &message() const { return m_message; }
    bool lastOperationFailed() const { return m_lastOperationFailed; }
    qint64 localImageModelsRevision() const { return m_localImageModelsRevision; }
    const std::optional<QString> &activeImageDownloadModelID() const { return m_activeImageDownloadModelID; }
    const std::optional<LocalImageDownloadFailure> &imageDownloadFailure() const { return m_imageDownloadFailure; }
    const std::optional<OutdatedBridgeIssue> &outdatedBridgeIssue() const { return m_outdatedBridgeIssue; }
    bool outdatedBridgeUpdateWasAttempted() const { return m_outdatedBridgeUpdateWasAttempted; }
    const QUrl &stackRoot() const { return m_stackRoot; }
    bool stackRootAccessIsActive() const { return m_stackRootAccessIsActive; }
    const std::map<LocalRuntimeID, std::shared_ptr<ManagedProcessAccessLease>> &activeScriptStorageLeases() const
    {
        return m_activeScriptStorageLeases;
    }
    LocalModelStorageStore &modelStorage() const { return *m_configuration.modelStorage; }
    const StackService &service() const { return m_configuration.service; }
    bool speechRuntimeLooksValid() const { return m_configuration.speechRuntimeLooksValid(); }
    bool speechServerPackagesLookPresent() const { return m_configuration.speechServerPackagesLookPresent(); }

    // Read-only checks the runtime views show, asked afresh at every call.
    bool hasBridgeRuntime() const { return m_configuration.bridgeRuntimeIsInstalled(); }
    bool hasLocalImageRuntime() const { return m_configuration.imageRuntimeIsInstalled(m_stackRoot); }

    // The hooks the app installs: whether local image or story work runs on the bridge, how
    // to stop it, how to reload the image catalogues. Absent hooks report no work.
    void setLocalImageWorkIsActive(std::function<bool()> hook);
    void setCancelLocalImageWork(std::function<QCoro::Task<>()> hook);
    void setRefreshLocalImageCatalog(std::function<QCoro::Task<>()> hook);

    // Checks the local services and keeps the result; never throws.
    QCoro::Task<> refresh() override;
    // A refresh, then one more revision of the local image models.
    QCoro::Task<> reloadLocalImageModels();

    // Entry points: each returns at once.
    void setUpLocalRuntime() override;
    void stopBridge() override;
    void restartBridge();

    // Once per run, and only while nothing else runs: stops an outdated bridge and starts the
    // managed one of this version. Never throws.
    QCoro::Task<> updateOutdatedBridgeIfNeeded() override;
    // Why an outdated bridge still answers; none while the bridge is current or silent.
    std::optional<QString> outdatedBridgeMessage() const;
    // The bridge answers without an API version, or with one below 14.
    bool bridgeIsOutdated() const;

    // One run of the runtime script with a subcommand: its trimmed output. With a storage
    // runtime, that runtime's model folder is created when missing and opened for the run.
    QCoro::Task<QString> runRuntimeScript(QString subcommand, std::optional<LocalRuntimeID> storageRuntime,
                                          QStringList arguments);
    // The body of a script operation: the run, then the status line, then a refresh.
    struct ScriptOperation {
        QString subcommand;
        std::optional<LocalRuntimeID> storageRuntime;
        QStringList arguments;
        std::optional<LocalRuntimeID> releasedLease;
        QString successMessage;
    };
    QCoro::Task<> runScriptOperation(ScriptOperation operation);
    // Ends the stack root's access and releases every lease held for a running service.
    void releaseAllStorageAccess();

    // The managed bridge: installs it when missing, then starts it unless a bridge answers.
    // True when a start ran.
    QCoro::Task<bool> startManagedBridge();
    // Stops the managed bridge and watches the port until it falls silent.
    QCoro::Task<BridgeStopOutcome> stopManagedBridgeAndWait();

    // The entry pattern: refuses while working, else takes the working state, clears the
    // failure flag when asked, shows the starting text and runs the body in a task.
    bool beginOperation(const QString &startingMessage, bool resetFailure,
                        std::function<QCoro::Task<>(std::shared_ptr<StackViewModel>)> body);

    // Installs and downloads through the runtime script. Each returns at once; the status
    // line, `isWorking` and (for image models) `activeImageDownloadModelID` show the progress.
    // `family` "flux3-klein" installs the separate FLUX 3 runtime.
    void installLocalImageRuntime(std::optional<QString> family = std::nullopt);
    void installFlux3Runtime();
    void installSpeechRuntime();
    void repairSpeechRuntime();
    void downloadSpeechModel();
    // `upscale` true: the upscale runtime or model; false: the text one.
    void installManagedRuntime(bool upscale);
    void prefetchManagedModel(bool upscale);
    void downloadImageModel(const QString &modelID, const QString &displayName);
    void prefetchImageModel(const QString &modelID, const QString &startingMessage, const QString &successMessage);
    void downloadLocalImageModel(const HuggingFaceHubImageModel &model);
    // True when it refused the download with that ID (having said why in the status line and
    // in `imageDownloadFailure`); false when the download may go ahead.
    bool imageDownloadPreflight(const QString &downloadID);
    // The licence passed to the script for a Hub model: its own when short and plain, else "unknown".
    static QString hubDownloadLicense(const std::optional<QString> &license);

    // Ollama, the speech server and the models Ollama keeps in memory. Each returns at once.
    void pullOllamaModel(const QString &identifier);
    // With an executable the caller found, the standard places are not searched.
    void startOllama(std::optional<QUrl> executable = std::nullopt);
    void startSpeechServer();
    void stopSpeechServer();
    void unloadResidentModels();
    // The Ollama executable, or StackError "Ollama is not installed in a standard location.".
    QUrl requireOllamaExecutable() const;
    // Whether an Ollama executable is where the start would look for one.
    bool ollamaIsInstalled() const { return m_configuration.locateOllamaExecutable().has_value(); }
    // Starts `ollama serve` detached, its output appended to the stack root's log.
    QCoro::Task<> launchOllama(QUrl executable);

    // The local data cleanup. The last accepted measurement, and the run that removes the
    // chosen categories: it stops the app's work, the bridge and the speech server as the
    // categories need, removes files off the main thread, lets the workspace clear the app's
    // state, restarts the bridge when it ran, reports, and quits when settings were removed.
    const QHash<LocalDataCleanupCategory, qint64> &localDataSizes() const { return m_localDataSizes; }
    const LocalDataCleanupMeasurement &localDataMeasurement() const { return m_localDataMeasurement; }
    bool legacyDataIsPresent() const { return m_legacyDataIsPresent; }
    qint64 localDataMeasurementGeneration() const { return m_localDataMeasurementGeneration; }
    qint64 localDataCleanupRevision() const { return m_localDataCleanupRevision; }
    const std::shared_ptr<LocalDataCleanupWorkspace> &cleanupWorkspace() const { return m_cleanupWorkspace; }
    void setCleanupWorkspace(std::shared_ptr<LocalDataCleanupWorkspace> workspace);
    // The categories the cleanup sheet lists: settings only with a workspace, data of earlier
    // versions only when some was measured.
    QList<LocalDataCleanupCategory> cleanupCategories() const;
    // One entry per distinct current model folder.
    QList<KeptModelFolder> keptModelFolders();
    // The folders no cleanup may touch: every runtime's model folders and assignments, the
    // image hub caches the store and the running bridge name, and the runtimes' own caches.
    QList<QUrl> modelFoldersToKeep();
    QList<QUrl> runtimeModelFolders(LocalRuntimeID runtime);
    // The folders measurement and cleanup work under.
    LocalDataCleanupLocations effectiveLocalDataLocations() const;
    // Measures every category in the background; a result overtaken by a newer measurement
    // or a cleanup run changes nothing.
    QCoro::Task<> measureLocalData();
    // Returns at once; refused silently while working or for no category.
    void cleanUpLocalData(QSet<LocalDataCleanupCategory> categories);
    static QString cleanupSummary(const LocalDataCleanupResult &result);
    static QString cleanupFailureText(const LocalDataCleanupFailure &failure);

    // Model folders.
    // Shows the folder panel for a runtime and adopts the folder chosen; the outcome goes to
    // the status line. Not guarded by `isWorking`.
    void chooseModelFolder(LocalRuntimeID runtime);
    // The hub cache image generation uses by the app's own choice.
    QUrl selectedImageHubCache() const;
    // The running bridge reads another image hub cache than the one chosen here.
    std::optional<BridgeImageStorageMismatch> imageStorageMismatch() const;

    static inline const QString managedStopConfirmation = QStringLiteral("Managed local bridge stopped");
    static inline const QString missingSupportFiles =
        QStringLiteral("This build is missing its Quenra runtime support files.");
    static inline const QString startedButSilent =
        QStringLiteral("The local bridge started but does not answer its health check on port 5300.");
    static constexpr int bridgeShutdownChecks = 20;

Q_SIGNALS:
    void healthChanged();
    void isWorkingChanged();
    void messageChanged();
    void lastOperationFailedChanged();
    void localImageModelsRevisionChanged();
    void activeImageDownloadModelIDChanged();
    void imageDownloadFailureChanged();
    void outdatedBridgeIssueChanged();
    void outdatedBridgeUpdateWasAttemptedChanged();
    void stackRootAccessIsActiveChanged();
    void activeScriptStorageLeasesChanged();
    void hooksChanged();
    void localDataSizesChanged();
    void localDataMeasurementChanged();
    void legacyDataIsPresentChanged();
    void localDataMeasurementGenerationChanged();
    void localDataCleanupRevisionChanged();
    void cleanupWorkspaceChanged();
    // The body of an operation started by an entry point has ended.
    void operationEnded();
    // Each failure, as it is set, with its message: a second alike failure is told again.
    void operationFailed(const QString &message);

private:
    explicit StackViewModel(Configuration configuration);

    template <class T>
    void assign(T &field, T value, void (StackViewModel::*changed)());
    void setHealth(StackHealth health);
    void setWorking(bool working);
    void setMessage(QString message);
    void setLastOperationFailed(bool failed);
    void fail(const QString &message);
    void bumpLocalImageModelsRevision();
    void setOutdatedBridgeIssue(std::optional<OutdatedBridgeIssue> issue);
    // Takes a lease out of the table and releases it.
    void releaseScriptLease(LocalRuntimeID runtime);
    QCoro::Task<> sleep(AsyncClock::Duration duration);

    static QCoro::Task<> runOperationBody(std::shared_ptr<StackViewModel> self,
                                          std::function<QCoro::Task<>(std::shared_ptr<StackViewModel>)> body);
    QCoro::Task<> setUpBody();
    QCoro::Task<> restartBody();
    // The entry part shared by the script operations of the installs and downloads.
    void beginScriptOperation(const QString &startingMessage, ScriptOperation operation);
    QCoro::Task<> installLocalImageRuntimeBody();
    QCoro::Task<> imageDownloadBody(QString subcommand, QStringList arguments, QString downloadID,
                                    QString successMessage);
    void startImageDownload(const QString &startingMessage, const QString &downloadID, const QString &subcommand,
                            QStringList arguments, const QString &successMessage);
    void refuseImageDownload(const QString &downloadID, const QString &message);
    void setActiveImageDownloadModelID(std::optional<QString> modelID);
    void setImageDownloadFailure(std::optional<LocalImageDownloadFailure> failure);
    QCoro::Task<> pullBody(QString identifier);
    QCoro::Task<> startOllamaBody(std::optional<QUrl> executable);
    QCoro::Task<> startSpeechServerBody();
    QCoro::Task<> unloadBody();
    QCoro::Task<> cleanUpBody(QSet<LocalDataCleanupCategory> chosen);
    QCoro::Task<> waitForStoppedWork(std::shared_ptr<LocalDataCleanupWorkspace> workspace);
    void raiseMeasurementGeneration();
    void setLocalDataMeasurementResult(LocalDataCleanupMeasurement measurement);
    void setLegacyDataIsPresent(bool present);

    Configuration m_configuration;
    StackHealth m_health;
    bool m_isWorking = false;
    QString m_message = QStringLiteral("Ready");
    bool m_lastOperationFailed = false;
    qint64 m_localImageModelsRevision = 0;
    std::optional<QString> m_activeImageDownloadModelID;
    std::optional<LocalImageDownloadFailure> m_imageDownloadFailure;
    std::optional<OutdatedBridgeIssue> m_outdatedBridgeIssue;
    std::function<bool()> m_localImageWorkIsActive;
    std::function<QCoro::Task<>()> m_cancelLocalImageWork;
    std::function<QCoro::Task<>()> m_refreshLocalImageCatalog;
    bool m_outdatedBridgeUpdateWasAttempted = false;
    QUrl m_stackRoot;
    bool m_stackRootAccessIsActive = false;
    std::map<LocalRuntimeID, std::shared_ptr<ManagedProcessAccessLease>> m_activeScriptStorageLeases;
    std::unique_ptr<LocalDataCleanupMeasurer> m_localDataMeasurer;
    QHash<LocalDataCleanupCategory, qint64> m_localDataSizes;
    LocalDataCleanupMeasurement m_localDataMeasurement;
    bool m_legacyDataIsPresent = false;
    qint64 m_localDataMeasurementGeneration = 0;
    qint64 m_localDataCleanupRevision = 0;
    std::shared_ptr<LocalDataCleanupWorkspace> m_cleanupWorkspace;
};

} // namespace tessary
