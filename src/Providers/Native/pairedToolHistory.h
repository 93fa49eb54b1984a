#pragma once

#include "ChatMessage.h"

#include <QList>
#include <QString>

namespace tessary {

// The answer given to a tool call that the history holds no result for.
QString unansweredToolCallError();

// The history as providers that pair tool calls with their results accept it: every call of
// an assistant message is answered in the tool messages right after it. A turn that ended
// before its calls ran (a stop, a limit, the deadline) leaves calls without results; each
// gets a failed result of its own, placed after the results that exist. A result that
// answers no call of the assistant message before it (or a call already answered) is left
// out, and a tool message left with no result goes with it. Everything else stays as it is.
// Chat backends apply it when they build a request; the stored conversation is not changed.
QList<ChatMessage> pairedToolHistory(const QList<ChatMessage> &messages);

} // namespace tessary
