#pragma once

#include "ChatMessage.h"
#include "JsonCoding.h"

#include <QList>
#include <QString>

namespace tessary {

// The body of one Sonar chat request: plain text messages only, every key always written.
struct PerplexitySonarRequest {
    struct Message {
        QString role;
        QString content;

        friend bool operator==(const Message &, const Message &) = default;
    };

    QString model;
    QList<Message> messages;
    bool stream = true;

    // One wire message per history message, in order, none merged or dropped. A tool message
    // goes as "user" with its first result (the error when it has one); attachments,
    // thinking and tool calls are never sent.
    static PerplexitySonarRequest make(const QString &model, const QList<ChatMessage> &history);
    static Message wireMessage(const ChatMessage &message);

    friend bool operator==(const PerplexitySonarRequest &, const PerplexitySonarRequest &) = default;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<PerplexitySonarRequest> {
    static void write(JsonWriter &w, const PerplexitySonarRequest &v);
};
} // namespace tessary::json
