#pragma once

#include <QCoro/QCoroTask>

#include "ArtifactDeriver.h"
#include "ChatConversation.h"
#include "ChatViewModel.h"
#include "ResearchArtifact.h"
#include "ResearchPlanItem.h"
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

    // Derives the artifacts of every message again and merges them with the stored ones;
    // writes and saves only when the result differs from what is stored.
    void syncArtifacts();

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
    // The active conversation, or anything in it, changed.
    void changed();

private:
    struct DerivedMessage {
        // What derivation reads of the message, to tell whether it changed.
        Timestamp createdAt;
        QString content;
        // For the reply that streams, its text and size instead of `content`: a copy of its
        // content held here would make its next token copy it whole.
        std::shared_ptr<const QString> streamingText;
        qsizetype streamingSize = -1;
        std::optional<QString> thinking;
        QList<ToolCall> toolCalls;
        QList<ToolResult> toolResults;
        std::optional<GroundingMetadata> grounding;
        QList<ResearchArtifact> artifacts;
        // For each tool call: the id of its result and the id of its own card.
        QList<std::pair<QUuid, QUuid>> calls;
    };

    void connectChatModel();
    // Changes the active conversation through the chat view model, which stamps and saves it.
    void updateActiveConversation(const std::function<void(ChatConversation &)> &change);
    void updateStoredArtifact(const ResearchArtifact &artifact, const std::function<void(ResearchArtifact &)> &change);
    const DerivedMessage &derivedMessage(const ChatMessage &message, QHash<QUuid, DerivedMessage> &next);
    bool turnIsRunningIn(const QUuid &conversationID) const;

    QPointer<ChatViewModel> m_chatModel;
    const ArtifactDeriver m_deriver{};
    const TopicClusterer m_clusterer{100};
    QList<QMetaObject::Connection> m_connections;
    // The derivation of each message of the last conversation synced, so that a sync after
    // one new message derives that message alone.
    QUuid m_cachedConversationID;
    QHash<QUuid, DerivedMessage> m_cache;
};

} // namespace tessary
