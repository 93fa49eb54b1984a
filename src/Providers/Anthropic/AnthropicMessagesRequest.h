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

// One streamed request to Anthropic's Messages endpoint.
//
// Beyond the plain mapping of the history: tool calls left without results get a failed
// result (pairedToolHistory); tool messages send only their results, as tool_result blocks;
// a message with nothing to send is left out; neighbouring messages of one role are sent as
// one, so the results of parallel calls arrive together in the message after the calls; and
// with extended thinking, the thinking blocks an assistant message of the turn carries (as
// provider turn states) open its content again. When the round continues a tool call whose
// thinking cannot be sent back, the request asks for no thinking, which the service would
// otherwise refuse.
class AnthropicMessagesRequest {
public:
    static constexpr int maximumTokens = 4096;
    static constexpr const char *apiVersion = "2023-06-01";

    // The encoded body. Throws ProviderTransportError::malformedFrame when a tool call's
    // arguments are not a JSON object.
    static QByteArray body(const QList<ChatMessage> &messages, const QString &model, const QList<ToolDefinition> &tools,
                           const std::optional<ToolChoice> &toolChoice, bool extendedThinkingRequested);

    // POST v1/messages with the key, version and content type headers.
    static ProviderRequest request(const NativeProviderConnection &connection, const QString &apiKey, QByteArray body);

    // The headers of every Anthropic request.
    static void setCommonHeaders(QNetworkRequest &request, const QString &apiKey);
};

} // namespace tessary
