/*
 * Translates chat history into the messages of an OpenAI-style request. The list overload pairs
 * tool calls with their results, then expands each message through the single-message overload and
 * appends the outcome in order. That overload either splits a tool message into one wire message
 * per result, or builds one message whose content comes from openAIContentParts.
 */
#include "openAIRequestMessages.h"

#include "pairedToolHistory.h"

namespace tessary {

namespace {

QString wireRole(ChatMessage::Role role)
{
    switch (role) {
    case ChatMessage::Role::user:
        return QStringLiteral("user");
    case ChatMessage::Role::assistant:
        return QStringLiteral("assistant");
    case ChatMessage::Role::system:
        return QStringLiteral("system");
    case ChatMessage::Role::tool:
        return QStringLiteral("tool");
    }
    // Reached only for a value outside the enumeration; the switch has no default.
    return QStringLiteral("user");
}

} // namespace

JSONValue openAIContentParts(const ChatMessage &message)
{
    // Attachments on any role but user are left out of the request.
    if (message.role != ChatMessage::Role::user || message.attachments.isEmpty())
        return JSONValue(message.content);

    JSONValue::Array parts;
    // One extra place for the text part, which is added even when the text is empty.
    parts.reserve(message.attachments.size() + 1);
    parts.append(JSONValue(JSONValue::Object{
        {QStringLiteral("type"), JSONValue(QStringLiteral("text"))},
        {QStringLiteral("text"), JSONValue(message.content)},
    }));
    for (const ChatImageAttachment &attachment : message.attachments) {
        // With the type image/png the URL starts "data:image/png;base64,". The type is inserted as
        // it stands.
        const QString url = QStringLiteral("data:") + attachment.mimeType + QStringLiteral(";base64,")
                            + QString::fromLatin1(attachment.data.toBase64());
        parts.append(JSONValue(JSONValue::Object{
            {QStringLiteral("type"), JSONValue(QStringLiteral("image_url"))},
            {QStringLiteral("image_url"), JSONValue(JSONValue::Object{{QStringLiteral("url"), JSONValue(url)}})},
        }));
    }
    return JSONValue(std::move(parts));
}

QList<OpenAIChatRequest::Message> openAIRequestMessages(const ChatMessage &message)
{
    QList<OpenAIChatRequest::Message> wire;
    // The message's own content is not sent in this case, only its results. A tool message without
    // results takes the general path below and keeps its content.
    if (message.role == ChatMessage::Role::tool && !message.toolResults.isEmpty()) {
        wire.reserve(message.toolResults.size());
        for (const ToolResult &result : message.toolResults) {
            OpenAIChatRequest::Message toolMessage;
            toolMessage.role = QStringLiteral("tool");
            // An error replaces the result's content, even when the error text is empty.
            toolMessage.content = JSONValue(result.error ? *result.error : result.content);
            toolMessage.toolCallID = result.toolCallID;
            wire.append(std::move(toolMessage));
        }
        return wire;
    }

    OpenAIChatRequest::Message single;
    single.role = wireRole(message.role);
    single.content = openAIContentParts(message);
    if (!message.toolCalls.isEmpty()) {
        QList<OpenAIChatRequest::Message::WireToolCall> calls;
        calls.reserve(message.toolCalls.size());
        for (const ToolCall &call : message.toolCalls) {
            OpenAIChatRequest::Message::WireToolCall wireCall;
            wireCall.id = call.id;
            wireCall.function = {call.name, call.arguments};
            calls.append(std::move(wireCall));
        }
        // Set only when there are calls, so a message without any leaves the field unset rather
        // than sending an empty list.
        single.toolCalls = std::move(calls);
    }
    wire.append(std::move(single));
    return wire;
}

QList<OpenAIChatRequest::Message> openAIRequestMessages(const QList<ChatMessage> &history)
{
    QList<OpenAIChatRequest::Message> wire;
    // Pairing needs the whole history, so it happens here; the single-message overload does not
    // check that a call is answered.
    for (const ChatMessage &message : pairedToolHistory(history))
        wire.append(openAIRequestMessages(message));
    return wire;
}

} // namespace tessary
