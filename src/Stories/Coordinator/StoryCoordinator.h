#pragma once

// moc reads <coroutine> correctly only when QCoro brings it in first.
#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "ChatMessage.h"
#include "GuardedImageLoader.h"
#include "ImageGenerationRequest.h"
#include "JSONValue.h"
#include "KelvoImageStopPending.h"
#include "LocalDataStoreHold.h"
#include "LocalTextStopPending.h"
#include "MediaImageJob.h"
#include "ModelID.h"
#include "PrivateModeParticipant.h"
#include "ProviderID.h"
#include "StoryCompatibilityReport.h"
#include "StoryMechanicsState.h"
#include "StoryWorkspaceCoordinating.h"
#include "TaskHandle.h"

#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class CloudMediaScheduler;
class ImageGenerationCancellation;
class KelvoImageJobServing;
class ImageRejectionWriterStop;
class MediaQueueStoring;
class PrivateStoryLibraryStore;
class ProviderRegistry;
class ProviderRouter;
class ProviderSettingsStore;
class LocalStreamCleanup;
class StoryLibraryStoring;
struct PreparedStorySave;
struct StoryCharacterValueEdit;
struct StoryDocument;
struct StoryScene;
struct StoryTransferImport;

// The observed state of the coordinator, one value per field that announces its changes.
enum class StoryCoordinatorField {
    documents,
    selectedStoryID,
    setup,
    customAction,
    librarySearch,
    workspaceRevision,
    isTransferring,
    isGenerating,
    streamingNarrative,
    isGeneratingImage,
    errorMessage,
    textModels,
    textAvailability,
    imageModels,
    imageAvailability,
    illustrationJobs,
    illustrationQueueReadable,
    // The selected story's mechanics and continuation check arrived from the worker thread.
    selectedStoryChecks,
};

// The two costly things derived from a story: its replayed mechanics (none when the replay
// fails) and its continuation check. Both run on a worker thread, so each must be safe to call
// from any thread.
struct StoryChecks {
    std::function<std::optional<StoryMechanicsState>(const StoryDocument &)> mechanics;
    std::function<StoryCompatibilityReport(const StoryDocument &)> continuation;

    // The replay and the continuation check of the shipped story scripts.
    static StoryChecks shipped();
};

// The one story coordinator of the application: the library, the selection, the set-up draft,
// the model choices and the gates of the Stories destination; later the turns and the
// illustrations. Lives on the interface thread. Every observed field announces a real change
// only, through `fieldChanged` and the protocol's `changed`.
//
// A story's replay and continuation check take seconds for long stories, so the gates never run
// them: they read the one cached answer for the selected story, and while none is there a
// worker thread computes it and the gates answer as for a story that cannot continue yet. The
// answer is applied only when the workspace revision and the selected story are still those it
// was computed for.
class StoryCoordinator final : public StoryWorkspaceCoordinating, public PrivateModeParticipant {
    Q_OBJECT

public:
    struct Configuration {
        std::shared_ptr<StoryLibraryStoring> store;
        std::shared_ptr<ProviderRegistry> registry;
        std::shared_ptr<ProviderRouter> router;
        ProviderSettingsStore *settings = nullptr; // must outlive the coordinator
        QList<ProviderID> availableProviders;
        CloudMediaScheduler *cloudScheduler = nullptr; // must outlive the coordinator
        // None: the coordinator chooses (the file beside an on-disk library, else memory).
        std::shared_ptr<MediaQueueStoring> illustrationQueueStore;
        // Under the test harness the illustration queue is never written to disk.
        bool isRunningUnderTests = false;
        // Makes the in-memory library of one stay in private mode. None: one that downloads
        // pictures through the system's resolver, and nothing under the test harness.
        std::function<std::shared_ptr<PrivateStoryLibraryStore>()> makePrivateStore;
        StoryChecks checks = StoryChecks::shipped();
    };

    // Loads the saved illustration queue and gives the cloud scheduler back the places of the
    // illustrations still in flight; loads no library and lists no models.
    explicit StoryCoordinator(Configuration configuration, QObject *parent = nullptr);
    ~StoryCoordinator() override;

    // A read-only story may be read and exported but neither continued, edited nor illustrated:
    // a read-only source, or a copy whose "transferPolicy" holds "readOnly" as JSON true
    // (StoryDocument::isReadOnly).
    static bool isReadOnlyStory(const StoryDocument &story);
    // "label — desc" of a Special definition, the label alone when the description is blank,
    // none without a label.
    static std::optional<QString> specialDisplayLabel(const std::optional<JSONValue> &special);

    // The coordinator's own state, beyond the protocol.
    const QList<StoryDocument> &documents() const { return m_documents; }
    const QList<MediaImageJob> &illustrationJobs() const { return m_illustrationJobs; }
    bool illustrationQueueReadable() const { return m_illustrationQueueReadable; }
    const QSet<QUuid> &endedPrivateIllustrationIDs() const { return m_endedPrivateIllustrationIDs; }
    QUuid illustrationOwnerRevision() const { return m_illustrationOwnerRevision; }
    MediaQueueStoring &illustrationQueueStore() const { return *m_illustrationQueueStore; }
    bool isTransferring() const { return m_isTransferring; }
    std::optional<qsizetype> selectedStoryIndex() const;

    // The narrator and illustration model lists, the local bridge's catalogue rediscovered first
    // when asked. Two overlapping refreshes each write their lists; the later one wins.
    QCoro::Task<> refreshModels(bool refreshLocalCatalog);

    // The replayed mechanics and the continuation check of `document`, each from its one-entry
    // cache when the cached document is equal, else computed here. For actions, never for reads.
    std::optional<StoryMechanicsState> mechanicsState(const StoryDocument &document);
    StoryCompatibilityReport compatibilityReport(const StoryDocument &document);
    // Forgets both caches and any prepared import, and renews the workspace revision.
    void invalidateCaches();
    // Stores the document stamped with the current time; replaces the listed copy with it (a
    // story not listed stays unlisted), re-sorts, clears the message and the caches. A failed
    // save changes nothing in memory.
    void saveDocument(const StoryDocument &document);
    // The same in two steps: the document stamped, and prepared by the library store (off the
    // interface thread), then written and listed on it.
    static StoryDocument stampedNow(StoryDocument document);
    void commitSave(const PreparedStorySave &prepared);
    // The part of a save after its write: the listed copy replaced and the order, the message
    // and the caches as commitSave leaves them.
    void commitSaved(const StoryDocument &stamped);
    // Throws when `revision` is stale, the workspace is busy, or (with `writable`) the selected
    // story cannot be edited.
    void requireEditable(const QUuid &revision, bool writable);
    // The library writes asked for through writeLibraryApart that have not landed yet.
    int pendingLibraryWrites() const { return m_libraryWrites; }

    // The character edits' steps: the current scene's branch (given the stored story's replay
    // when it is known) and the starting setup's branch (each returns the edited working copy,
    // or throws), and the portrait read, which runs off
    // the interface thread and gives a metadata-free PNG of at most 6 MiB.
    static StoryDocument applyCharacterEdit(const StoryDocument &stored, StoryDocument working,
                                            const StoryCharacterEditDraft &draft, const JSONValue::Object &profileSets,
                                            const JSONValue::Array &profileClears,
                                            const QList<StoryCharacterValueEdit> &valueEdits,
                                            const std::optional<StoryMechanicsState> &replayed = std::nullopt);
    static StoryDocument applySetupEdit(const StoryDocument &previous, StoryDocument working,
                                        const StoryCharacterEditDraft &draft, const JSONValue::Object &profileSets,
                                        const JSONValue::Array &profileClears,
                                        const QList<StoryCharacterValueEdit> &valueEdits);
    static QByteArray readPortraitPNG(const QUrl &file);
    // Runs `edit` over the library store off the interface thread (its save prepared there, none
    // when nothing changed), then saves while `revision` is still the workspace's, else throws
    // staleOwner. The caller keeps the coordinator transferring meanwhile.
    QCoro::Task<bool> saveEditApart(std::function<std::optional<PreparedStorySave>(const StoryLibraryStoring &)> edit,
                                    QUuid revision);

    // Whether the selected story's checks are being computed on the worker thread.
    bool isCheckingSelectedStory() const { return m_runningCheck.has_value(); }

    // StoryWorkspaceCoordinating.
    QList<StoryLibraryPresentation> libraryPresentations() const override;
    std::optional<StoryDocument> selectedStory() const override;
    QList<StoryCharacterPresentation> castPresentations() const override;
    QList<StoryLedgerEntryPresentation> ledgerEntries() const override;
    QUuid workspaceRevision() const override { return m_workspaceRevision; }
    bool canEditSelectedStory() const override;
    bool isIdle() const override;
    bool canBranch() const override;
    bool canContinue() const override;
    std::optional<QString> continuationBlockReason() const override;
    std::optional<QString> compatibilityNotice() const override;
    std::optional<JSONValue> specialRecord() const override;
    QCoro::Task<bool> saveSpecialSettings(StorySpecialEditDraft draft, QUuid revision) override;
    std::optional<QString> specialLabel() const override;
    std::optional<QString> specialStatusText() const override;
    bool canUseSpecial() const override;
    void useSpecial() override;
    bool canRecheckCompatibility() const override;
    void recheckCompatibility(const QUuid &revision) override;
    bool isIllustrationError() const override;
    QString librarySearch() const override { return m_librarySearch; }
    void setLibrarySearch(const QString &search) override;
    std::optional<QString> selectedStoryID() const override { return m_selectedStoryID; }
    std::optional<StoryLibraryPresentation> selectedLibraryItem() const override;
    std::optional<StoryScenePresentation> latestScene() const override;
    QList<StoryScenePresentation> scenePresentations() const override;
    QString streamingNarrative() const override { return m_streamingNarrative; }
    StorySetupDraft setup() const override { return m_setup; }
    void setSetup(const StorySetupDraft &setup) override;
    QString customAction() const override { return m_customAction; }
    void setCustomAction(const QString &action) override;
    bool isGenerating() const override { return m_isGenerating; }
    bool isGeneratingImage() const override { return m_isGeneratingImage; }
    std::optional<QString> illustratingSceneID() const override;
    bool canRetryIllustrationStop() const override;
    QList<MediaImageJob> trackedIllustrationJobs() const override;
    qsizetype endedPrivateIllustrationCount() const override { return m_endedPrivateIllustrationIDs.size(); }
    QSet<QUuid> takeEndedPrivateIllustrationIDs() override;
    bool canEditCharacters() const override;
    bool canRetry() const override;
    std::optional<QString> errorMessage() const override { return m_errorMessage; }
    QList<ModelDescriptor> textModels() const override { return m_textModels; }
    QList<ProviderWorkspaceAvailability> textAvailability() const override { return m_textAvailability; }
    std::optional<ModelID> selectedTextModelID() const override;
    QList<ModelDescriptor> imageModels() const override { return m_imageModels; }
    QList<ProviderWorkspaceAvailability> imageAvailability() const override { return m_imageAvailability; }
    std::optional<ModelID> selectedImageModelID() const override;
    bool imageRejectionRecoveryEnabled() const override;
    void setImageRejectionRecoveryEnabled(bool enabled) override;
    bool canRetryWriterStop() const override;
    void retryWriterStop() override;
    QCoro::Task<> loadLibrary() override;
    QCoro::Task<> abandonEndedPrivateIllustrations(QSet<QUuid> ids) override;
    void selectStory(const QString &id) override;
    void startNewStory() override;
    void reviewDraftSetup() override;
    bool beginStory() override;
    QCoro::Task<StoryImportPreviewPresentation> prepareImport(QUrl file) override;
    QCoro::Task<bool> commitImport() override;
    void cancelImport() override;
    QCoro::Task<> exportPlaythrough(QUrl file, QUuid revision) override;
    QCoro::Task<bool> renameStory(QString title, QUuid revision) override;
    QCoro::Task<bool> branchStory(qsizetype sceneCount, QString title, QUuid revision) override;
    QCoro::Task<bool> saveCharacterEdit(const StoryCharacterEditDraft &draft, QUuid revision) override;
    void choose(const StoryChoicePresentation &choice) override;
    void submitCustomAction() override;
    void stopGeneration() override;
    void retryScene() override;
    void undoLastTurn() override;
    void deleteSelectedStory() override;
    void selectNarratorModel(const ModelID &model) override;
    void selectImageModel(const ModelID &model) override;
    void illustrateLatestScene() override;
    void stopIllustration() override;
    void checkIllustrationResult(const QUuid &job) override;
    void abandonIllustrationTracking(const QUuid &job) override;
    void continueWithoutImages() override;

    // Import, export and branching (StoryCoordinatorTransfer.cpp).
    // The title itself when no listed story has it in any letter case, else the first free of
    // "<title> (copy)", "<title> (copy 2)", "<title> (copy 3)" and so on.
    QString makeCopyTitle(const QString &title) const;
    // A copy of `document` as a new story: a new id, `title`, the current time, its
    // "transferProvenance", no "standalone", each authored character's id pinned, new scene ids.
    static StoryDocument makeTransferProvenance(const StoryDocument &document, const QString &title,
                                                const QString &sourceApp);
    // The import read by prepareImport and waiting for commitImport or cancelImport.
    const StoryTransferImport *preparedImport() const { return m_preparedImport.get(); }
    std::optional<QUuid> importRevision() const { return m_importRevision; }

    // The story turn (StoryCoordinatorTurn*.cpp).
    //
    // The one path that starts a narrated turn: the gates, the narrator model, the replay, the
    // Special and canon checks and the two messages, all before anything is sent. An absent
    // action asks for the opening scene. Refusals of the gates are silent; failures go to
    // errorMessage. Never throws.
    //
    // The gates and the model are checked here; the turn then reads as generating while the
    // story's checks (when not yet known) and the costly steps are computed off the interface
    // thread, and it is sent only when the story, the selection and the models are still those
    // they were computed for (else it is prepared again from what is current). Stop or another
    // selection meanwhile drops it with nothing sent; when it does not start, the action, the
    // Retry memory and the composer's text are as they were before it was asked for.
    void continueStory(const std::optional<QString> &action, const std::optional<QString> &specialID);
    // What applying a turn's scene gave: the new scene's id (none: nothing applied, the reason in
    // errorMessage) and whether the scene is to be illustrated.
    struct AppliedScene {
        std::optional<QString> sceneID;
        bool illustrate = false;
    };
    // Records a validated scene in the library's copy of the story, with the turn's undo
    // record, and saves it. The story on disk and in the library is unchanged on any failure.
    AppliedScene applyScene(const StoryScene &scene, const std::optional<QString> &action, const QString &storyID,
                            const std::optional<QString> &specialID);
    // The running turn's identity; none while idle or once the turn was stopped.
    std::optional<QUuid> generationID() const { return m_generationID; }

    // Private mode and erasing the library (StoryCoordinatorPrivateMode.cpp).
    //
    // Entering sets the library, the selection and the illustration queue aside in memory and
    // works on an empty in-memory library; leaving drops it and brings them back as they were.
    // Neither writes anything, and each does nothing when already in that state.
    void enterPrivateMode() override;
    void leavePrivateMode() override;
    // "1 story", "3 stories": the private stories leaving would drop.
    std::optional<QString> privateModeDiscardDescription() const override;
    // The one switch every load, save and delete of stories, their media and the illustration
    // queue follows.
    bool isPrivateModeActive() const { return bool(m_privateStore); }
    // For the local data cleanup: erases the on-disk library and forgets every story, also the
    // ones set aside by private mode, and the illustration queues. Throws StoryTransferError,
    // stopping nothing, while work runs; passes the store's error on once the work is stopped.
    // Either way the stories, the queues and the revisions stay as they were.
    void eraseLibrary();
    // Why `eraseLibrary` would refuse now; none when it would erase.
    std::optional<QString> eraseRefusal() const;
    // While the local data cleanup empties the library's folder no turn or illustration starts
    // and nothing is saved.
    void setHeldByCleanup(bool held);
    // Writes into the store's folder take their writer from it (LocalDataStoreHold).
    const LocalDataStoreHold &cleanupHold() const { return m_cleanupHold; }

Q_SIGNALS:
    void fieldChanged(tessary::StoryCoordinatorField field);

private:
    friend class StoryCoordinatorProbe; // the tests' window on the state later steps write

    // What the worker thread derived from one story.
    struct DerivedState {
        std::optional<StoryMechanicsState> mechanics;
        StoryCompatibilityReport report;
        // The continuation check of the story without its transfer policy has no reasons.
        bool branchable = false;
    };
    struct RunningCheck {
        QUuid revision;
        StoryDocument document;
    };
    // What the selected story's cast and ledger were built from: within one revision the story
    // changes only by an illustration (stamped anew), and its replayed state arrives once.
    struct PresentationKey {
        QUuid revision;
        QString storyID;
        double updatedAt = 0;
        qsizetype sceneCount = 0;
        bool replayed = false;

        friend bool operator==(const PresentationKey &, const PresentationKey &) = default;
    };
    PresentationKey presentationKey(const StoryDocument &selected) const;

    // Whether two copies hold the same story: at once when they share their storage (a copy of
    // the listed story, as the caches keep), else compared in full. The interface thread asks
    // on every read of the gates, and a full compare of a long story takes milliseconds.
    static bool isSameStory(const StoryDocument &a, const StoryDocument &b);
    static DerivedState derive(const StoryChecks &checks, const StoryDocument &document);
    // The same on worker threads, the replay and the continuation check side by side.
    static QCoro::Task<DerivedState> deriveApart(StoryChecks checks, StoryDocument document);
    // The same from a worker thread: the replay on it, in the script context of the scope it
    // holds open, and the continuation check beside it on another.
    static DerivedState deriveHere(const StoryChecks &checks, const StoryDocument &document);
    // The continuation check and the branch check, without the replay.
    static DerivedState checkContinuation(const StoryChecks &checks, const StoryDocument &document);
    StoryLibraryStoring &libraryStore() const;
    // The same for a write; throws LocalDataStoreHeldError while the cleanup holds the library.
    StoryLibraryStoring &writableLibraryStore() const;
    void announce(StoryCoordinatorField field);
    template <typename T>
    void assign(T &member, const T &value, StoryCoordinatorField field)
    {
        if (member == value)
            return;
        member = value;
        announce(field);
    }
    void setErrorMessage(const std::optional<QString> &message);
    void setDocuments(const QList<StoryDocument> &documents);
    void setSelectedStoryID(const std::optional<QString> &id);
    void setStreamingNarrative(const QString &text);
    void setModelLabels(const std::optional<QString> &text, const std::optional<QString> &image);
    void reclaimIllustrationSlots();
    void sortDocuments();
    // Reads the library off the interface thread when the store allows it.
    QCoro::Task<QList<StoryDocument>> listStories();
    // What a crash left in the listed stories' media, named by neither a story nor an entry of
    // the illustration queues, goes; only while the workspace is idle.
    QCoro::Task<> removeUnnamedMedia(std::shared_ptr<StoryLibraryStoring> store, QList<StoryDocument> stories);

    const StoryDocument *selectedDocument() const;
    // The derived state of the selected story when it is known; starts computing it when not.
    const DerivedState *selectedDerivedState() const;
    void startCheck(const StoryDocument &document) const;
    void applyCheck(const QUuid &revision, const StoryDocument &document, DerivedState state);
    const StoryMechanicsState *selectedMechanics() const;
    StorySceneContext sceneContext(const StoryDocument &document) const;

    // A library write that the interface thread does not wait for: `write` is asked of the
    // library at once (so it lands after every write asked before it), and the coordinator is
    // busy until it has. Then, on the interface thread, `failed` runs when it failed, `landed`
    // when it was written to the library still in use (private mode may have swapped it), and a
    // waiting turn goes on.
    void writeLibraryApart(QCoro::Task<> write, std::function<void()> landed,
                           std::function<void(const std::exception &)> failed);
    static QCoro::Task<> landLibraryWrite(QPointer<StoryCoordinator> self, std::shared_ptr<StoryLibraryStoring> store,
                                          QCoro::Task<> write, std::function<void()> landed,
                                          std::function<void(const std::exception &)> failed);
    // Makes a change of a story with `change` off the interface thread, the coordinator
    // transferring meanwhile; then, while `revision` is still the workspace's (else staleOwner),
    // writes the changed story as writeLibraryApart does, `landed` given it, and returns once it
    // has landed or failed. Throws what `change` throws.
    QCoro::Task<> writeChangeApart(std::function<StoryDocument()> change, QUuid revision,
                                   std::function<void(const StoryDocument &)> landed,
                                   std::function<void(const std::exception &)> failed);
    // Whether the coordinator would be idle but for the library writes under way.
    bool isIdleButForWrites() const;
    int m_libraryWrites = 0;
    bool m_savedLibraryChanged = false;

    // Import, export and branching (StoryCoordinatorTransfer.cpp).
    friend class StoryCoordinatorTransferProbe; // the transfer tests' window
    std::shared_ptr<StoryLibraryStoring> activeLibrary() const;
    void setTransferring(bool on);
    // Stores a transferred copy as a new story while `expected` is still the workspace
    // revision, then lists it first and selects it; a copy stored after a change is deleted.
    QCoro::Task<bool> storeTransferredCopy(StoryDocument copy, QMap<QString, QByteArray> assets,
                                           std::shared_ptr<StoryLibraryStoring> library, QUuid expected,
                                           bool clearsErrorMessage);
    // Runs on the interface thread each time a transfer resumes from a wait, before the
    // revision is compared: tests change the library there.
    std::function<void()> m_transferResumed;
    std::shared_ptr<const StoryTransferImport> m_preparedImport;

    Configuration m_configuration;
    QList<StoryDocument> m_documents;
    // Counts every setDocuments: a listing read while it moved is stale.
    quint64 m_documentsGeneration = 0;
    mutable std::optional<std::pair<StoryDocument, std::optional<StoryMechanicsState>>> m_mechanicsCache;
    mutable std::optional<std::pair<StoryDocument, StoryCompatibilityReport>> m_compatibilityCache;
    // The selected story's derived state as the worker computed it, keyed by the document.
    mutable std::optional<std::pair<StoryDocument, DerivedState>> m_derivedCache;
    mutable std::optional<RunningCheck> m_runningCheck;
    // The cast and the ledger as last built, read again on every change the views are told of.
    mutable std::optional<std::pair<PresentationKey, QList<StoryCharacterPresentation>>> m_castCache;
    mutable std::optional<std::pair<PresentationKey, QList<StoryLedgerEntryPresentation>>> m_ledgerCache;
    std::optional<QString> m_selectedStoryID;
    StorySetupDraft m_setup;
    QString m_customAction;
    QString m_librarySearch;
    QUuid m_workspaceRevision = QUuid::createUuid();
    bool m_isTransferring = false;
    std::optional<QUuid> m_importRevision;
    std::optional<QString> m_draftSetupStoryID;
    bool m_isGenerating = false;
    QString m_streamingNarrative;
    bool m_isGeneratingImage = false;
    std::optional<QString> m_illustrationSceneID;
    std::optional<QString> m_errorMessage;
    QList<ModelDescriptor> m_textModels;
    QList<ProviderWorkspaceAvailability> m_textAvailability;
    QList<ModelDescriptor> m_imageModels;
    QList<ProviderWorkspaceAvailability> m_imageAvailability;
    std::unique_ptr<ImageRejectionWriterStop> m_imageRecoveryStop;
    std::shared_ptr<MediaQueueStoring> m_illustrationQueueStore;
    QList<MediaImageJob> m_illustrationJobs;
    std::optional<QList<MediaImageJob>> m_savedIllustrationJobs;
    QSet<QUuid> m_endedPrivateIllustrationIDs;
    QUuid m_illustrationOwnerRevision = QUuid::createUuid();
    bool m_illustrationQueueReadable = true;
    std::shared_ptr<PrivateStoryLibraryStore> m_privateStore;
    LocalDataStoreHold m_cleanupHold{
        QStringLiteral("Wait for the local data cleanup to finish before playing or changing stories.")};
    QPointer<ProviderSettingsStore> m_settings;
    std::optional<QUuid> m_textStopID;
    std::optional<LocalTextStopPending> m_pendingTextStop;
    bool m_textRetryInFlight = false;
    std::optional<QString> m_lastAction;
    std::optional<QString> m_lastSpecialID;
    std::optional<QString> m_retryStoryID;
    std::optional<KelvoImageStopPending> m_pendingImageStop;
    bool m_imageRetryInFlight = false;
    std::optional<QUuid> m_imageStopID;
    std::optional<QString> m_illustrationErrorMessage;

    // The story turn.
    friend class StoryTurnProbe; // the tests' window on the turn's stop state
    struct TurnInputs {
        QUuid generationID;
        std::shared_ptr<ProviderRouter> router;
        ModelID model;
        QList<ChatMessage> messages;
        std::shared_ptr<LocalStreamCleanup> cleanup;
        std::shared_ptr<StoryDocument> snapshot;
        // The snapshot's replay, as the gates had it.
        std::shared_ptr<const StoryMechanicsState> mechanics;
        std::optional<QString> action;
        std::optional<QString> specialID;
    };
    // What the steps before a turn's request are computed from, and what they give.
    struct TurnPreparation {
        QUuid id;
        QUuid revision;
        StoryDocument document;
        StoryMechanicsState mechanics;
        ModelDescriptor model;
        std::optional<ModelDescriptor> imageModel;
        std::optional<QString> action;
        std::optional<QString> specialID;
    };
    struct PreparedTurn {
        QList<ChatMessage> messages;
        std::optional<QString> failure;
    };
    // The Special preflight, the canon check and the two messages; runs on any thread.
    static PreparedTurn prepareTurnMessages(const TurnPreparation &preparation);
    static QCoro::Task<> prepareTurn(QPointer<StoryCoordinator> self, TurnPreparation preparation);
    void startPreparedTurn(const TurnPreparation &preparation, PreparedTurn prepared);
    const ModelDescriptor *narratorModel() const;
    std::optional<ModelDescriptor> storyImageModel() const;
    static QCoro::Task<> runGeneration(QPointer<StoryCoordinator> self, TurnInputs inputs, CancellationToken token);
    void showTurnNarration(const QUuid &generationID, const QString &narration);
    // A scene applied to a copy of its story, off the interface thread: the story to save and the
    // new scene's id, or the sentence that refused it.
    struct PreparedScene {
        StoryDocument base; // the library's copy it was prepared from
        StoryDocument story;
        QString sceneID;
        std::optional<QString> failure;
        // The checks of `story`, when they were computed with it.
        std::optional<DerivedState> checks;
        // Its save, when it was prepared with it.
        std::shared_ptr<const PreparedStorySave> save;
        // Whether `save` was written off the interface thread, and how that failed, if it did.
        bool written = false;
        std::exception_ptr writeFailure;
    };
    // `replayed` is the base's replay when it is known: a replay never reads the action chosen
    // in the last scene, so it holds for the story with the action too.
    static PreparedScene prepareScene(const StoryDocument &base, const StoryScene &scene,
                                      const std::optional<QString> &action, const std::optional<QString> &specialID,
                                      const StoryMechanicsState *replayed = nullptr);
    AppliedScene commitScene(PreparedScene prepared, const StoryScene &scene, const std::optional<QString> &action,
                             const std::optional<QString> &specialID);
    void finishTurn(const TurnInputs &inputs, std::optional<PreparedScene> prepared, const StoryScene &scene);
    void failTurn(const QUuid &generationID, const CancellationToken &token, std::exception_ptr error,
                  const std::shared_ptr<LocalStreamCleanup> &cleanup);
    void resetTurn();
    void setIsGenerating(bool on);
    void recordTextStopPending(LocalTextStopPending pending);
    static QCoro::Task<> confirmTextStop(QPointer<StoryCoordinator> self, std::optional<TaskHandle> task,
                                         std::shared_ptr<LocalStreamCleanup> cleanup, QUuid stopID);
    static QCoro::Task<> retryTextStop(QPointer<StoryCoordinator> self, LocalTextStopPending pending);
    std::optional<QUuid> m_generationID;
    std::optional<TaskHandle> m_generationTask;
    std::shared_ptr<LocalStreamCleanup> m_textCleanup;

    // Illustrations (StoryCoordinatorIllustration*.cpp).
public:
    // The request that waits while another illustration runs; a newer one replaces it.
    struct PendingIllustration {
        QString storyID;
        QString sceneID; // the scene's request identifier
        friend bool operator==(const PendingIllustration &, const PendingIllustration &) = default;
    };
    // What a cloud illustration's run takes from its surroundings; tests inject their clocks
    // and a loader that reaches their loopback image host.
    struct IllustrationRunEnvironment {
        AsyncClock *clock = nullptr;       // the runner's look-up deadline; the continuous clock when absent
        AsyncClock *writerClock = nullptr; // the prompt writer's limit; the continuous clock when absent
        std::function<GuardedImageLoader()> makeLoader;
    };
    void setIllustrationRunEnvironment(IllustrationRunEnvironment environment)
    {
        m_illustrationRunEnvironment = std::move(environment);
    }

    // Checks the story, the scene and the model, queues a cloud job (saved before anything is
    // sent) and starts the run; waits while another illustration runs. Never throws: refusals
    // are silent or set both error fields.
    void illustrateScene(const QString &storyID, const QString &sceneID, bool clearsErrors,
                         const std::optional<MediaImageJob> &resumedJob = std::nullopt);
    // A job that may still run or be paid for remotely: not abandoned, and being sent, with the
    // provider, or holding results. Such a job blocks a new request for its scene.
    static bool isUnresolvedIllustration(const MediaImageJob &job);
    // The five-line prompt of a scene's picture.
    static QString illustrationPrompt(const StoryScene &scene, const StoryDocument &story);
    // Writes the queue (nothing in private mode); throws `damaged` once the file could not be read.
    void saveIllustrationQueue();
    // The runner's save of a changed job; throws CancelledError when the job is no longer this
    // owner's, and the save's error (the job put back) when it fails.
    void recordIllustrationJobUpdate(const MediaImageJob &job, const QUuid &ownerRevision);
    // Ends the illustration `generationID` names, and starts a waiting request.
    void finishIllustration(const QUuid &generationID);
    // Makes the stored picture the scene's image and saves the story through `store`; returns the
    // picture it replaced. Throws storyNotFound or the save's error, changing nothing.
    // The story is written off the interface thread; one changed meanwhile gets the picture again.
    QCoro::Task<std::optional<QUrl>> storeIllustrationResult(QUrl location, QString storyID, QString sceneID,
                                                             std::shared_ptr<StoryLibraryStoring> store);
    std::optional<PendingIllustration> pendingIllustration() const { return m_pendingIllustration; }

private:
    friend class StoryIllustrationProbe; // the illustration tests' window
    struct IllustrationInputs {
        std::shared_ptr<ProviderRouter> router;
        ModelDescriptor model;
        MediaImageJob job;
        QUuid ownerRevision;
        ImageGenerationRequest request;
        QUuid generationID;
        QString storyID;
        QString sceneID;
        std::optional<MediaImageJob> resumedJob;
        std::shared_ptr<StoryLibraryStoring> store;
        QPointer<ImageRejectionWriterStop> writerStop;
        CloudMediaScheduler *scheduler = nullptr;
        IllustrationRunEnvironment environment;
    };
    void reportIllustrationError(const QString &text);
    void clearIllustrationError();
    void setIsGeneratingImage(bool on);
    void setIllustrationJobs(const QList<MediaImageJob> &jobs);
    static QCoro::Task<> runIllustration(QPointer<StoryCoordinator> self, IllustrationInputs inputs,
                                         CancellationToken token);
    // The one end of every failed run.
    static void failIllustration(QPointer<StoryCoordinator> self, const IllustrationInputs &inputs,
                                 const CancellationToken &token, std::exception_ptr error);
    // Takes a finished cloud job out of the queue and frees its place; throws the save's error.
    QCoro::Task<> releaseIllustrationJob(const MediaImageJob &job);
    void finishIllustrationStop();
    // Marks a job tracked or abandoned and saves the queue; a failed save undoes the mark.
    bool markIllustrationTracking(qsizetype index, bool abandoned);
    static QCoro::Task<> confirmIllustrationStop(QPointer<StoryCoordinator> self, TaskHandle task, QUuid stopID);
    static QCoro::Task<> retryIllustrationStop(QPointer<StoryCoordinator> self, KelvoImageStopPending pending,
                                               std::shared_ptr<KelvoImageJobServing> canceller);
    std::optional<PendingIllustration> m_pendingIllustration;
    std::optional<QUuid> m_imageGenerationID;
    std::optional<TaskHandle> m_imageGenerationTask;
    std::shared_ptr<ImageGenerationCancellation> m_imageCancellation;
    std::shared_ptr<KelvoImageJobServing> m_imageJobCanceller;
    IllustrationRunEnvironment m_illustrationRunEnvironment;

    // Private mode and erasing the library.
    friend class StoryPrivateModeProbe; // the tests' window on what private mode set aside
    struct SavedLibraryState {
        QList<StoryDocument> documents;
        std::optional<QString> selectedStoryID;
    };
    // Keeps the task ids of the jobs that may still hold cloud work, so their places can be
    // released once their library has gone.
    void handOverUnresolvedIllustrations(const QList<MediaImageJob> &jobs);
    void clearRetryAndError();
    // Present exactly while m_privateStore is.
    std::optional<SavedLibraryState> m_savedLibraryState;

    // A turn asked for and not yet sent: it waits for the selected story's checks when they are
    // not known, then passes the gates and is prepared off the interface thread. It is dropped
    // when another story is selected or Stop is chosen. The coordinator reads as generating
    // meanwhile.
    struct WaitingTurn {
        QString storyID;
        std::optional<QString> action;
        std::optional<QString> specialID;
        // What asking for it replaced, given back when it does not start.
        std::optional<QString> lastAction;
        std::optional<QString> lastSpecialID;
        std::optional<QString> retryStoryID;
        std::optional<QString> composerText;
        // Set while it is being prepared.
        std::optional<QUuid> preparation;
    };
    std::optional<WaitingTurn> m_waitingTurn;
    // Takes the waiting turn on as far as it can go now: waits for the checks, refuses, or
    // starts its preparation.
    void advanceWaitingTurn();
    // Ends the waiting turn with nothing sent; `givesBack` restores what asking for it replaced.
    void endWaitingTurn(bool givesBack);
    // Runs on the interface thread each time a turn resumes from a wait, before anything is
    // checked again: tests change the story, the selection or the coordinator there.
    std::function<void()> m_turnResumed;
};

} // namespace tessary

Q_DECLARE_METATYPE(tessary::StoryCoordinatorField)
