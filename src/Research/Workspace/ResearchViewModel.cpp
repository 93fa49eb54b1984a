#include "ResearchViewModel.h"

#include "BackgroundWorkPool.h"
#include "FreedMemory.h"

#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessary {

namespace {

using Kind = ResearchArtifact::Kind;

// A reply from this length on leaves enough freed memory behind to be worth giving back.
constexpr qsizetype longReplyCharacters = 512 * 1024;

QString upperID(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Equal and, most often, one and the same: a text or list compared with itself is read through
// only when it was replaced, and is kept shared with the new one from then on.
template <class T>
bool same(T &kept, const T &now)
{
    if (!(kept == now))
        return false;
    kept = now;
    return true;
}

bool same(QString &kept, const QString &now)
{
    if (kept.size() == now.size() && kept.constData() == now.constData())
        return true;
    return same<QString>(kept, now);
}

// Runs `done` with a pool job's result from the event loop, never inside the call that started
// the job: one that ended before its continuation was attached would run it there, in the
// middle of a sync.
template <class T, class Done>
void whenDone(QFuture<T> job, QObject *context, Done done)
{
    job.then(context, [context, done = std::move(done)](T result) mutable {
        QMetaObject::invokeMethod(
            context, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
            Qt::QueuedConnection);
    });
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
    m_derived.clear();
    m_hasMerged = false;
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
    const auto tellAll = [this] {
        m_shown.reset();
        researchMayHaveChanged();
    };
    m_connections.append(connect(m_chatModel, &ChatViewModel::activeConversationIDChanged, this, tellAll));
    m_connections.append(connect(m_chatModel, &ChatViewModel::conversationsChanged, this, tellAll));
    m_connections.append(connect(m_chatModel, &ChatViewModel::conversationChanged, this, [this](const QUuid &id) {
        if (m_chatModel && m_chatModel->activeConversationID() == id)
            researchMayHaveChanged();
    }));
}

void ResearchViewModel::researchMayHaveChanged()
{
    const ChatConversation *active = activeConversation();
    if (!active) {
        m_shown.reset();
        Q_EMIT changed();
        return;
    }
    // Compared through shared copies: most often one and the same list.
    if (m_shown && m_shown->conversationID == active->id && same(m_shown->artifacts, active->artifacts)
        && same(m_shown->plans, active->plans) && same(m_shown->expandedClusterIDs, active->expandedClusterIDs)
        && m_shown->isInspectorPresented == active->isInspectorPresented)
        return;
    m_shown =
        Shown{active->id, active->artifacts, active->plans, active->expandedClusterIDs, active->isInspectorPresented};
    Q_EMIT changed();
}

const ChatConversation *ResearchViewModel::activeConversation() const
{
    return m_chatModel ? m_chatModel->activeConversation() : nullptr;
}

QList<ResearchArtifact> ResearchViewModel::visibleArtifacts() const
{
    const ChatConversation *active = activeConversation();
    return active ? undismissedArtifacts(active->artifacts) : QList<ResearchArtifact>();
}

ResearchViewModel::DerivedMessage ResearchViewModel::derivedAtOnce(const ChatMessage &message)
{
    DerivedMessage entry;
    entry.id = message.id;
    entry.createdAt = message.createdAt;
    entry.content = message.content;
    entry.artifacts = ArtifactDeriver::deriveArtifacts(message);
    if (message.thinking || !message.toolCalls.isEmpty() || !message.toolResults.isEmpty() || message.grounding) {
        auto rare = std::make_shared<DerivedMessage::Rare>();
        rare->thinking = message.thinking;
        rare->toolCalls = message.toolCalls;
        rare->toolResults = message.toolResults;
        rare->grounding = message.grounding;
        const QString prefix = upperID(message.id) + QStringLiteral(":tool-call:");
        for (const ToolCall &call : message.toolCalls) {
            rare->calls.append({ArtifactDeriver::stableID(QStringLiteral("tool-result:") + call.id),
                                ArtifactDeriver::stableID(prefix + call.id)});
        }
        entry.rare = std::move(rare);
    }
    return entry;
}

bool ResearchViewModel::isUnchanged(DerivedMessage &entry, const ChatMessage &message)
{
    // Only what derivation reads counts; anything else may change without a new derivation.
    if (entry.id != message.id || entry.createdAt != message.createdAt)
        return false;
    DerivedMessage::Rare *rare = entry.rare.get();
    if (rare && rare->streamingText) {
        // The reply's text when it ended is the text it streamed.
        if (message.content.size() != rare->streamingSize
            || message.content.constData() != rare->streamingText->constData())
            return false;
    } else if (!same(entry.content, message.content)) {
        return false;
    }
    if (!rare)
        return !message.thinking && message.toolCalls.isEmpty() && message.toolResults.isEmpty() && !message.grounding;
    return same(rare->thinking, message.thinking) && same(rare->toolCalls, message.toolCalls)
           && same(rare->toolResults, message.toolResults) && same(rare->grounding, message.grounding);
}

bool ResearchViewModel::derive(DerivedMessage &entry, const ChatMessage &message,
                               const std::optional<StreamingReplyText> &streaming, bool startSteps)
{
    std::shared_ptr<const QString> streamingText =
        streaming && streaming->messageID == message.id ? streaming->text : nullptr;
    DerivedMessage::Rare *rare = entry.rare.get();
    // A reply that ended holds the text it streamed: read on from where the last sync left it.
    const bool ended = !streamingText && rare && rare->streamingText && rare->steps && entry.id == message.id
                       && rare->streamingText->constData() == message.content.constData()
                       && rare->streamingText->size() == message.content.size();
    if (ended)
        streamingText = rare->streamingText;
    if (!streamingText) {
        if (isUnchanged(entry, message))
            return false;
        DerivedMessage fresh = derivedAtOnce(message);
        const bool changed = fresh.artifacts != entry.artifacts
                             || (fresh.rare ? fresh.rare->calls : QList<std::pair<QUuid, QUuid>>())
                                    != (rare ? rare->calls : QList<std::pair<QUuid, QUuid>>());
        entry = std::move(fresh);
        return changed;
    }
    const bool changed = deriveGrowing(entry, message, streamingText, startSteps);
    rare = entry.rare.get();
    if (ended && !rare->steps->isRunning() && !rare->steps->hasResult()
        && !rare->steps->hasNews(rare->streamingText->size())) {
        // Derived to its end: from now on the message's text, as any other.
        entry.content = message.content;
        const bool wasLong = rare->streamingText->size() >= longReplyCharacters;
        rare->streamingText.reset();
        rare->streamingSize = -1;
        rare->steps.reset();
        // The steps' copies and this sync's lists, freed on other threads' heaps, are as much
        // again as the reply: given back once this sync has let go of its own.
        if (wasLong)
            QTimer::singleShot(0, this, [] { backgroundWorkPool()->start([] { returnFreedMemory(); }); });
    }
    return changed;
}

bool ResearchViewModel::deriveGrowing(DerivedMessage &entry, const ChatMessage &message,
                                      const std::shared_ptr<const QString> &streamingText, bool startSteps)
{
    DerivedMessage::Rare *rare = entry.rare.get();
    // The reply that streams: read from where the last step left it, if it is the same text
    // grown since.
    const bool grown = rare && rare->streamingText == streamingText && rare->steps && entry.id == message.id
                       && streamingText->size() >= rare->streamingSize;
    if (!grown) {
        entry.rare = std::make_shared<DerivedMessage::Rare>();
        rare = entry.rare.get();
        rare->steps = std::make_shared<StreamingReplyDerivation>();
        rare->streamingText = streamingText;
    }
    StreamingReplyDerivation &steps = *rare->steps;
    rare->streamingSize = streamingText->size();
    const bool callsChanged = !grown || !same(rare->toolCalls, message.toolCalls);
    if (callsChanged || !same(rare->thinking, message.thinking) || !same(rare->toolResults, message.toolResults)
        || !same(rare->grounding, message.grounding))
        steps.noteHeadChanged();
    rare->thinking = message.thinking;
    rare->toolResults = message.toolResults;
    rare->grounding = message.grounding;
    bool changed = false;
    if (callsChanged) {
        rare->toolCalls = message.toolCalls;
        QList<std::pair<QUuid, QUuid>> calls;
        const QString prefix = upperID(message.id) + QStringLiteral(":tool-call:");
        for (const ToolCall &call : message.toolCalls) {
            calls.append({ArtifactDeriver::stableID(QStringLiteral("tool-result:") + call.id),
                          ArtifactDeriver::stableID(prefix + call.id)});
        }
        changed = calls != rare->calls;
        rare->calls = std::move(calls);
    }
    if (std::optional<StreamingReplyDerivation::Result> result = steps.takeResult(); result && result->changed) {
        changed = changed || result->artifacts != entry.artifacts;
        entry.artifacts = std::move(result->artifacts);
    }
    if (steps.hasNews(streamingText->size())) {
        if (steps.isRunning()) {
            if (startSteps)
                steps.want();
        } else if (startSteps || steps.takeWanted()) {
            startStep(rare->steps, message, *streamingText);
        }
    }
    entry.id = message.id;
    entry.createdAt = message.createdAt;
    entry.content = QString();
    return changed;
}

void ResearchViewModel::startStep(const std::shared_ptr<StreamingReplyDerivation> &steps, const ChatMessage &message,
                                  QStringView text)
{
    ++m_runningSteps;
    whenDone(steps->start(message, text), this,
             [this, steps, conversationID = m_cachedConversationID](StreamingReplyDerivation::Result result) {
                 --m_runningSteps;
                 steps->stepEnded(std::move(result));
                 // Merged by the sync, if the reply is still the one derived.
                 if (m_cachedConversationID == conversationID)
                     sync(false);
             });
}

bool ResearchViewModel::turnIsRunningIn(const QUuid &conversationID) const
{
    return m_chatModel->isGenerating() && m_chatModel->activeResponseConversationID() == conversationID;
}

void ResearchViewModel::syncArtifacts()
{
    sync(true);
}

void ResearchViewModel::sync(bool startSteps)
{
    // Read by this sync alone: its summary reads the derivations as they are now.
    const std::optional<Fresh> fresh = std::exchange(m_fresh, std::nullopt);
    const ChatConversation *active = activeConversation();
    if (!active)
        return;
    if (m_cachedConversationID != active->id) {
        m_derived.clear();
        m_hasMerged = false;
        m_cachedConversationID = active->id;
    }
    // A first derivation on the pool thread merges when it is done.
    if (m_backgroundConversationID == active->id)
        return;
    if (m_derived.isEmpty() && active->messages.size() > backgroundDerivationMessages) {
        deriveInBackground(*active);
        return;
    }

    // Just derived on the pool thread from this very list, with no reply streaming: every
    // entry stands as it is, and the merge takes the summary made there.
    const QList<ChatMessage> &messages = active->messages;
    const std::optional<StreamingReplyText> streaming = m_chatModel->streamingReplyText();
    if (fresh && !streaming && fresh->messages.size() == messages.size()
        && fresh->messages.constData() == messages.constData() && m_derived.size() == messages.size()) {
        mergeArtifacts(*active, fresh->summary);
        return;
    }

    // The entries follow the messages' order: when a message came, went or moved, they are
    // laid out again by id first.
    bool changed = m_derived.size() != messages.size();
    for (qsizetype i = 0; !changed && i < messages.size(); ++i)
        changed = m_derived[i].id != messages[i].id;
    if (changed) {
        QHash<QUuid, qsizetype> byID;
        byID.reserve(m_derived.size());
        for (qsizetype k = 0; k < m_derived.size(); ++k)
            byID.insert(m_derived[k].id, k);
        // As many new messages at once as a long conversation has (its earlier ones, in after
        // it was shown) are derived on the pool thread too. At most every entry stands for one
        // of them: a list that long is known to be without looking each up.
        const auto manyNew = [&] {
            if (messages.size() - m_derived.size() > backgroundDerivationMessages)
                return true;
            const qsizetype count =
                std::count_if(messages.cbegin(), messages.cend(),
                              [&byID](const ChatMessage &message) { return !byID.contains(message.id); });
            return count > backgroundDerivationMessages;
        };
        if (manyNew()) {
            deriveInBackground(*active);
            return;
        }
        QList<DerivedMessage> laidOut;
        laidOut.reserve(messages.size());
        for (const ChatMessage &message : messages) {
            const auto found = byID.constFind(message.id);
            laidOut.append(found != byID.cend() ? std::move(m_derived[*found]) : DerivedMessage{});
        }
        m_derived = std::move(laidOut);
    }
    // Then each message that changed is derived again.
    for (qsizetype i = 0; i < messages.size(); ++i)
        changed = derive(m_derived[i], messages[i], streaming, startSteps) || changed;
    const bool running = turnIsRunningIn(active->id);
    if (!changed && m_hasMerged && running == m_mergedWhileRunning && same(m_merged, active->artifacts))
        return;
    mergeArtifacts(*active, summarize(m_derived));
}

void ResearchViewModel::deriveInBackground(const ChatConversation &conversation)
{
    m_backgroundConversationID = conversation.id;
    // The list is shared, not copied; the derivations share its texts.
    using Derivation = std::pair<QList<DerivedMessage>, std::shared_ptr<Fresh>>;
    QFuture<Derivation> derivation = QtConcurrent::run(backgroundWorkPool(), [messages = conversation.messages] {
        QList<DerivedMessage> derived;
        derived.reserve(messages.size());
        for (const ChatMessage &message : messages)
            derived.append(derivedAtOnce(message));
        auto fresh = std::make_shared<Fresh>(Fresh{messages, summarize(derived)});
        return Derivation(std::move(derived), std::move(fresh));
    });
    whenDone(std::move(derivation), this, [this, id = conversation.id](Derivation derivation) {
        m_backgroundConversationID.reset();
        if (m_cachedConversationID != id)
            return;
        // Messages that changed since are derived again by this sync.
        m_derived = std::move(derivation.first);
        m_fresh = std::move(*derivation.second);
        m_hasMerged = false;
        syncArtifacts();
    });
}

ResearchViewModel::DerivedSummary ResearchViewModel::summarize(const QList<DerivedMessage> &derived)
{
    DerivedSummary summary;
    for (const DerivedMessage &entry : derived) {
        if (entry.rare) {
            for (const auto &call : std::as_const(entry.rare->calls)) {
                summary.callResultIDs.insert(call.first);
                summary.calls.append(call);
            }
        }
        for (const ResearchArtifact &artifact : entry.artifacts) {
            if (artifact.kind == Kind::toolResult)
                summary.resultIDs.insert(artifact.id);
            summary.artifacts.push_back(&artifact);
        }
    }
    return summary;
}

void ResearchViewModel::mergeArtifacts(const ChatConversation &conversation, const DerivedSummary &summary)
{
    const QUuid conversationID = conversation.id;
    const ChatConversation *active = &conversation;
    // The ids of every call's result and card.
    const QSet<QUuid> &callResultIDs = summary.callResultIDs;
    // A result left running by a turn that is no longer under way was interrupted. While the
    // turn runs, its tool is still working and keeps its running card.
    QList<ResearchArtifact> stored = active->artifacts;
    if (!turnIsRunningIn(conversationID)) {
        // Read through first: a long reply's thousands of cards are copied only to change one.
        for (qsizetype i = 0; i < stored.size(); ++i) {
            const ResearchArtifact &artifact = stored.at(i);
            if (artifact.kind == Kind::toolResult && artifact.status == ArtifactStatus::running
                && callResultIDs.contains(artifact.id)) {
                stored[i].status = ArtifactStatus::cancelled;
                stored[i].payload = interruptedPayload();
            }
        }
    }

    QSet<QUuid> resultIDs = summary.resultIDs;
    for (const ResearchArtifact &artifact : std::as_const(stored)) {
        if (artifact.kind == Kind::toolResult)
            resultIDs.insert(artifact.id);
    }
    // A call's pending card gives way once its result exists, stored or derived.
    QSet<QUuid> answeredCalls;
    for (const auto &[resultID, callID] : summary.calls) {
        if (resultIDs.contains(resultID))
            answeredCalls.insert(callID);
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

    // A long reply has thousands of cards: what only stored results of calls, custom cards and
    // their legacy counterparts need is noted only when there are such.
    const bool keepsStored = std::any_of(stored.cbegin(), stored.cend(), [&](const ResearchArtifact &artifact) {
        return (artifact.kind == Kind::toolResult && callResultIDs.contains(artifact.id))
               || artifact.provenance == ResearchArtifact::Provenance::custom;
    });
    QList<ResearchArtifact> merged;
    // Kept as the conversation's cards: room for the stored ones only when some are kept.
    merged.reserve(qsizetype(summary.artifacts.size()) + (keepsStored ? stored.size() : 0));
    // Derived cards whose legacy counterpart they took; those found by id are stored already.
    QSet<QUuid> matched;
    QSet<QUuid> consumed;
    QSet<QUuid> mergedIDs;
    QHash<std::pair<QUuid, int>, int> ordinals;
    {
        for (const ResearchArtifact *card : summary.artifacts) {
            const ResearchArtifact &derived = *card;
            if (answeredCalls.contains(derived.id))
                continue;
            const ResearchArtifact *counterpart = nullptr;
            bool isLegacy = false;
            if (const auto found = storedIndex.constFind(derived.id); found != storedIndex.cend()) {
                counterpart = &stored[*found];
            } else if (!customIndexes.isEmpty()) {
                const int ordinal = ordinals[{derived.sourceMessageID, int(derived.kind)}];
                for (qsizetype index : std::as_const(customIndexes)) {
                    const ResearchArtifact &candidate = stored[index];
                    if (!consumed.contains(candidate.id) && matchesLegacyArtifact(candidate, derived, ordinal)) {
                        counterpart = &candidate;
                        isLegacy = true;
                        break;
                    }
                }
            }
            if (!customIndexes.isEmpty())
                ++ordinals[{derived.sourceMessageID, int(derived.kind)}];
            ResearchArtifact artifact = derived;
            if (counterpart) {
                if (isLegacy) {
                    matched.insert(derived.id);
                    consumed.insert(counterpart->id);
                    artifact.status = counterpart->status;
                }
                artifact.isPinned = counterpart->isPinned;
                artifact.isDismissed = counterpart->isDismissed;
            }
            if (keepsStored)
                mergedIDs.insert(artifact.id);
            merged.append(std::move(artifact));
        }
    }
    const qsizetype derivedCount = merged.size();
    if (keepsStored) {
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
    }
    // The first merge of a conversation shown derives its cards from what was stored, again at
    // every start: nothing the user did, so it is saved with the next change, not on its own.
    const bool derivedFromStored = !m_hasMerged;
    m_hasMerged = true;
    m_mergedWhileRunning = turnIsRunningIn(conversationID);
    if (merged == active->artifacts) {
        m_merged = active->artifacts;
        return;
    }
    bool hasNewArtifact = false;
    for (qsizetype i = 0; i < derivedCount && !hasNewArtifact; ++i) {
        const ResearchArtifact &artifact = merged[i];
        hasNewArtifact = !artifact.isDismissed && !storedIndex.contains(artifact.id) && !matched.contains(artifact.id);
    }
    m_merged = merged;
    // While a turn runs, its end saves what changed: a save now would hold the streaming reply's
    // text, and its next token would copy it whole.
    m_chatModel->updateConversation(conversationID, !m_mergedWhileRunning && !derivedFromStored,
                                    [&](ChatConversation &changed) {
                                        changed.artifacts = std::move(merged);
                                        if (hasNewArtifact)
                                            changed.isInspectorPresented = true;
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
