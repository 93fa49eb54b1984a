#include "OllamaChatRequest.h"

#include "JsonCoding.h"
#include "JsonWriter.h"
#include "ProviderTransportError.h"
#include "pairedToolHistory.h"

namespace tessary {

JSONValue OllamaChatRequest::argumentsObject(const QString &arguments)
{
    if (!QStringView(arguments).isValidUtf16())
        throw ProviderTransportError::malformedFrame();
    const QJsonValue parsed = json::parseJson(arguments.toUtf8(), true);
    if (!parsed.isObject())
        throw ProviderTransportError::malformedFrame();
    return json::JsonNode(parsed).as<JSONValue>();
}

QList<OllamaChatRequest::Message> OllamaChatRequest::wireMessages(const ChatMessage &message)
{
    QList<Message> wire;
    if (message.role == ChatMessage::Role::tool && !message.toolResults.isEmpty()) {
        wire.reserve(message.toolResults.size());
        for (const ToolResult &result : message.toolResults) {
            Message answer;
            answer.role = QStringLiteral("tool");
            answer.content = result.error ? *result.error : result.content;
            answer.toolName = result.name;
            wire.append(std::move(answer));
        }
        return wire;
    }

    Message one;
    one.role = rawValue(message.role);
    one.content = message.content;
    one.thinking = message.thinking;
    if (!message.attachments.isEmpty()) {
        QList<QByteArray> images;
        images.reserve(message.attachments.size());
        for (const ChatImageAttachment &attachment : message.attachments)
            images.append(attachment.data.toBase64());
        one.images = std::move(images);
    }
    if (!message.toolCalls.isEmpty()) {
        QList<Message::WireToolCall> calls;
        calls.reserve(message.toolCalls.size());
        for (const ToolCall &call : message.toolCalls)
            calls.append(Message::WireToolCall{call.id, {call.name, argumentsObject(call.arguments)}});
        one.toolCalls = std::move(calls);
    }
    wire.append(std::move(one));
    return wire;
}

OllamaChatRequest OllamaChatRequest::make(const QList<ChatMessage> &history, const QString &model,
                                          const QList<ToolDefinition> &tools,
                                          const std::optional<ToolChoice> &toolChoice, bool extendedThinking)
{
    OllamaChatRequest request;
    request.model = model;
    for (const ChatMessage &message : pairedToolHistory(history))
        request.messages.append(wireMessages(message));
    if (extendedThinking)
        request.think = true;
    const bool toolsRefused = toolChoice && toolChoice->kind() == ToolChoice::Kind::none;
    if (!toolsRefused && !tools.isEmpty())
        request.tools = tools;
    return request;
}

QByteArray OllamaChatRequest::encode() const
{
    using json::JsonWriter;
    JsonWriter w;
    w.beginObject();
    w.key("model");
    w.string(model);
    w.key("messages");
    w.beginArray();
    for (const Message &message : messages) {
        w.beginObject();
        w.key("role");
        w.string(message.role);
        w.key("content");
        w.string(message.content);
        json::writeField(w, "thinking", message.thinking);
        if (message.images) {
            w.key("images");
            w.beginArray();
            for (const QByteArray &image : *message.images)
                w.stringUtf8(std::string_view(image.constData(), size_t(image.size())));
            w.endArray();
        }
        if (message.toolCalls) {
            w.key("tool_calls");
            w.beginArray();
            for (const Message::WireToolCall &call : *message.toolCalls) {
                w.beginObject();
                json::writeField(w, "id", call.id);
                w.key("function");
                w.beginObject();
                w.key("name");
                w.string(call.function.name);
                w.key("arguments");
                json::JsonCoding<JSONValue>::write(w, call.function.arguments);
                w.endObject();
                w.endObject();
            }
            w.endArray();
        }
        json::writeField(w, "tool_name", message.toolName);
        w.endObject();
    }
    w.endArray();
    w.key("stream");
    w.boolean(stream);
    json::writeField(w, "think", think);
    json::writeField(w, "tools", tools);
    w.endObject();
    return w.take();
}

} // namespace tessary
