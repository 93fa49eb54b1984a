#pragma once

#include "JSONValue.h"
#include "JsonCoding.h"
#include "ToolChoice.h"
#include "ToolDefinition.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// One chat-completions request as the OpenAI dialect takes it. Encodable only; absent
// optional fields are left out, never written as null.
struct OpenAIChatRequest {
    struct StreamOptions {
        bool includeUsage = true; // "include_usage": the last chunk carries the token counts

        friend bool operator==(const StreamOptions &, const StreamOptions &) = default;
    };

    struct Message {
        struct FunctionCall {
            QString name;
            QString arguments; // JSON text, sent as a JSON string

            friend bool operator==(const FunctionCall &, const FunctionCall &) = default;
        };
        struct WireToolCall {
            QString id;
            QString type = QStringLiteral("function");
            FunctionCall function;

            friend bool operator==(const WireToolCall &, const WireToolCall &) = default;
        };

        QString role;      // "user", "assistant", "system" or "tool"
        JSONValue content; // a string, or an array of content parts
        std::optional<QList<WireToolCall>> toolCalls;
        std::optional<QString> toolCallID;

        friend bool operator==(const Message &, const Message &) = default;
    };

    QString model;
    QList<Message> messages;
    bool stream = true;
    // Absent for servers whose request type has no such member.
    std::optional<StreamOptions> streamOptions = StreamOptions{};
    std::optional<QList<ToolDefinition>> tools;
    std::optional<ToolChoice> toolChoice;
    std::optional<QString> reasoningEffort;

    friend bool operator==(const OpenAIChatRequest &, const OpenAIChatRequest &) = default;
};

} // namespace tessary

namespace tessary::json {

template <>
struct JsonCoding<OpenAIChatRequest::Message::WireToolCall> {
    static void write(JsonWriter &w, const OpenAIChatRequest::Message::WireToolCall &v);
};

template <>
struct JsonCoding<OpenAIChatRequest::Message> {
    static void write(JsonWriter &w, const OpenAIChatRequest::Message &v);
};

// "tools" is written only when at least one tool is offered, and "tool_choice" only together
// with "tools": servers of this dialect reject a tool choice that comes without tools.
// Throws JsonCodingError (invalidValue) for a non-finite number in a tool's schema.
template <>
struct JsonCoding<OpenAIChatRequest> {
    static void write(JsonWriter &w, const OpenAIChatRequest &v);
};

} // namespace tessary::json
