#pragma once

#include <QCoro/QCoroTask>

#include "ArtifactDeriver.h"
#include "ChatConversation.h"
#include "ChatViewModel.h"
#include "ResearchArtifact.h"
#include "ResearchPlanItem.h"
#include "StreamingReplyDerivation.h"
#include "TopicClusterer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace tessary {

// The research workspace of the chat's active conversation: its artifacts merged from the
// messages and from what is stored, its plan, the inspector flag and the open topic groups.
// Owns no data: every change goes through the chat view model's conversation mutators, which
// stamp the conversation and save it. Lives on the main thread.
class ResearchViewModel : public QObject {
    Q_OBJECT

public:
    using PlanChange = std::function<void(ResearchPlanItem &)>;

    explicit ResearchViewModel(ChatViewModel *chatModel, QObject *parent = nullptr);

    ChatViewModel *chatModel() const { return m_chatModel; }
    // Assigning the model already held changes nothing.
    void setChatModel(ChatViewModel *chatModel);

    const ArtifactDeriver &deriver() const { return m_deriver; }
    const TopicClusterer &clusterer() const { return m_clusterer; }

    const ChatConversation *activeConversation() const;
    // The active conversation's artifacts that are not dismissed, in stored order.
    QList<ResearchArtifact> visibleArtifacts() const;

    // Derives the artifacts of every message that changed since the last sync and merges them
    // with the stored ones; writes only when the result differs from what is stored, and saves
    // unless a turn runs in the conversation (its end saves it). A reply that streams is
    // derived on a pool thread from where the last sync left it, and merged when that is done.
    // A long conversation met for the first time is derived on a pool thread too and merged
    // once that is done; until then its stored artifacts stand.
    void syncArtifacts();
    // Whether a derivation of the active conversation runs on the pool thread: a first one, or
    // a step of the reply that streams.
    bool isDerivingInBackground() const { return m_backgroundConversationID.has_value() || m_runningSteps > 0; }
    // Conversations of more messages than this are first derived on a pool thread.
    static constexpr qsizetype backgroundDerivationMessages = 2'000;

    void setInspectorPresented(bool presented);
    void togglePin(const ResearchArtifact &artifact);
    void dismiss(const ResearchArtifact &artifact);
    void setClusterExpanded(const QString &clusterID, bool expanded);
    void addPlanItem(const QString &text);
    void renamePlanItem(const ResearchPlanItem &plan, const QString &text);
    void updatePlanItem(const ResearchPlanItem &plan, const PlanChange &change);
    void deletePlanItem(const ResearchPlanItem &plan);

    // Whether a stored custom artifact stands for a derived one with another id: the same
    // message, kind, normalised payload and category, stored under the ordinal key of the
    // derived one. Only images and links have such counterparts.
    static bool matchesLegacyArtifact(const ResearchArtifact &stored, const ResearchArtifact &derived, int ordinal);

    static QString interruptedPayload() { return QStringLiteral("Interrupted before completion"); }

Q_SIGNALS:
    void chatModelChanged();
    // Another conversation became active, or the active one's research changed: its artifacts,
    // plan, open topic groups or inspector flag. Not for its messages alone (a reply's tokens).
    void changed();

private:
    // What derivation read of one message, to tell whether it changed, and what it gave.
    struct DerivedMessage {
        QUuid id;
        Timestamp createdAt;
        QString content;
        QList<ResearchArtifact> artifacts;
        // Only messages with any of these have them: a long chat holds one entry per message.
        struct Rare {
            // For the reply that streams, its text and size instead of `content`: a copy of its
            // content held here would make its next token copy it whole.
            std::shared_ptr<const QString> streamingText;
            qsizetype streamingSize = -1;
            std::shared_ptr<StreamingReplyDerivation> steps;
            std::optional<QString> thinking;
            QList<ToolCall> toolCalls;
            QList<ToolResult> toolResults;
            std::optional<GroundingMetadata> grounding;
            // For each tool call: the id of its result and the id of its own card.
            QList<std::pair<QUuid, QUuid>> calls;
        };
        std::shared_ptr<Rare> rare;
    };

    // What the merge reads of the derivations, in their order: a long chat has far fewer cards
    // and calls than messages. The cards are those of the derivations, which stay as they are
    // until it is read.
    struct DerivedSummary {
        QSet<QUuid> callResultIDs;
        QSet<QUuid> resultIDs;
        QList<std::pair<QUuid, QUuid>> calls;
        std::vector<const ResearchArtifact *> artifacts;
    };
    static DerivedSummary summarize(const QList<DerivedMessage> &derived);
    // A derivation made on the pool thread, with the list it was made from and its summary.
    struct Fresh {
        QList<ChatMessage> messages;
        DerivedSummary summary;
    };

    // A fresh derivation of a message that is not streaming; safe on any thread.
    static DerivedMessage derivedAtOnce(const ChatMessage &message);
    // Whether an entry still stands for the message (a streaming reply's aside).
    static bool isUnchanged(DerivedMessage &entry, const ChatMessage &message);
    // A sync, which starts steps of the streaming reply's derivation only when `startSteps`:
    // a step that ended syncs to merge what it gave, and starts the next only if a sync asked
    // for one meanwhile.
    void sync(bool startSteps);
    // Brings the entry for `message` up to date; whether its artifacts or calls changed.
    bool derive(DerivedMessage &entry, const ChatMessage &message, const std::optional<StreamingReplyText> &streaming,
                bool startSteps);
    // The same for the reply that streams from `streamingText`: what the last step gave, and a
    // step over what it grew by since.
    bool deriveGrowing(DerivedMessage &entry, const ChatMessage &message,
                       const std::shared_ptr<const QString> &streamingText, bool startSteps);
    void startStep(const std::shared_ptr<StreamingReplyDerivation> &steps, const ChatMessage &message,
                   QStringView text);
    void deriveInBackground(const ChatConversation &conversation);
    void mergeArtifacts(const ChatConversation &conversation, const DerivedSummary &summary);

    void connectChatModel();
    // Emits `changed` when the active conversation's research is not what was last told.
    void researchMayHaveChanged();
    // Changes the active conversation through the chat view model, which stamps and saves it.
    void updateActiveConversation(const std::function<void(ChatConversation &)> &change);
    void updateStoredArtifact(const ResearchArtifact &artifact, const std::function<void(ResearchArtifact &)> &change);
    bool turnIsRunningIn(const QUuid &conversationID) const;

    QPointer<ChatViewModel> m_chatModel;
    const ArtifactDeriver m_deriver{};
    const TopicClusterer m_clusterer{100};
    QList<QMetaObject::Connection> m_connections;
    // The derivation of each message of the last conversation synced, in its order, so that a
    // sync after one new message or token derives that message alone.
    QUuid m_cachedConversationID;
    QList<DerivedMessage> m_derived;
    // What the last merge left stored, and whether a turn was running then: a sync that finds
    // both and every message as they were has nothing to do.
    QList<ResearchArtifact> m_merged;
    bool m_mergedWhileRunning = false;
    bool m_hasMerged = false;
    std::optional<QUuid> m_backgroundConversationID;
    std::optional<Fresh> m_fresh;
    int m_runningSteps = 0;
    // The research of the active conversation as `changed` last told it.
    struct Shown {
        QUuid conversationID;
        QList<ResearchArtifact> artifacts;
        QList<ResearchPlanItem> plans;
        QSet<QString> expandedClusterIDs;
        bool isInspectorPresented = false;
    };
    std::optional<Shown> m_shown;
};

} // namespace tessary
