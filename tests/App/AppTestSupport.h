#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ChatConversation.h"
#include "JsonCoding.h"

#include <QFile>
#include <QTemporaryDir>

namespace tessary::test {

inline ChatConversation conversation(const QString &title, int messages = 0)
{
    QList<ChatMessage> transcript;
    for (int index = 0; index < messages; ++index)
        transcript.append(ChatMessage(index % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user,
                                      QStringLiteral("message %1").arg(index)));
    return ChatConversation(title, transcript, Timestamp::now(), Timestamp::now());
}

// A conversation fixture file for a harness run.
inline QString writeFixture(const QTemporaryDir &folder, const QList<ChatConversation> &conversations)
{
    const QString path = folder.filePath(QStringLiteral("conversations.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(json::encode(conversations));
    return path;
}

} // namespace tessary::test
