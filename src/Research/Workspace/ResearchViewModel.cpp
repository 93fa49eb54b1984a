#include "ResearchViewModel.h"

#include <QSet>

namespace tessary {

namespace {

using Kind = ResearchArtifact::Kind;

QString upperID(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

ResearchViewModel::ResearchViewModel(ChatViewModel *chatModel, QObject *parent)
    : QObject(parent)
    , m_chatModel(chatModel)
{
    connectChatModel();
}

void ResearchViewModel::setChatModel(ChatViewModel *chatModel)
{
    if (m_chatModel == chatModel)
        return;
    m_chatModel = chatModel;
    m_cache.clear();
    m_cachedConversationID = QUuid();
    connectChatModel();
    Q_EMIT chatModelChanged();
    Q_EMIT changed();
}

void ResearchViewModel::connectChatModel()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    if (!m_chatModel)
        return;
    m_connections.append(
        connect(m_chatModel, &ChatViewModel::activeConversationIDChanged, this, &ResearchViewModel::changed));
    m_connections.append(connect(m_chatModel, &ChatViewModel::conversationsChanged, this, &ResearchViewModel::changed));
    m_connections.append(connect(m_chatModel, &ChatViewModel::conversationChanged, this, [this](const QUuid &id) {
        if (m_chatModel && m_chatModel->activeConversationID() == id)
            Q_EMIT changed();
    }));
}

const ChatConversation *ResearchViewModel::activeConversation() const
{
    return m_chatModel ? m_chatModel->activeConversation() : nullptr;
}

QList<ResearchArtifact> ResearchViewModel::visibleArtifacts() const
{
    QList<ResearchArtifact> visible;
    if (const ChatConversation *active = activeConversation()) {
        for (const ResearchArtifact &artifact : active->artifacts) {
            if (!artifact.isDismissed)
                visible.append(artifact);
        }
    }
    return visible;
}

const ResearchViewModel::DerivedMessage &ResearchViewModel::derivedMessage(const ChatMessage &message,
                                                                           QHash<QUuid, DerivedMessage> &next)
{
    const std::optional<StreamingReplyText> streaming = m_chatModel->streamingReplyText();
    const std::shared_ptr<const QString> streamingText =
        streaming && streaming->messageID == message.id ? streaming->text : nullptr;
    const auto cached = m_cache.constFind(message.id);
    // Only what derivation reads counts; anything else may change without a new derivation.
    if (cached != m_cache.cend() && cached->createdAt == message.createdAt
        && (streamingText ? cached->streamingText == streamingText && cached->streamingSize == streamingText->size()
                          : !cached->streamingText && cached->content == message.content)
        && cached->thinking == message.thinking && cached->toolCalls == message.toolCalls
        && cached->toolResults == message.toolResults && cached->grounding == message.grounding)
        return *next.insert(message.id, *cached);
    DerivedMessage entry;
    entry.createdAt = message.createdAt;
    if (streamingText) {
        entry.streamingText = streamingText;
        entry.streamingSize = streamingText->size();
    } else {
        entry.content = message.content;
    }
    entry.thinking = message.thinking;
    entry.toolCalls = message.toolCalls;
    entry.toolResults = message.toolResults;
    entry.grounding = message.grounding;
    entry.artifacts = ArtifactDeriver::deriveArtifacts(message);
    const QString prefix = upperID(message.id) + QStringLiteral(":tool-call:");
    for (const ToolCall &call : message.toolCalls) {
        entry.calls.append({ArtifactDeriver::stableID(QStringLiteral("tool-result:") + call.id),
                            ArtifactDeriver::stableID(prefix + call.id)});
    }
    return *next.insert(message.id, std::move(entry));
}

bool ResearchViewModel::turnIsRunningIn(const QUuid &conversationID) const
{
    return m_chatModel->isGenerating() && m_chatModel->activeResponseConversationID() == conversationID;
}

void ResearchViewModel::syncArtifacts()
{
    const ChatConversation *active = activeConversation();
    if (!active)
        return;
    const QUuid conversationID = active->id;
    if (m_cachedConversationID != conversationID) {
        m_cache.clear();
        m_cachedConversationID = conversationID;
    }

    // Derive each message (again only when it changed) and note the ids of every call's
    // result and card.
    QHash<QUuid, DerivedMessage> next;
    next.reserve(active->messages.size());
    QList<const DerivedMessage *> derivations;
    derivations.reserve(active->messages.size());
    QSet<QUuid> callResultIDs;
    for (const ChatMessage &message : active->messages)
        derivedMessage(message, next);
    // Inserting may move the hash's entries, so they are pointed at only once all are in.
    for (const ChatMessage &message : active->messages) {
        const DerivedMessage &entry = *next.constFind(message.id);
        derivations.append(&entry);
        for (const auto &call : entry.calls)
            callResultIDs.insert(call.first);
    }

    // A result left running by a turn that is no longer under way was interrupted. While the
    // turn runs, its tool is still working and keeps its running card.
    QList<ResearchArtifact> stored = active->artifacts;
    if (!turnIsRunningIn(conversationID)) {
        for (ResearchArtifact &artifact : stored) {
            if (artifact.kind == Kind::toolResult && artifact.status == ArtifactStatus::running
                && callResultIDs.contains(artifact.id)) {
                artifact.status = ArtifactStatus::cancelled;
                artifact.payload = interruptedPayload();
            }
        }
    }

    QSet<QUuid> resultIDs;
    for (const ResearchArtifact &artifact : std::as_const(stored)) {
        if (artifact.kind == Kind::toolResult)
            resultIDs.insert(artifact.id);
    }
    for (const DerivedMessage *entry : std::as_const(derivations)) {
        for (const ResearchArtifact &artifact : entry->artifacts) {
            if (artifact.kind == Kind::toolResult)
                resultIDs.insert(artifact.id);
        }
    }
    // A call's pending card gives way once its result exists, stored or derived.
    QSet<QUuid> answeredCalls;
    for (const DerivedMessage *entry : std::as_const(derivations)) {
        for (const auto &[resultID, callID] : entry->calls) {
            if (resultIDs.contains(resultID))
                answeredCalls.insert(callID);
        }
    }

    QHash<QUuid, qsizetype> storedIndex;
    storedIndex.reserve(stored.size());
    QList<qsizetype> customIndexes;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored[i].provenance == ResearchArtifact::Provenance::custom)
            customIndexes.append(i);
    }
    // Backwards, so a repeated id keeps its first place.
    for (qsizetype i = stored.size() - 1; i >= 0; --i)
        storedIndex.insert(stored[i].id, i);

    QList<ResearchArtifact> merged;
    merged.reserve(stored.size() + 8);
    QSet<QUuid> matched;
    QSet<QUuid> consumed;
    QSet<QUuid> mergedIDs;
    QHash<std::pair<QUuid, int>, int> ordinals;
    for (const DerivedMessage *entry : std::as_const(derivations)) {
        for (const ResearchArtifact &derived : entry->artifacts) {
            if (answeredCalls.contains(derived.id))
                continue;
            const int ordinal = ordinals[{derived.sourceMessageID, int(derived.kind)}]++;
            const ResearchArtifact *counterpart = nullptr;
            bool isLegacy = false;
            if (const auto found = storedIndex.constFind(derived.id); found != storedIndex.cend()) {
                counterpart = &stored[*found];
            } else {
                for (qsizetype index : std::as_const(customIndexes)) {
                    const ResearchArtifact &candidate = stored[index];
                    if (!consumed.contains(candidate.id) && matchesLegacyArtifact(candidate, derived, ordinal)) {
                        counterpart = &candidate;
                        isLegacy = true;
                        break;
                    }
                }
            }
            ResearchArtifact artifact = derived;
            if (counterpart) {
                matched.insert(derived.id);
                if (isLegacy) {
                    consumed.insert(counterpart->id);
                    artifact.status = counterpart->status;
                }
                artifact.isPinned = counterpart->isPinned;
                artifact.isDismissed = counterpart->isDismissed;
            }
            mergedIDs.insert(artifact.id);
            merged.append(std::move(artifact));
        }
    }
    const qsizetype derivedCount = merged.size();
    for (const ResearchArtifact &artifact : std::as_const(stored)) {
        if (artifact.kind == Kind::toolResult && callResultIDs.contains(artifact.id)
            && !mergedIDs.contains(artifact.id))
            merged.append(artifact);
    }
    for (const ResearchArtifact &artifact : std::as_const(stored)) {
        if (artifact.provenance == ResearchArtifact::Provenance::custom && !callResultIDs.contains(artifact.id)
            && !mergedIDs.contains(artifact.id) && !consumed.contains(artifact.id))
            merged.append(artifact);
    }
    m_cache = std::move(next);

    if (merged == active->artifacts)
        return;
    bool hasNewArtifact = false;
    for (qsizetype i = 0; i < derivedCount && !hasNewArtifact; ++i) {
        const ResearchArtifact &artifact = merged[i];
        hasNewArtifact = !artifact.isDismissed && !storedIndex.contains(artifact.id) && !matched.contains(artifact.id);
    }
    m_chatModel->updateConversation(conversationID, true, [&](ChatConversation &conversation) {
        conversation.artifacts = std::move(merged);
        if (hasNewArtifact)
            conversation.isInspectorPresented = true;
    });
}

bool ResearchViewModel::matchesLegacyArtifact(const ResearchArtifact &stored, const ResearchArtifact &derived,
                                              int ordinal)
{
    if (stored.provenance != ResearchArtifact::Provenance::custom)
        return false;
    if (stored.sourceMessageID != derived.sourceMessageID || stored.kind != derived.kind)
        return false;
    if (stored.kind != Kind::image && stored.kind != Kind::link)
        return false;
    if (stored.toolCategory != derived.toolCategory)
        return false;
    if (ArtifactDeriver::normalizedURL(stored.payload) != ArtifactDeriver::normalizedURL(derived.payload))
        return false;
    const QString key = upperID(derived.sourceMessageID) + u':'
                        + (stored.kind == Kind::image ? QStringLiteral("image") : QStringLiteral("link")) + u':'
                        + QString::number(ordinal) + u':' + stored.payload;
    return stored.id == ArtifactDeriver::stableID(key);
}

void ResearchViewModel::setInspectorPresented(bool presented)
{
    if (!m_chatModel)
        return;
    if (const std::optional<QUuid> id = m_chatModel->activeConversationID())
        m_chatModel->setInspectorPresented(*id, true, presented);
}

void ResearchViewModel::updateActiveConversation(const std::function<void(ChatConversation &)> &change)
{
    if (!m_chatModel)
        return;
    if (const std::optional<QUuid> id = m_chatModel->activeConversationID())
        m_chatModel->updateConversation(*id, true, change);
}

void ResearchViewModel::updateStoredArtifact(const ResearchArtifact &artifact,
                                             const std::function<void(ResearchArtifact &)> &change)
{
    updateActiveConversation([&](ChatConversation &conversation) {
        for (ResearchArtifact &stored : conversation.artifacts) {
            if (stored.id == artifact.id) {
                change(stored);
                break;
            }
        }
    });
}

void ResearchViewModel::togglePin(const ResearchArtifact &artifact)
{
    updateStoredArtifact(artifact, [](ResearchArtifact &stored) { stored.isPinned = !stored.isPinned; });
}

void ResearchViewModel::dismiss(const ResearchArtifact &artifact)
{
    updateStoredArtifact(artifact, [](ResearchArtifact &stored) { stored.isDismissed = true; });
}

void ResearchViewModel::setClusterExpanded(const QString &clusterID, bool expanded)
{
    if (!m_chatModel)
        return;
    if (const std::optional<QUuid> id = m_chatModel->activeConversationID())
        m_chatModel->setClusterExpanded(*id, true, expanded, clusterID);
}

void ResearchViewModel::addPlanItem(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !m_chatModel)
        return;
    if (const std::optional<QUuid> id = m_chatModel->activeConversationID())
        m_chatModel->addPlanItem(*id, true, trimmed);
}

void ResearchViewModel::renamePlanItem(const ResearchPlanItem &plan, const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    updatePlanItem(plan, [trimmed](ResearchPlanItem &item) { item.text = trimmed; });
}

void ResearchViewModel::updatePlanItem(const ResearchPlanItem &plan, const PlanChange &change)
{
    updateActiveConversation([&](ChatConversation &conversation) {
        for (ResearchPlanItem &item : conversation.plans) {
            if (item.id == plan.id) {
                change(item);
                break;
            }
        }
    });
}

void ResearchViewModel::deletePlanItem(const ResearchPlanItem &plan)
{
    updateActiveConversation([&](ChatConversation &conversation) {
        conversation.plans.removeIf([&](const auto &item) { return item.id == plan.id; });
    });
}

} // namespace tessary
