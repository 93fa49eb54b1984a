#pragma once

#include "ChatImageAttachment.h"
#include "ChatUsage.h"
#include "GroundingMetadata.h"
#include "JsonCoding.h"
#include "ModelID.h"
#include "ProviderID.h"
#include "ProviderResponseMetadata.h"
#include "ProviderTurnState.h"
#include "ToolCall.h"
#include "ToolResult.h"

#include <QList>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tessary {

// One message of a chat, provider-neutral: every chat backend turns a list of these into its
// provider's wire form. Equal when every field is equal, identity and time included.
struct ChatMessage {
    enum class Role { user, assistant, system, tool };

    QUuid id;
    Role role = Role::user;
    QString content;
    Timestamp createdAt;
    std::optional<QString> thinking;
    QList<ChatImageAttachment> attachments;
    QList<ToolCall> toolCalls;
    QList<ToolResult> toolResults;
    QStringList suggestions;
    std::optional<QString> modelName;
    std::optional<ProviderID> providerID;
    std::optional<ModelID> modelID;
    std::optional<ChatUsage> usage;
    std::optional<GroundingMetadata> grounding;
    std::optional<ProviderResponseMetadata> responseMetadata;
    QList<ProviderTurnState> providerTurnStates;

    // A new message: a fresh random id and the current time unless given.
    ChatMessage(Role role, QString content, QUuid id = QUuid::createUuid(), Timestamp createdAt = Timestamp::now())
        : id(id)
        , role(role)
        , content(std::move(content))
        , createdAt(createdAt)
    {}

    friend bool operator==(const ChatMessage &, const ChatMessage &) = default;
};

using ChatMessageRole = ChatMessage::Role;

template <>
struct RawValueEnum<ChatMessage::Role> {
    static constexpr std::array values{
        std::pair{ChatMessage::Role::user, "user"},
        std::pair{ChatMessage::Role::assistant, "assistant"},
        std::pair{ChatMessage::Role::system, "system"},
        std::pair{ChatMessage::Role::tool, "tool"},
    };
};

inline size_t qHash(ChatMessage::Role role, size_t seed = 0) noexcept
{
    return ::qHash(int(role), seed);
}

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ChatMessage> {
    static void write(JsonWriter &w, const ChatMessage &v);
    // The conversation store's form: an empty list leaves its key out, which reading takes
    // as the empty list, so a long history is stored without a key per message per list.
    static void writeStored(JsonWriter &w, const ChatMessage &v);
    static ChatMessage read(const JsonNode &n);
};
} // namespace tessary::json
