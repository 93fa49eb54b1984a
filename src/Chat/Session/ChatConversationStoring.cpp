/*
 * Gives a store that works in one go its two-step load and its filtered save, both built on plain
 * `load` and `save`. A store that decodes or writes later overrides them.
 */
#include "ChatConversationStoring.h"

#include <algorithm>

namespace tessary {

namespace {

class CompleteConversationLoad final : public ChatConversationLoad {
public:
    explicit CompleteConversationLoad(QList<ChatConversation> conversations)
    {
        m_firstPart = std::move(conversations);
        m_complete = true;
    }
};

} // namespace

std::shared_ptr<ChatConversationLoad> ChatConversationLoad::complete(QList<ChatConversation> conversations)
{
    return std::make_shared<CompleteConversationLoad>(std::move(conversations));
}

std::shared_ptr<ChatConversationLoad> ChatConversationStoring::beginLoad()
{
    return ChatConversationLoad::complete(load());
}

void ChatConversationStoring::saveLeavingOut(const QList<ChatConversation> &conversations, MessageFilter leftOut)
{
    // Calling an empty std::function throws, so no filter means a plain save.
    if (!leftOut) {
        save(conversations);
        return;
    }
    QList<ChatConversation> kept = conversations;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        // Read through const, so that looking does not detach the message list; a conversation
        // with nothing to leave out keeps sharing its messages with the caller's.
        const QList<ChatMessage> &messages = std::as_const(kept)[i].messages;
        if (std::any_of(messages.cbegin(), messages.cend(), leftOut))
            kept[i].messages.removeIf(leftOut);
    }
    save(kept);
}

} // namespace tessary
