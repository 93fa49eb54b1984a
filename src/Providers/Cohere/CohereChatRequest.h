#pragma once

#include "ChatMessage.h"
#include "NativeProviderConnection.h"
#include "ProviderRequest.h"
#include "ToolChoice.h"
#include "ToolDefinition.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// One streamed request to Cohere's v2 chat endpoint. Its messages are those of the OpenAI
// dialect: one per tool result, image attachments as data URLs, tool calls with their
// arguments text, system messages in place.
//
// Beyond the plain mapping: tool calls left without results get a failed result
// (pairedToolHistory), since the service refuses a call without its answer; and the tool
// choice is sent only where the service knows it: "REQUIRED" or "NONE" beside tools, and
// "NONE" alone for a choice of none without tools (the round that must answer directly).
// Leaving it out is how the model is left to decide.
class CohereChatRequest {
public:
    // The encoded body: "model", "stream", "messages", "tools" and "tool_choice" as above. No token limit, sampling or reasoning setting. Throws ProviderError
    // invalidRequest for an empty model ("Missing model identifier") and for a named tool
    // choice beside tools ("Named tool choice is not supported").
    static QByteArray body(const QList<ChatMessage> &messages, const QString &model, const QList<ToolDefinition> &tools,
                           const std::optional<ToolChoice> &toolChoice);

    // POST v2/chat with the bearer key and the JSON content type.
    static ProviderRequest request(const NativeProviderConnection &connection, const QString &apiKey, QByteArray body);

    // "Bearer <key>", the header value of every Cohere request.
    static QByteArray authorization(const QString &apiKey);
};

} // namespace tessary
