// The conversation list: creating, selecting, renaming and deleting conversations, and the
// changes made to one in place.
#include "ChatViewModel.h"

#include "ConversationTitles.h"
#include "appendPlanItem.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

const QString newConversationTitle = u"New conversation"_s;

} // namespace

qsizetype ChatViewModel::indexOfConversation(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_conversations.size(); ++i) {
        if (m_conversations[i].id == id)
            return i;
    }
    return -1;
}

void ChatViewModel::createConversation()
{
    if (deferUntilLoaded([this] { createConversation(); }))
        return;
    cancelGeneration();
    const Timestamp createdAt = Timestamp::now();
    const Timestamp updatedAt = Timestamp::now();
    ChatConversation conversation(newConversationTitle, {}, createdAt, updatedAt);
    const QUuid id = conversation.id;
    m_conversations.prepend(std::move(conversation));
    Q_EMIT conversationsChanged();
    setActiveConversationID(id);
    setErrorMessage(std::nullopt);
    persistConversations();
}

void ChatViewModel::selectConversation(const QUuid &id)
{
    // A conversation not decoded yet has no messages to show: it is shown once it has.
    if (deferUntilLoaded([this, id] { selectConversation(id); }))
        return;
    if (indexOfConversation(id) < 0)
        return;
    cancelGeneration();
    setActiveConversationID(id);
    setErrorMessage(std::nullopt);
}

bool ChatViewModel::renameConversation(const QUuid &id, const QString &title)
{
    const std::optional<QString> normalized = normalizedConversationTitle(title);
    const qsizetype index = indexOfConversation(id);
    if (!normalized || index < 0)
        return false;
    // Every conversation's list fields are in from the start: the title is checked now.
    if (deferUntilLoaded([this, id, title] { renameConversation(id, title); }))
        return true;
    m_conversations[index].title = *normalized;
    m_conversations[index].hasCustomTitle = true;
    Q_EMIT conversationChanged(id);
    persistConversations();
    return true;
}

void ChatViewModel::deleteConversation(const QUuid &id)
{
    if (deferUntilLoaded([this, id] { deleteConversation(id); }))
        return;
    if (m_activeConversationID == id)
        cancelGeneration();
    if (m_conversations.removeIf([&](const ChatConversation &c) { return c.id == id; }) > 0)
        Q_EMIT conversationsChanged();
    setActiveConversationID(m_conversations.isEmpty() ? std::nullopt : std::optional(m_conversations.first().id));
    if (m_conversations.isEmpty())
        createConversation();
    persistConversations();
}

void ChatViewModel::deleteAllConversations()
{
    if (deferUntilLoaded([this] { deleteAllConversations(); }))
        return;
    cancelGeneration();
    setConversations({});
    setActiveConversationID(std::nullopt);
    createConversation();
}

void ChatViewModel::updateConversation(const QUuid &id, bool save, const ConversationChange &change)
{
    // Until the rest is in, the first conversation is the one shown and changed, in place (the
    // rest joins it without replacing it). Another has its list fields alone, and the change,
    // which may hold the caller's references, cannot wait: that rare one waits for the load.
    if (m_pendingLoad && (m_conversations.isEmpty() || m_conversations.first().id != id))
        completeConversationLoad();
    const qsizetype index = indexOfConversation(id);
    if (index < 0)
        return;
    ChatConversation &conversation = m_conversations[index];
    change(conversation);
    conversation.updatedAt = Timestamp::now();
    Q_EMIT conversationChanged(id);
    if (save)
        persistConversations();
}

void ChatViewModel::setInspectorPresented(const QUuid &id, bool save, bool presented)
{
    updateConversation(id, save, [presented](ChatConversation &c) { c.isInspectorPresented = presented; });
}

void ChatViewModel::setClusterExpanded(const QUuid &id, bool save, bool expanded, const QString &clusterID)
{
    updateConversation(id, save, [&](ChatConversation &c) {
        if (expanded)
            c.expandedClusterIDs.insert(clusterID);
        else
            c.expandedClusterIDs.remove(clusterID);
    });
}

void ChatViewModel::addPlanItem(const QUuid &id, bool save, const QString &text)
{
    updateConversation(id, save, [&](ChatConversation &c) { appendPlanItem(c, text); });
}

void ChatViewModel::markArtifactsCancelled(const QUuid &id, bool save)
{
    const qsizetype index = indexOfConversation(id);
    if (index < 0)
        return;
    const auto &artifacts = m_conversations[index].artifacts;
    // Stopping is also asked for when nothing runs (selecting, creating a conversation);
    // a conversation that did not change keeps its date, and so its place in the library.
    if (std::none_of(artifacts.begin(), artifacts.end(),
                     [](const ResearchArtifact &a) { return a.status == ArtifactStatus::running; }))
        return;
    updateConversation(id, save, [](ChatConversation &c) { cancelRunningArtifacts(c.artifacts); });
}

void ChatViewModel::truncateMessages(const QUuid &id, bool save, qsizetype index)
{
    updateConversation(id, save, [index](ChatConversation &c) {
        if (index >= 0 && index < c.messages.size())
            c.messages.remove(index, c.messages.size() - index);
    });
}

} // namespace tessary
