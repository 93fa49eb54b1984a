#pragma once

#include "ChatConversation.h"

namespace tessary {

// Adds a new open, unpinned step with this text to the end of the conversation's plan.
void appendPlanItem(ChatConversation &conversation, const QString &text);

} // namespace tessary
