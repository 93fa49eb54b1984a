#include "ChatMessage.h"

namespace tessary::json {

namespace {

// Writes a list field; when `emptyListsWritten` is false an empty list leaves its key out.
template <class T>
void writeList(JsonWriter &w, std::string_view key, const QList<T> &list, bool emptyListsWritten)
{
    if (emptyListsWritten || !list.isEmpty())
        writeField(w, key, list);
}

void writeMessage(JsonWriter &w, const ChatMessage &v, bool emptyListsWritten)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "role", v.role);
    writeField(w, "content", v.content);
    writeField(w, "createdAt", v.createdAt);
    writeField(w, "thinking", v.thinking);
    writeList(w, "attachments", v.attachments, emptyListsWritten);
    writeList(w, "toolCalls", v.toolCalls, emptyListsWritten);
    writeList(w, "toolResults", v.toolResults, emptyListsWritten);
    writeList(w, "suggestions", v.suggestions, emptyListsWritten);
    writeField(w, "modelName", v.modelName);
    writeField(w, "providerID", v.providerID);
    writeField(w, "modelID", v.modelID);
    writeField(w, "usage", v.usage);
    writeField(w, "grounding", v.grounding);
    writeField(w, "responseMetadata", v.responseMetadata);
    writeList(w, "providerTurnStates", v.providerTurnStates, emptyListsWritten);
    w.endObject();
}

// The replies of a conversation name the same model over and over: each decoding thread keeps
// the last one it read, and a repeat shares its text instead of holding a copy of its own.
template <class T>
std::optional<T> sharedWithLast(std::optional<T> value)
{
    thread_local std::optional<T> last;
    if (!value)
        return value;
    if (last == value)
        return last;
    last = value;
    return value;
}

} // namespace

// The lists are written also when empty: this form's byte length is the size measure of a
// history.
void JsonCoding<ChatMessage>::write(JsonWriter &w, const ChatMessage &v)
{
    writeMessage(w, v, true);
}

void JsonCoding<ChatMessage>::writeStored(JsonWriter &w, const ChatMessage &v)
{
    writeMessage(w, v, false);
}

ChatMessage JsonCoding<ChatMessage>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    // Read in key order so the first bad key is the one an error names.
    const auto id = object.required<QUuid>(QLatin1StringView("id"));
    const auto role = object.required<ChatMessage::Role>(QLatin1StringView("role"));
    auto content = object.required<QString>(QLatin1StringView("content"));
    const auto createdAt = object.required<Timestamp>(QLatin1StringView("createdAt"));
    ChatMessage message(role, std::move(content), id, createdAt);
    message.thinking = object.optional<QString>(QLatin1StringView("thinking"));
    message.attachments = object.value<QList<ChatImageAttachment>>(QLatin1StringView("attachments"), {});
    message.toolCalls = object.value<QList<ToolCall>>(QLatin1StringView("toolCalls"), {});
    message.toolResults = object.value<QList<ToolResult>>(QLatin1StringView("toolResults"), {});
    message.suggestions = object.value<QList<QString>>(QLatin1StringView("suggestions"), {});
    message.modelName = sharedWithLast(object.optional<QString>(QLatin1StringView("modelName")));
    message.providerID = object.optional<ProviderID>(QLatin1StringView("providerID"));
    message.modelID = sharedWithLast(object.optional<ModelID>(QLatin1StringView("modelID")));
    message.usage = object.optional<ChatUsage>(QLatin1StringView("usage"));
    message.grounding = object.optional<GroundingMetadata>(QLatin1StringView("grounding"));
    message.responseMetadata = object.optional<ProviderResponseMetadata>(QLatin1StringView("responseMetadata"));
    message.providerTurnStates = object.value<QList<ProviderTurnState>>(QLatin1StringView("providerTurnStates"), {});
    return message;
}

} // namespace tessary::json
