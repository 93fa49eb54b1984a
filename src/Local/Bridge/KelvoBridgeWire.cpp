/*
 * Writes chat requests as JSON and reads the bridge's replies: its contract number, models,
 * refusals and stop confirmations. decodeContract and decodeHealthModels let a JsonCodingError
 * reach the caller, while refusalError and confirmsStop catch it and fall back to their negative
 * answer. For a request, the history is paired first and then written message by message into one
 * open array.
 */
#include "KelvoBridgeWire.h"

#include "InferenceError.h"
#include "JsonCoding.h"
#include "JsonWriter.h"
#include "LocalMemoryShortfall.h"
#include "pairedToolHistory.h"

namespace tessary::KelvoBridgeWire {

namespace {

using json::JsonCodingError;
using json::JsonNode;
using json::JsonObjectNode;

QString roleText(ChatMessage::Role role)
{
    return rawValue(role);
}

// An error takes the place of the content, since the message written here has no separate field
// for it.
void writeToolResult(json::JsonWriter &w, const ToolResult &result)
{
    w.beginObject();
    w.key("role");
    w.string(QStringLiteral("tool"));
    w.key("content");
    w.string(result.error ? *result.error : result.content);
    w.key("tool_call_id");
    w.string(result.toolCallID);
    w.endObject();
}

} // namespace

std::optional<std::int64_t> decodeContract(QByteArrayView body)
{
    const JsonNode root(json::parseJson(body));
    const JsonObjectNode object = root.object();
    return object.optional<std::int64_t>(QLatin1StringView("api"));
}

QList<Model> decodeHealthModels(QByteArrayView body)
{
    const JsonNode root(json::parseJson(body));
    const JsonObjectNode object = root.object();
    const JsonNode llmNode = object.child(QLatin1StringView("llm"));
    // A missing `llm` is a decoding failure, so a malformed reply is not mistaken for a bridge
    // with no models. The child node is taken first because the failure is raised on it.
    if (!object.contains(QLatin1StringView("llm")))
        llmNode.fail(JsonCodingError::Kind::keyNotFound, QStringLiteral("No value associated with key \"llm\"."));
    const JsonObjectNode llm = llmNode.object();
    const JsonNode modelsNode = llm.child(QLatin1StringView("models"));
    if (!llm.contains(QLatin1StringView("models")))
        modelsNode.fail(JsonCodingError::Kind::keyNotFound, QStringLiteral("No value associated with key \"models\"."));
    const json::JsonArrayNode entries = modelsNode.array();
    QList<Model> models;
    models.reserve(entries.size());
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const JsonNode entryNode = entries.at(index);
        const JsonObjectNode entry = entryNode.object();
        Model model;
        // The name is the one mandatory field; the others stay empty when the bridge omits them,
        // which keeps an unstated size distinct from 0.
        model.name = entry.required<QString>(QLatin1StringView("name"));
        model.gb = entry.optional<double>(QLatin1StringView("gb"));
        model.remote = entry.optional<bool>(QLatin1StringView("remote"));
        model.capabilities = entry.optional<QList<QString>>(QLatin1StringView("capabilities"));
        model.memoryRequirementBytes = entry.optional<std::uint64_t>(QLatin1StringView("memory_requirement_bytes"));
        models.append(std::move(model));
    }
    return models;
}

// May write several objects, so an array must already be open: a tool message with three results
// becomes three entries, and its own content is not written. A tool message without results falls
// through to the ordinary form.
void writeRequestMessage(json::JsonWriter &w, const ChatMessage &message)
{
    if (message.role == ChatMessage::Role::tool && !message.toolResults.isEmpty()) {
        for (const ToolResult &result : message.toolResults)
            writeToolResult(w, result);
        return;
    }
    w.beginObject();
    w.key("role");
    w.string(roleText(message.role));
    w.key("content");
    // Without attachments the content is a plain string; with them it becomes an array, the text
    // part first and then one part per image in order.
    if (message.attachments.isEmpty()) {
        w.string(message.content);
    } else {
        w.beginArray();
        w.beginObject();
        w.key("type");
        w.string(QStringLiteral("text"));
        w.key("text");
        w.string(message.content);
        w.endObject();
        for (const ChatImageAttachment &attachment : message.attachments) {
            w.beginObject();
            w.key("type");
            w.string(QStringLiteral("image_url"));
            w.key("image_url");
            w.beginObject();
            w.key("url");
            // Type `image/PNG` with the three bytes of `Man` gives `data:image/png;base64,TWFu`.
            w.stringUtf8(("data:" + attachment.mimeType.toLower().toUtf8() + ";base64," + attachment.data.toBase64())
                             .toStdString());
            w.endObject();
            w.endObject();
        }
        w.endArray();
    }
    if (!message.toolCalls.isEmpty()) {
        w.key("tool_calls");
        w.beginArray();
        for (const ToolCall &call : message.toolCalls) {
            w.beginObject();
            w.key("id");
            w.string(call.id);
            w.key("type");
            w.string(QStringLiteral("function"));
            w.key("function");
            w.beginObject();
            w.key("name");
            w.string(call.name);
            // Arguments travel as a JSON string, not a nested object: `{"a":1}` is written with
            // its quotes escaped.
            w.key("arguments");
            w.string(call.arguments);
            w.endObject();
            w.endObject();
        }
        w.endArray();
    }
    w.endObject();
}

QByteArray encodeChatRequest(const QString &model, const QString &job, const QList<ChatMessage> &messages,
                             const QList<ToolDefinition> &tools, const std::optional<ToolChoice> &toolChoice,
                             bool loadAnyway)
{
    json::JsonWriter w;
    w.beginObject();
    w.key("model");
    w.string(model);
    w.key("job");
    w.string(job);
    w.key("messages");
    w.beginArray();
    // Model servers refuse a call without its answer: a stopped round's calls get failed results.
    for (const ChatMessage &message : pairedToolHistory(messages))
        writeRequestMessage(w, message);
    w.endArray();
    if (!tools.isEmpty())
        json::writeField(w, "tools", tools);
    json::writeField(w, "tool_choice", toolChoice);
    // The key is left out unless the override is on.
    if (loadAnyway) {
        w.key("load_anyway");
        w.boolean(true);
    }
    w.endObject();
    return w.take();
}

// Just a memory refusal keeps the bridge's message. With code `insufficient_memory`, a true
// `can_load_anyway` gives a LocalMemoryShortfall, and false or absent gives a plain server error.
// Another code, a missing `error` or unreadable JSON ends as kelvoUnavailable.
std::exception_ptr refusalError(QByteArrayView body)
{
    try {
        const JsonNode root(json::parseJson(body));
        const JsonObjectNode object = root.object();
        const QString message = object.required<QString>(QLatin1StringView("error"));
        const std::optional<QString> code = object.optional<QString>(QLatin1StringView("code"));
        const std::optional<bool> canLoadAnyway = object.optional<bool>(QLatin1StringView("can_load_anyway"));
        if (code == QStringLiteral("insufficient_memory")) {
            if (canLoadAnyway.value_or(false))
                return std::make_exception_ptr(LocalMemoryShortfall(message));
            return std::make_exception_ptr(InferenceError::server(message));
        }
    } catch (const JsonCodingError &) {
    }
    return std::make_exception_ptr(InferenceError::kelvoUnavailable());
}

// True needs status 200, a body within the limit and `stopped` set to true. A missing or mistyped
// key counts as not stopped, and the size is checked before parsing so an oversized body is not
// decoded.
bool confirmsStop(int status, QByteArrayView body, bool bodyExceeded)
{
    if (status != 200 || bodyExceeded || body.size() > errorBodyBytes)
        return false;
    try {
        const JsonNode root(json::parseJson(body));
        return root.object().required<bool>(QLatin1StringView("stopped"));
    } catch (const JsonCodingError &) {
        return false;
    }
}

} // namespace tessary::KelvoBridgeWire
