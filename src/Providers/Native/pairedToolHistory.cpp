#include "pairedToolHistory.h"

#include <QSet>

namespace tessary {

QString unansweredToolCallError()
{
    return QStringLiteral("The tool call was not run.");
}

QList<ChatMessage> pairedToolHistory(const QList<ChatMessage> &messages)
{
    QList<ChatMessage> paired;
    paired.reserve(messages.size());
    const qsizetype count = messages.size();
    qsizetype i = 0;
    while (i < count) {
        const ChatMessage &message = messages[i];
        if (message.role == ChatMessage::Role::tool) {
            // Results of no call before them. A tool message without results has nothing
            // to pair and stays.
            if (message.toolResults.isEmpty())
                paired.append(message);
            ++i;
            continue;
        }
        paired.append(message);
        ++i;
        if (message.role != ChatMessage::Role::assistant || message.toolCalls.isEmpty())
            continue;

        QSet<QString> open;
        for (const ToolCall &call : message.toolCalls)
            open.insert(call.id);
        for (; i < count && messages[i].role == ChatMessage::Role::tool; ++i) {
            const ChatMessage &toolMessage = messages[i];
            if (toolMessage.toolResults.isEmpty()) {
                paired.append(toolMessage);
                continue;
            }
            QList<ToolResult> answering;
            for (const ToolResult &result : toolMessage.toolResults) {
                if (open.remove(result.toolCallID))
                    answering.append(result);
            }
            if (answering.isEmpty())
                continue;
            if (answering.size() == toolMessage.toolResults.size()) {
                paired.append(toolMessage);
            } else {
                ChatMessage kept = toolMessage;
                kept.toolResults = std::move(answering);
                paired.append(std::move(kept));
            }
        }

        for (const ToolCall &call : message.toolCalls) {
            if (!open.remove(call.id))
                continue;
            ToolResult failed;
            failed.toolCallID = call.id;
            failed.name = call.name;
            failed.error = unansweredToolCallError();
            ChatMessage answer(ChatMessage::Role::tool, *failed.error, QUuid::createUuid(), message.createdAt);
            answer.toolResults = {std::move(failed)};
            paired.append(std::move(answer));
        }
    }
    return paired;
}

} // namespace tessary
