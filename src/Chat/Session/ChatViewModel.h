#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "ChatConversation.h"
#include "ChatConversationStoring.h"
#include "ChatToolSettings.h"
#include "InferenceBackend.h"
#include "InferenceEvent.h"
#include "LocalDataStoreHold.h"
#include "LocalModel.h"
#include "LocalStreamCleanup.h"
#include "LocalTextStopPending.h"
#include "ModelDescriptor.h"
#include "ModelID.h"
#include "PrivateModeParticipant.h"
#include "ProviderWorkspaceAvailability.h"
#include "StreamingReplyText.h"
#include "TaskHandle.h"
#include "ToolExecuting.h"
#include "ToolRegistry.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessary {

class ProviderRegistry;
class ProviderRouter;
class ProviderSettingsStore;
class UserDefaults;

// The chat workspace's state: the conversations and the active one, the composer's draft,
// the chat models with the provider availability behind them and the selected model, the
// one running turn, and the error line. Sends a turn through the tool-calling loop, applies
// its streamed events, stops it (waiting until the local side has confirmed the stop),
// retries it and keeps the conversations saved, except while private mode holds them.
//
// Lives on the main thread. Views read the getters and follow the change signals; a signal
// is emitted only when its value really changed. Every task it starts holds it weakly and
// checks, after each wait, that it still exists and that the generation or stop it belongs
// to is still the current one; a late result changes nothing.
class ChatViewModel : public QObject, public PrivateModeParticipant {
    Q_OBJECT

public:
    // What private mode set aside: while it is held nothing is saved.
    struct SavedConversationState {
        QList<ChatConversation> conversations;
        std::optional<QUuid> activeConversationID;
        QString draft;

        friend bool operator==(const SavedConversationState &, const SavedConversationState &) = default;
    };

    struct Configuration {
        // The default chat backend (the local bridge's); an unavailable-bridge backend when null.
        std::shared_ptr<InferenceBackend> service;
        // Required; must outlive the view model.
        UserDefaults *defaults = nullptr;
        // The enabled tools when no tool settings are given.
        ToolRegistry toolRegistry;
        // Runs every tool call in place of the executor each turn would build.
        std::shared_ptr<ToolExecuting> toolExecutorOverride;
        std::shared_ptr<ChatToolSettings> toolSettings;
        // Its presence selects the provider path everywhere.
        std::shared_ptr<ProviderRegistry> providerRegistry;
        std::shared_ptr<ProviderRouter> providerRouter;
        QPointer<ProviderSettingsStore> providerSettings;
        // The providers this build offers, for the availability rows.
        QList<ProviderID> availableProviders;
        // Without one, conversations are kept in the user defaults.
        std::shared_ptr<ChatConversationStoring> conversationStore;
        // Builds a turn's network tools on the default endpoints when no tool settings are
        // given; without it those tools are not offered.
        std::function<std::shared_ptr<RemoteToolExecuting>()> remoteTools;
        // Measures tool and turn deadlines and the wait for a stop to be confirmed.
        AsyncClock *clock = &SystemClock::shared();
    };

    // The fixed inputs of one generation.
    struct GenerationInputs {
        QUuid generationID;
        QUuid conversationID;
        QUuid replyID;
        QString modelDisplayName;
        std::optional<ModelID> modelID;
        QList<ChatMessage> messages;
        QString modelName;
        ToolRegistry toolRegistry;
        std::shared_ptr<ToolExecuting> toolExecutor;
        bool toolsSupported = false;
        bool loadAnyway = false;
        bool extendedThinking = false;
        std::shared_ptr<LocalStreamCleanup> cleanup;
        std::shared_ptr<InferenceBackend> service;
        std::shared_ptr<ProviderRouter> router;
        AsyncClock *clock = nullptr;
    };

    using ConversationChange = std::function<void(ChatConversation &)>;

    static constexpr qint64 maximumMessageBytes = 262144;
    static constexpr qint64 maximumDraftImageBytes = 10485760;
    static constexpr qsizetype maximumDraftImages = 4;
    static constexpr qint64 maximumDraftBytes = 33554432;
    static constexpr qint64 historyByteLimit = 50331648;
    static constexpr qsizetype historyMessageLimit = 200;
    static constexpr qint64 pinnedExcerptLimit = 2000;
    // How long a stop may go unconfirmed before Retry Stop is offered.
    static constexpr std::chrono::seconds stopConfirmationTimeout{15};

    static const QStringList &draftImageTypes();
    static const QSet<QString> &allToolIDs();
    static QString storageKey() { return QStringLiteral("chatConversations"); }
    static QString selectedModelKey() { return QStringLiteral("selectedChatModel"); }
    static QString extendedThinkingKey() { return QStringLiteral("chatRequestExtendedThinking"); }

    explicit ChatViewModel(Configuration configuration, QObject *parent = nullptr);
    ~ChatViewModel() override;

    // Observable state.
    // Until `hasLoadedAllConversations`, the newest conversation is whole (a long one holds its
    // last messages alone) and the others hold their list fields only. Nothing waits for the
    // rest: an operation on the list made before it is in (send, new, select, rename, delete,
    // private mode, a save) is done once it is, in the order made; a change to the newest
    // conversation is made in place at once. Only erasing the history waits for it.
    const QList<ChatConversation> &conversations() const { return m_conversations; }
    bool hasLoadedAllConversations() const { return !m_pendingLoad; }
    const std::optional<QUuid> &activeConversationID() const { return m_activeConversationID; }
    const QList<LocalModel> &availableModels() const { return m_availableModels; }
    const QList<ModelDescriptor> &providerModels() const { return m_providerModels; }
    const QList<ProviderWorkspaceAvailability> &providerAvailability() const { return m_providerAvailability; }
    const std::optional<ModelID> &selectedProviderModelID() const { return m_selectedProviderModelID; }
    const QString &selectedModel() const { return m_selectedModel; }
    const QString &draft() const { return m_draft; }
    const QList<ChatImageAttachment> &draftAttachments() const { return m_draftAttachments; }
    bool isGenerating() const { return m_isGenerating; }
    bool isStopping() const { return m_isStopping; }
    bool canRetryStop() const { return m_canRetryStop; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool isModelPickerPresented() const { return m_isModelPickerPresented; }
    const std::optional<QString> &loadAnywayMessage() const { return m_loadAnywayMessage; }
    bool requestExtendedThinking() const { return m_requestExtendedThinking; }
    const std::optional<SavedConversationState> &savedConversationState() const { return m_savedConversationState; }
    const std::shared_ptr<LocalStreamCleanup> &generationCleanup() const { return m_generationCleanup; }
    const std::optional<QUuid> &stopID() const { return m_stopID; }
    const std::optional<LocalTextStopPending> &pendingStop() const { return m_pendingStop; }
    const std::optional<TaskHandle> &generationTask() const { return m_generationTask; }
    const std::optional<QUuid> &activeGenerationID() const { return m_activeGenerationID; }
    const std::optional<QUuid> &activeResponseID() const { return m_activeResponseID; }
    const std::optional<QUuid> &activeResponseConversationID() const { return m_activeResponseConversationID; }
    qint64 refreshEpoch() const { return m_refreshEpoch; }
    const std::optional<QString> &persistenceNotice() const { return m_persistenceNotice; }
    // The text of the reply that streams now (`activeResponseID`), once it has some: views show
    // it from here, without a copy. It changes with that message's content.
    std::optional<StreamingReplyText> streamingReplyText() const;

    // Written by the composer and the model picker.
    void setDraft(const QString &draft);
    void setModelPickerPresented(bool presented);
    // Also stored under "chatRequestExtendedThinking".
    void setRequestExtendedThinking(bool requested);
    // The composer reports a failed image import here.
    void setErrorMessage(const std::optional<QString> &message);

    // Derived values.
    const ChatConversation *activeConversation() const;
    std::optional<ModelDescriptor> selectedModelDescriptor() const;
    bool hasSelectedModel() const;
    std::optional<QString> selectedModelUnavailableReason() const;
    bool canChooseModel() const;
    // Providers whose requests can ask for extended thinking with this model.
    static bool supportsExtendedThinking(const ModelDescriptor &descriptor);
    bool canRetry() const;
    bool canLoadAnyway() const;

    // Models.
    QCoro::Task<> start();
    QCoro::Task<> refreshModels(bool forceRefresh);
    void selectProviderModel(const std::optional<ModelID> &model);
    // The plain picker's binding when no registry is used.
    void setSelectedModel(const QString &model);
    bool addDraftAttachment(const QByteArray &data, const QString &mimeType);
    void removeDraftAttachment(const QUuid &id);

    // Conversations.
    // Decodes the conversations the store left for later on a worker thread and completes the
    // list on this one (`allConversationsLoaded`); `start` asks for it too. Does nothing once
    // asked. The window asks once it has painted, so that the decoding does not delay it.
    void loadRemainingConversations();
    void createConversation();
    void selectConversation(const QUuid &id);
    bool renameConversation(const QUuid &id, const QString &title);
    void deleteConversation(const QUuid &id);
    void deleteAllConversations();
    // Applies the change in place, stamps `updatedAt` and saves when asked; nothing happens
    // when no conversation has the id.
    void updateConversation(const QUuid &id, bool save, const ConversationChange &change);
    void setInspectorPresented(const QUuid &id, bool save, bool presented);
    void setClusterExpanded(const QUuid &id, bool save, bool expanded, const QString &clusterID);
    void addPlanItem(const QUuid &id, bool save, const QString &text);
    void markArtifactsCancelled(const QUuid &id, bool save);
    void truncateMessages(const QUuid &id, bool save, qsizetype index);
    void persistConversations();
    static QList<ChatConversation> legacyConversations(UserDefaults &defaults, const QString &key);
    // Throws the store's error when it cannot remove its files; the turn is stopped anyway.
    void eraseChatHistory();
    // While the local data cleanup empties the conversations' folder no turn starts and nothing
    // is saved; holding waits for a save the writer still has.
    void setHeldByCleanup(bool held);
    // Writes into the store's folder take their writer from it (LocalDataStoreHold).
    const LocalDataStoreHold &cleanupHold() const { return m_cleanupHold; }

    // Private mode.
    void enterPrivateMode() override;
    void leavePrivateMode() override;
    std::optional<QString> privateModeDiscardDescription() const override;

    // Sending.
    void send();
    bool validateSubmission(const QString &text, const QList<ChatImageAttachment> &images);
    void submit(const QString &text, const QList<ChatImageAttachment> &images, bool clearDraft, bool loadAnyway);
    QList<ChatMessage> requestHistory(const ChatConversation &conversation) const;

    // Stopping and retrying.
    void cancelGeneration();
    void requestBackendStop();
    void retry(bool loadAnyway);

    // A reply that received nothing at all.
    static bool isEmptyReply(const ChatMessage &message);
    // A reply that is never saved: empty and still streaming, or empty and without a model.
    bool isPendingReply(const ChatMessage &message) const;
    static bool isPendingReply(const ChatMessage &message, const std::optional<QUuid> &activeResponseID);
    static bool isModelUnavailableMessage(const QString &text);

    // How far a stop has got; only the stop tasks use it.
    struct StopProgress;

Q_SIGNALS:
    // The list itself changed: conversations added, removed, replaced or reordered.
    void conversationsChanged();
    // The content of one conversation changed in place (a streamed token, an edit).
    void conversationChanged(const QUuid &conversationID);
    void activeConversationIDChanged();
    void availableModelsChanged();
    void providerModelsChanged();
    void providerAvailabilityChanged();
    void selectedProviderModelIDChanged();
    void selectedModelChanged();
    void draftChanged();
    void draftAttachmentsChanged();
    void isGeneratingChanged();
    void isStoppingChanged();
    void canRetryStopChanged();
    void errorMessageChanged();
    void isModelPickerPresentedChanged();
    void loadAnywayMessageChanged();
    void requestExtendedThinkingChanged();
    void savedConversationStateChanged();
    void generationCleanupChanged();
    void stopIDChanged();
    void pendingStopChanged();
    void generationTaskChanged();
    void activeGenerationIDChanged();
    void activeResponseIDChanged();
    void activeResponseConversationIDChanged();
    void refreshEpochChanged();
    void persistenceNoticeChanged();
    // The load of the stored conversations finished, whole or failed.
    void allConversationsLoaded();

private:
    void loadConversations();
    // Waits for the rest of the load and puts it in the list; a failure empties the list and
    // says why, as a failed load at start does.
    void completeConversationLoad();
    // Puts the decoded rest in the list, then runs what waited for it.
    void takeRestOfLoad();
    // Keeps `operation` for when the rest of the load is in, when one is open: whether kept.
    bool deferUntilLoaded(std::function<void()> operation);
    void runDeferredOperations();
    void setConversations(QList<ChatConversation> conversations);
    qsizetype indexOfConversation(const QUuid &id) const;
    QList<ChatConversation> persistableConversations() const;
    // Names the pending replies of now, on any thread.
    ChatConversationStoring::MessageFilter pendingReplies() const;
    // While the cleanup holds the conversations: says so, and refuses.
    bool refusedWhileHeld();

    void retryLastMessage(bool loadAnyway);
    void startTurn(const QString &text, const QList<ChatImageAttachment> &images, bool clearDraft, bool loadAnyway,
                   std::optional<qsizetype> truncateFrom);
    std::shared_ptr<ToolExecuting> turnToolExecutor(QSet<QString> &toolIDs);

    static QCoro::Task<> runGeneration(QPointer<ChatViewModel> self, GenerationInputs inputs, CancellationToken token);
    static QCoro::Task<> failGeneration(QPointer<ChatViewModel> self, std::exception_ptr error, GenerationInputs inputs,
                                        CancellationToken token);
    static QCoro::Task<> finishAfterCleanups(QPointer<ChatViewModel> self, GenerationInputs inputs,
                                             CancellationToken token);
    static bool isCurrent(const QPointer<ChatViewModel> &self, const CancellationToken &token,
                          const QUuid &generationID);

    void applyGenerationEvent(const InferenceEvent &event, const GenerationInputs &inputs);
    void appendReplyText(ChatMessage &message, QStringView text);
    // The active response's text, for the tool loop's next round.
    QString activeResponseText() const;
    void fitStreamedText();
    QUuid ensureResponseMessage(ChatConversation &conversation, const QString &displayName,
                                const std::optional<ModelID> &modelID, bool &created);
    static void upsertToolArtifact(ChatConversation &conversation, const ToolCall &call, ArtifactStatus status,
                                   const QString &payload, const QUuid &sourceMessageID);
    static void appendToolResultMessage(ChatConversation &conversation, const ToolResult &result);
    static bool removeEmptyReply(ChatConversation &conversation, const QUuid &messageID);
    void finishGeneration(const GenerationInputs &inputs);
    void finishEmptyReply(const QUuid &messageID, const QUuid &conversationID);
    void recordCleanupFailure(std::exception_ptr error, std::shared_ptr<LocalStreamCleanup> cleanup);

    void beginStop(std::optional<TaskHandle> task, std::shared_ptr<LocalStreamCleanup> cleanup);
    static QCoro::Task<> awaitStop(QPointer<ChatViewModel> self, TaskHandle task,
                                   std::shared_ptr<LocalStreamCleanup> cleanup, QUuid stopID, AsyncClock *clock);
    static QCoro::Task<> retryStop(QPointer<ChatViewModel> self, LocalTextStopPending pending,
                                   std::optional<QUuid> stopID);
    void recordPendingStop(LocalTextStopPending pending);
    void finishStop();

    void setLoadAnywayMessage(const std::optional<QString> &message);
    void setActiveConversationID(const std::optional<QUuid> &id);
    void setSelectedProviderModelID(const std::optional<ModelID> &id);
    void setDraftAttachments(const QList<ChatImageAttachment> &attachments);
    void setIsGenerating(bool value);
    void setIsStopping(bool value);
    void setCanRetryStop(bool value);
    void setSavedConversationState(std::optional<SavedConversationState> state);
    void setGenerationCleanup(std::shared_ptr<LocalStreamCleanup> cleanup);
    void setStopID(const std::optional<QUuid> &id);
    void setPendingStop(std::optional<LocalTextStopPending> pending);
    void setGenerationTask(std::optional<TaskHandle> task);
    void setActiveGenerationID(const std::optional<QUuid> &id);
    void setActiveResponseID(const std::optional<QUuid> &id);
    void setActiveResponseConversationID(const std::optional<QUuid> &id);
    void setPersistenceNotice(const std::optional<QString> &notice);

    QList<ChatConversation> m_conversations;
    // The load whose rest is not in the list yet, and its decoding once started.
    std::shared_ptr<ChatConversationLoad> m_pendingLoad;
    std::optional<QFuture<void>> m_restDecoding;
    // A thread of its own, so the decoding neither waits behind other work in the background pool
    // nor holds one of its threads while it spreads over them.
    std::unique_ptr<QThreadPool> m_loadThread;
    // How many of the first conversation's last messages the first part held, when not whole.
    qsizetype m_shownTailCount = 0;
    // What was asked for before the rest was in, in order, and whether a save is among it.
    std::vector<std::function<void()>> m_afterLoad;
    bool m_saveAfterLoad = false;
    // Set while the view model goes: what waited for the load is kept, no turn is started.
    bool m_closing = false;
    std::optional<QUuid> m_activeConversationID;
    QList<LocalModel> m_availableModels;
    QList<ModelDescriptor> m_providerModels;
    QList<ProviderWorkspaceAvailability> m_providerAvailability;
    std::optional<ModelID> m_selectedProviderModelID;
    QString m_selectedModel;
    QString m_draft;
    QList<ChatImageAttachment> m_draftAttachments;
    bool m_isGenerating = false;
    bool m_isStopping = false;
    bool m_canRetryStop = false;
    std::optional<QString> m_errorMessage;
    bool m_isModelPickerPresented = false;
    std::optional<QString> m_loadAnywayMessage;
    bool m_requestExtendedThinking = false;
    std::shared_ptr<InferenceBackend> m_service;
    std::shared_ptr<ProviderRegistry> m_providerRegistry;
    std::shared_ptr<ProviderRouter> m_providerRouter;
    QPointer<ProviderSettingsStore> m_providerSettings;
    QList<ProviderID> m_availableProviders;
    ToolRegistry m_toolRegistry;
    std::shared_ptr<ToolExecuting> m_toolExecutorOverride;
    std::shared_ptr<ChatToolSettings> m_toolSettings;
    std::function<std::shared_ptr<RemoteToolExecuting>()> m_remoteTools;
    UserDefaults &m_defaults;
    std::shared_ptr<ChatConversationStoring> m_conversationStore;
    AsyncClock *m_clock;
    std::optional<SavedConversationState> m_savedConversationState;
    std::shared_ptr<LocalStreamCleanup> m_generationCleanup;
    std::optional<QUuid> m_stopID;
    std::optional<LocalTextStopPending> m_pendingStop;
    std::optional<TaskHandle> m_generationTask;
    std::optional<QUuid> m_activeGenerationID;
    std::optional<QUuid> m_activeResponseID;
    // The active response's text, which its message's content shares.
    std::shared_ptr<QString> m_streamingText;
    std::optional<QUuid> m_activeResponseConversationID;
    qint64 m_refreshEpoch = 0;
    std::optional<QString> m_persistenceNotice;
    LocalDataStoreHold m_cleanupHold{
        QStringLiteral("Wait for the local data cleanup to finish before changing conversations.")};
};

} // namespace tessary
