#pragma once

#include "ChatMessage.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessary::test {

// Histories as the chat session stores them, for the request tests of every provider.

inline ChatMessage message(ChatMessage::Role role, const QString &content)
{
    return ChatMessage(role, content);
}

// A call of the tool "get_time".
inline ToolCall call(const QString &id, const QString &arguments = QStringLiteral("{}"),
                     std::optional<ToolCallProviderMetadata> metadata = std::nullopt)
{
    return ToolCall{id, QStringLiteral("get_time"), arguments, std::move(metadata)};
}

inline ChatMessage withCalls(const QString &content, QList<ToolCall> calls)
{
    ChatMessage m(ChatMessage::Role::assistant, content);
    m.toolCalls = std::move(calls);
    return m;
}

// A tool message as the turn stores it: the text repeats the result.
inline ChatMessage result(const QString &id, const QString &content, std::optional<QString> error = std::nullopt)
{
    ToolResult r;
    r.toolCallID = id;
    r.name = QStringLiteral("get_time");
    r.content = content;
    r.error = error;
    ChatMessage m(ChatMessage::Role::tool, error ? *error : content);
    m.toolResults = {r};
    return m;
}

// A user message with PNG images attached.
inline ChatMessage withImages(const QString &text, const QList<QByteArray> &images)
{
    ChatMessage m(ChatMessage::Role::user, text);
    for (const QByteArray &bytes : images)
        m.attachments.append(ChatImageAttachment{QUuid::createUuid(), QStringLiteral("image/png"), bytes});
    return m;
}

} // namespace tessary::test
