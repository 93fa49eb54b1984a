/*
 * Keeps no conversations: loading gives an empty list, saving and erasing do nothing.
 */
#include "AppFixtureConversationStore.h"

namespace tessary {

QList<ChatConversation> AppFixtureConversationStore::load()
{
    return {};
}

void AppFixtureConversationStore::save(const QList<ChatConversation> &) {}

void AppFixtureConversationStore::removeAll() {}

} // namespace tessary
