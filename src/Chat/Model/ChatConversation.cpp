/*
 * Turns a conversation into a JSON object and back. Both written forms share one helper and differ
 * just in how each message is encoded, so the conversation's own keys can't drift apart. A single
 * reader serves both, since message reading takes a missing list as empty.
 */
#include "ChatConversation.h"

namespace tessary::json {

namespace {

// The stored flag reaches the messages alone: artifacts and plans are written the same way, even
// when empty, in both forms.
void writeConversation(JsonWriter &w, const ChatConversation &v, bool stored)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "title", v.title);
    w.key("messages");
    w.beginArray();
    for (const ChatMessage &message : v.messages) {
        if (stored)
            JsonCoding<ChatMessage>::writeStored(w, message);
        else
            JsonCoding<ChatMessage>::write(w, message);
    }
    w.endArray();
    writeField(w, "createdAt", v.createdAt);
    writeField(w, "updatedAt", v.updatedAt);
    writeField(w, "artifacts", v.artifacts);
    writeField(w, "plans", v.plans);
    writeField(w, "isInspectorPresented", v.isInspectorPresented);
    writeField(w, "expandedClusterIDs", v.expandedClusterIDs);
    writeField(w, "hasCustomTitle", v.hasCustomTitle);
    w.endObject();
}

} // namespace

void JsonCoding<ChatConversation>::write(JsonWriter &w, const ChatConversation &v)
{
    writeConversation(w, v, false);
}

void JsonCoding<ChatConversation>::writeStored(JsonWriter &w, const ChatConversation &v)
{
    writeConversation(w, v, true);
}

ChatConversation JsonCoding<ChatConversation>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    // Reading into locals fixes the key order, which constructor arguments would leave
    // unspecified. The id read here is passed on, so the constructor's random default isn't used.
    const auto id = object.required<QUuid>(QLatin1StringView("id"));
    auto title = object.required<QString>(QLatin1StringView("title"));
    auto messages = object.required<QList<ChatMessage>>(QLatin1StringView("messages"));
    const auto createdAt = object.required<Timestamp>(QLatin1StringView("createdAt"));
    const auto updatedAt = object.required<Timestamp>(QLatin1StringView("updatedAt"));
    ChatConversation conversation(std::move(title), std::move(messages), createdAt, updatedAt, id);
    // From here on a missing key falls back to an empty collection or false, so a conversation
    // with just the five keys above still loads.
    conversation.artifacts = object.value<QList<ResearchArtifact>>(QLatin1StringView("artifacts"), {});
    conversation.plans = object.value<QList<ResearchPlanItem>>(QLatin1StringView("plans"), {});
    conversation.isInspectorPresented = object.value<bool>(QLatin1StringView("isInspectorPresented"), false);
    conversation.expandedClusterIDs = object.value<QSet<QString>>(QLatin1StringView("expandedClusterIDs"), {});
    conversation.hasCustomTitle = object.value<bool>(QLatin1StringView("hasCustomTitle"), false);
    return conversation;
}

} // namespace tessary::json
