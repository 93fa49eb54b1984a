#pragma once

#include "ChatMessage.h"
#include "JsonCoding.h"
#include "ResearchArtifact.h"
#include "ResearchPlanItem.h"

#include <QList>
#include <QSet>
#include <QUuid>

namespace tessary {

// One conversation: its transcript and the research side data shown beside it.
struct ChatConversation {
    QUuid id;
    QString title;
    QList<ChatMessage> messages;
    Timestamp createdAt;
    Timestamp updatedAt;
    QList<ResearchArtifact> artifacts;
    QList<ResearchPlanItem> plans;
    bool isInspectorPresented = false;
    QSet<QString> expandedClusterIDs;
    bool hasCustomTitle = false;

    // A new conversation gets a fresh random id unless given.
    ChatConversation(QString title, QList<ChatMessage> messages, Timestamp createdAt, Timestamp updatedAt,
                     QUuid id = QUuid::createUuid())
        : id(id)
        , title(std::move(title))
        , messages(std::move(messages))
        , createdAt(createdAt)
        , updatedAt(updatedAt)
    {}

    friend bool operator==(const ChatConversation &, const ChatConversation &) = default;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ChatConversation> {
    static void write(JsonWriter &w, const ChatConversation &v);
    // The conversation store's form: its messages in theirs (JsonCoding<ChatMessage>).
    static void writeStored(JsonWriter &w, const ChatConversation &v);
    static ChatConversation read(const JsonNode &n);
};
} // namespace tessary::json
