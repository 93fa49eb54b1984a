// Private mode: the conversations and draft set aside while it holds new work in memory only.
#include "ChatViewModel.h"

using namespace Qt::StringLiterals;

namespace tessary {

void ChatViewModel::enterPrivateMode()
{
    if (deferUntilLoaded([this] { enterPrivateMode(); }))
        return;
    // A second entry would overwrite the set-aside conversations with the private ones.
    if (m_savedConversationState)
        return;
    // Stopped first, so what the stop saves still reaches the store.
    if (m_isGenerating)
        cancelGeneration();
    // Set before the list is emptied: persistConversations returns while this state exists, so
    // neither the empty list nor private work is written. The draft's images are not part of it
    // and are dropped.
    setSavedConversationState(SavedConversationState{m_conversations, m_activeConversationID, m_draft});
    setConversations({});
    setActiveConversationID(std::nullopt);
    setDraft(QString());
    setDraftAttachments({});
    setErrorMessage(std::nullopt);
    createConversation();
}

void ChatViewModel::leavePrivateMode()
{
    if (deferUntilLoaded([this] { leavePrivateMode(); }))
        return;
    if (!m_savedConversationState)
        return;
    if (m_isGenerating)
        cancelGeneration();
    SavedConversationState saved = *m_savedConversationState;
    setConversations(std::move(saved.conversations));
    setActiveConversationID(saved.activeConversationID);
    setDraft(saved.draft);
    setDraftAttachments({});
    setErrorMessage(std::nullopt);
    // Cleared last, so saves asked for while the turn stops and the list is swapped back are still
    // skipped.
    setSavedConversationState(std::nullopt);
}

std::optional<QString> ChatViewModel::privateModeDiscardDescription() const
{
    if (!m_savedConversationState)
        return std::nullopt;
    // Conversations without messages do not count, such as the one created on entering: with one
    // empty and two used, the text is "2 conversations".
    const auto count = std::count_if(m_conversations.begin(), m_conversations.end(),
                                     [](const ChatConversation &c) { return !c.messages.isEmpty(); });
    if (count == 0)
        return std::nullopt;
    if (count == 1)
        return u"1 conversation"_s;
    return QString::number(count) + u" conversations"_s;
}

} // namespace tessary
