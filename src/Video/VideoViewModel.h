#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "GeneratedImage.h"
#include "LocalDataStoreHold.h"
#include "PrivateModeParticipant.h"
#include "RunwareVideoRules.h"
#include "TaskHandle.h"
#include "VideoGenerating.h"
#include "VideoLibrary.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class CloudMediaScheduler;
class VideoLibraryStoring;

// The state and operations of the video workspace: the draft shot, the shot plan, the Runware
// tasks sent and still tracked, and the finished clips. Every change of the library is saved
// before the next network step, so a task that may already be paid for is never forgotten and
// never sent twice: a task that might exist at Runware is only ever checked again.
//
// Lives on the main thread. Work that outlives a change of context (a wait, a starting-image
// preparation) captures the session, operation and preparation tokens when it starts and
// changes the model only while the model still holds them; replacing a token disowns it.
class VideoViewModel final : public QObject, public PrivateModeParticipant {
    Q_OBJECT

public:
    // The pause between two status requests of a running task; throws CancelledError when
    // the token fires.
    using Sleep = std::function<QCoro::Task<>(CancellationToken)>;
    // The bytes of an image known only by its address, at most `maximumBytes`.
    using ImageDownloader = std::function<QCoro::Task<QByteArray>(QUrl, qint64 maximumBytes, CancellationToken)>;

    static constexpr int maximumPolls = 300;
    static constexpr std::chrono::seconds waitingDeadline{600};
    static constexpr std::chrono::seconds defaultSleepInterval{2};
    static constexpr qint64 maximumStartingImageBytes = 8'388'608;

    struct Configuration {
        std::shared_ptr<VideoGenerating> service;
        std::shared_ptr<VideoLibraryStoring> store;
        CloudMediaScheduler *cloudScheduler = nullptr; // the shared one when null
        Sleep sleep;                                   // defaultVideoSleep when empty
        // The clock of the waiting deadline; it must count time spent suspended.
        AsyncClock *deadlineClock = nullptr; // ContinuousClock when null
        ImageDownloader downloadImage;       // the guarded image loader when empty
        // The clip host the library's result URLs must belong to.
        QUrl videoOrigin = runwareVideoOrigin();
        // Reads the library on a pool thread instead of in the constructor, so the window
        // that makes the model need not wait for the disk.
        bool loadsInBackground = false;
    };

    // Loads the library (or starts loading it) and reserves the cloud slots of its unresolved
    // tasks once it is read.
    explicit VideoViewModel(Configuration configuration, QObject *parent = nullptr);
    ~VideoViewModel() override;

    // Two seconds on the continuous clock.
    static Sleep defaultVideoSleep();

    // Whether a restored pending video may still be running at Runware and so takes a slot.
    static bool holdsCloudSlot(const PendingVideo &pending);

    // Checks a starting image and gives its metadata-free PNG: at most 8 MiB, PNG, JPEG or
    // WebP, sides of 1 to 4096 pixels (read from the header, nothing decoded before), and a
    // draft on it must validate. VideoError invalidShot, or the conversion's own error.
    static QByteArray startingImagePNG(const QByteArray &bytes);

    // Observed state.
    const std::optional<VideoShot> &draft() const { return m_draft; }
    void setDraft(std::optional<VideoShot> draft);
    const VideoLibrary &library() const { return m_library; }
    const std::optional<QUuid> &activeTaskID() const { return m_activeTaskID; }
    bool hasActiveTask() const { return m_activeTaskID.has_value(); }
    bool isPreparingImage() const { return m_isPreparingImage; }
    bool isPrivate() const { return m_isPrivate; }
    const QString &status() const { return m_status; }
    const std::optional<QString> &error() const { return m_error; }
    // The library is still being read: it shows as empty, and nothing is saved over it.
    bool isLoadingLibrary() const { return m_isLoadingLibrary; }
    void setError(std::optional<QString> error);
    const QSet<QUuid> &endedPrivateTaskIDs() const { return m_endedPrivateTaskIDs; }
    void setEndedPrivateTaskIDs(QSet<QUuid> ids);

    // Sending.
    void renderShots(std::optional<QList<QUuid>> ids = std::nullopt);
    void renderDraft(std::optional<VideoShot> shot = std::nullopt);

    // Tracked tasks.
    void checkResult(const QUuid &id);
    void forgetTask(const QUuid &id);
    void stopWaiting();
    QCoro::Task<> releaseCloudSlot(QUuid id);
    QCoro::Task<> releaseCloudSlots(QSet<QUuid> ids);

    // Library.
    bool deleteClips(const QSet<QUuid> &ids);
    // Empties the library in memory and on disk; throws the store's error, and then keeps it.
    void clearLibrary();
    // While the local data cleanup empties the library's folder nothing is sent or saved.
    void setHeldByCleanup(bool held);
    // Writes into the store's folder take their writer from it (LocalDataStoreHold).
    const LocalDataStoreHold &cleanupHold() const { return m_cleanupHold; }
    bool save();

    // Starting image and shot plan.
    void prepareStartingImage(GeneratedImage image);
    void addShot();
    void moveShots(const QUuid &id, int offset);
    // Whether the save succeeded; callers may ignore it.
    bool removeShot(const QUuid &id);

    void enterPrivateMode() override;
    void leavePrivateMode() override;
    std::optional<QString> privateModeDiscardDescription() const override;

    // Whether a starting-image preparation or a task run is still going (tests wait on these).
    bool preparationRunning() const { return m_preparation && !m_preparation->isFinished(); }
    TaskHandle generationHandle() const { return m_generation.value_or(TaskHandle()); }

Q_SIGNALS:
    void draftChanged();
    void libraryChanged();
    void activeTaskIDChanged();
    void isPreparingImageChanged();
    void isPrivateChanged();
    void statusChanged();
    void errorChanged();
    void endedPrivateTaskIDsChanged();
    void isLoadingLibraryChanged();

private:
    struct Run;
    enum class RunFailurePhase { beforeAcceptance, afterAcceptance };

    void setLibrary(VideoLibrary library);
    void setActiveTaskID(std::optional<QUuid> id);
    void setPreparingImage(bool preparing);
    void setPrivate(bool isPrivate);
    void setStatus(const QString &status);
    void addEndedTaskIDs(const QList<QUuid> &ids);
    PendingVideo *pendingEntry(const QUuid &id);

    // While the library is read, a change would be lost or saved over it, and while the cleanup
    // holds it, written into a folder on its way to the Trash: refused, and said so.
    bool refusesChanges();
    // Takes the library as read (or the failure to read it) and reserves its tasks' slots.
    void adoptLoadedLibrary(std::optional<VideoLibrary> loaded);
    static QCoro::Task<> loadInBackground(QPointer<VideoViewModel> self, std::shared_ptr<VideoLibraryStoring> store,
                                          QUuid load);
    void sendShot(const VideoShot &shot, std::optional<QUuid> planShotID, QList<QUuid> remaining);
    void submitShot(const PendingVideo &pending, bool needsSend, QList<QUuid> remaining);
    static QCoro::Task<> awaitTask(Run run, CancellationToken cancellation);
    static QCoro::Task<> completeRun(Run run, VideoTaskResult result, CancellationToken cancellation);
    void receiveClip(const Run &run, QByteArray data, std::optional<double> cost);
    static void handleRunFailure(const Run &run, const std::exception_ptr &error, RunFailurePhase phase);
    static bool isCurrent(const Run &run);

    static QCoro::Task<> prepare(QPointer<VideoViewModel> self, ImageDownloader download, GeneratedImage image,
                                 QUuid session, QUuid preparation, CancellationToken cancellation);
    static QCoro::Task<QByteArray> startingImageBytes(ImageDownloader download, GeneratedImage image,
                                                      CancellationToken cancellation);
    void cancelPreparation();

    std::shared_ptr<VideoGenerating> m_service;
    std::shared_ptr<VideoLibraryStoring> m_store;
    CloudMediaScheduler *m_cloudScheduler;
    Sleep m_sleep;
    AsyncClock *m_deadlineClock;
    ImageDownloader m_downloadImage;
    QUrl m_videoOrigin;

    std::optional<VideoShot> m_draft;
    VideoLibrary m_library;
    std::optional<QUuid> m_activeTaskID;
    bool m_isPreparingImage = false;
    bool m_isPrivate = false;
    QString m_status;
    std::optional<QString> m_error;
    QSet<QUuid> m_endedPrivateTaskIDs;

    std::optional<TaskHandle> m_generation;
    std::optional<TaskHandle> m_preparation;
    std::optional<QUuid> m_preparationID;
    QUuid m_sessionID = QUuid::createUuid();
    std::optional<QUuid> m_operationID;
    std::optional<std::pair<VideoLibrary, std::optional<VideoShot>>> m_priorSession;
    bool m_storeIsReadable = true;
    bool m_isLoadingLibrary = false;
    // The load in flight; a clear of the library disowns it.
    std::optional<QUuid> m_loadID;
    LocalDataStoreHold m_cleanupHold{
        QStringLiteral("Wait for the local data cleanup to finish before making or saving videos.")};
};

} // namespace tessary
