#pragma once

#include "ChatMessage.h"
#include "JSONValue.h"
#include "ToolChoice.h"
#include "ToolDefinition.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// The body of Ollama's "api/chat": one JSON object, without options or a tool choice.
// Absent optionals are left out of the JSON.
struct OllamaChatRequest {
    struct Message {
        struct FunctionCall {
            QString name;
            JSONValue arguments; // always an object, never a string holding JSON

            friend bool operator==(const FunctionCall &, const FunctionCall &) = default;
        };
        struct WireToolCall {
            std::optional<QString> id;
            FunctionCall function;

            friend bool operator==(const WireToolCall &, const WireToolCall &) = default;
        };

        QString role; // "user", "assistant", "system" or "tool"
        QString content;
        std::optional<QString> thinking;
        // Each attachment's bytes as standard Base64 text, without a data-URL prefix.
        std::optional<QList<QByteArray>> images;
        std::optional<QList<WireToolCall>> toolCalls;
        // Only on a message that carries one tool result: the tool's name.
        std::optional<QString> toolName;

        friend bool operator==(const Message &, const Message &) = default;
    };

    QString model;
    QList<Message> messages;
    bool stream = true;
    // Only ever true: the key is left out when extended thinking was not asked for.
    std::optional<bool> think;
    std::optional<QList<ToolDefinition>> tools;

    // The request for one turn, its tool calls paired with results first (pairedToolHistory).
    // The tool choice is never sent: `none` sends no tools, every
    // other choice (or none given) sends them when there are any. Throws before anything is
    // sent when a stored tool call's arguments are not a JSON object (see argumentsObject).
    static OllamaChatRequest make(const QList<ChatMessage> &history, const QString &model,
                                  const QList<ToolDefinition> &tools, const std::optional<ToolChoice> &toolChoice,
                                  bool extendedThinking);

    // One message of the history as Ollama takes it: a tool message becomes one "tool"
    // message per result, named by its tool and without call ids; any other keeps its role,
    // text, thinking, images and tool calls.
    static QList<Message> wireMessages(const ChatMessage &message);

    // A stored call's arguments text as the JSON object Ollama wants. Throws the parser's
    // json::JsonCodingError for text that is not JSON (an empty text included) and
    // ProviderTransportError::malformedFrame for JSON that is no object or text that is not
    // valid UTF-16.
    static JSONValue argumentsObject(const QString &arguments);

    QByteArray encode() const;

    friend bool operator==(const OllamaChatRequest &, const OllamaChatRequest &) = default;
};

} // namespace tessary
