/*
 * Keeps the conversations in a plain list; load, save and removeAll each count the call, throw the
 * error set for them, and only then touch the list.
 */
#include "InMemoryChatConversationStore.h"

#include <algorithm>

namespace tessary {

QList<ChatConversation> InMemoryChatConversationStore::load()
{
    ++m_loadCount;
    if (m_loadError)
        std::rethrow_exception(m_loadError);
    // Sorting a copy leaves the stored list in its saved order; conversations with equal updatedAt
    // keep that order in the result too.
    QList<ChatConversation> result = m_stored;
    std::stable_sort(result.begin(), result.end(),
                     [](const ChatConversation &a, const ChatConversation &b) { return a.updatedAt > b.updatedAt; });
    return result;
}

void InMemoryChatConversationStore::save(const QList<ChatConversation> &conversations)
{
    ++m_saveCount;
    if (m_saveError)
        std::rethrow_exception(m_saveError);
    m_stored = conversations;
}

void InMemoryChatConversationStore::removeAll()
{
    ++m_removeAllCount;
    if (m_removeAllError)
        std::rethrow_exception(m_removeAllError);
    m_stored.clear();
}

bool InMemoryChatConversationStore::reportLateSaveFailure(std::exception_ptr error)
{
    if (!m_saveFailureHandler)
        return false;
    m_saveFailureHandler(std::move(error));
    return true;
}

} // namespace tessary
