#pragma once

#include "ChatMessage.h"
#include "JSONValue.h"
#include "OpenAIChatRequest.h"

#include <QList>

namespace tessary {

// The wire messages of one chat message: one per tool result for a tool message that has
// results, else exactly one. A request's messages are these, concatenated in history order.
QList<OpenAIChatRequest::Message> openAIRequestMessages(const ChatMessage &message);

// The wire messages of a whole history, its tool calls paired with results first
// (pairedToolHistory): servers of this dialect refuse a call that is not answered.
QList<OpenAIChatRequest::Message> openAIRequestMessages(const QList<ChatMessage> &history);

// The wire content of a message: for a user message with attachments, a text part followed
// by one image part per attachment (a base64 data URL); otherwise the text as a JSON string.
JSONValue openAIContentParts(const ChatMessage &message);

} // namespace tessary
