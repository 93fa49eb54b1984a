/*
 * Gives each item a new random UUID and the current time, so equal texts still make distinct
 * entries.
 */
#include "appendPlanItem.h"

namespace tessary {

void appendPlanItem(ChatConversation &conversation, const QString &text)
{
    ResearchPlanItem item;
    item.id = QUuid::createUuid();
    item.text = text;
    item.isCompleted = false;
    item.isPinned = false;
    item.createdAt = Timestamp::now();
    conversation.plans.append(std::move(item));
}

} // namespace tessary
