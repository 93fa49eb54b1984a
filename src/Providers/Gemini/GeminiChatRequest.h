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

// One streamGenerateContent request.
//
// Beyond the plain mapping of the history: tool calls left without results get a failed
// result (pairedToolHistory); a tool message sends only its results, and the results that
// answer one model turn go together in one "user" content, in the order of its calls (the
// service counts them against the calls); and a message with no parts to send is left out
// (the service refuses empty contents).
class GeminiChatRequest {
public:
    static constexpr int thinkingBudget = 8192;

    // Empty, or holding "/", "?" or "#": such a name would leave its place in the path.
    static bool isValidModelName(const QString &model);

    // POST v1beta/models/<model>:streamGenerateContent?alt=sse with the key in its header.
    // Throws ProviderError::invalidRequest for a name isValidModelName refuses.
    static ProviderRequest request(const NativeProviderConnection &connection, const QString &apiKey,
                                   const QString &model);

    // The encoded body. Throws ProviderTransportError::malformedFrame when a stored tool
    // call's arguments are not the text of a JSON object.
    static QByteArray body(const QList<ChatMessage> &messages, const QList<ToolDefinition> &tools,
                           const std::optional<ToolChoice> &toolChoice, bool extendedThinkingRequested);
};

} // namespace tessary
