#pragma once

#include "ChatMessage.h"
#include "ToolChoice.h"
#include "ToolDefinition.h"

#include <QByteArray>
#include <QStringList>

#include <exception>
#include <optional>

namespace tessary {

// The local bridge's chat interface as the chat client writes and reads it: the health reply,
// the chat request, the error body of a refused request and the stop reply.
namespace KelvoBridgeWire {

// The limit of a refusal's error body and of a stop reply.
constexpr qint64 errorBodyBytes = 16'384;
// The interface version the clients need.
constexpr std::int64_t requiredAPIVersion = 14;

// One language model of the health reply.
struct Model {
    QString name;
    std::optional<double> gb;
    std::optional<bool> remote;
    std::optional<QStringList> capabilities;
    std::optional<quint64> memoryRequirementBytes;

    bool isRemote() const { return remote.value_or(false); }
    bool hasCapability(const QString &capability) const { return capabilities && capabilities->contains(capability); }
};

// The bridge's interface version: "api", absent when missing or null. Throws
// json::JsonCodingError for a body that is not a JSON object or an "api" that is no integer.
std::optional<std::int64_t> decodeContract(QByteArrayView body);
// The language models of "llm": "models" is required. Throws json::JsonCodingError.
QList<Model> decodeHealthModels(QByteArrayView body);

// One chat message as the bridge takes it; a tool message with results is one message per
// result, as each answers exactly one call.
void writeRequestMessage(json::JsonWriter &writer, const ChatMessage &message);
// The chat request body; optional keys are left out, never written as null or false. The
// history's tool calls are paired with results first (pairedToolHistory).
QByteArray encodeChatRequest(const QString &model, const QString &job, const QList<ChatMessage> &messages,
                             const QList<ToolDefinition> &tools, const std::optional<ToolChoice> &toolChoice,
                             bool loadAnyway);

// The error a refused chat request stands for, from its (already cut) error body: a
// LocalMemoryShortfall the user may override, an InferenceError::server, or kelvoUnavailable.
std::exception_ptr refusalError(QByteArrayView body);

// Whether a stop reply confirms the stop: exactly 200, a body within the limit, "stopped" true.
bool confirmsStop(int status, QByteArrayView body, bool bodyExceeded);

} // namespace KelvoBridgeWire

} // namespace tessary
