#include "ChatConversationStoring.h"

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

} // namespace tessary
