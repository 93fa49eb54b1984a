/*
 * Builds the HTTP request for one streamed chat reply in two independent steps. body() first
 * settles the model and the tool choice, then writes the JSON in one pass, leaving the message
 * shapes to the shared OpenAI encoder. request() wraps a finished body with the endpoint, the time
 * limit and the headers. Nothing is kept between calls.
 */
#include "CohereChatRequest.h"

#include "JsonWriter.h"
#include "NativeProviderFrame.h"
#include "ProviderError.h"
#include "openAIRequestMessages.h"

namespace tessary {

namespace {

ProviderError invalid(const char *message)
{
    return ProviderError::invalidRequest(ProviderID::cohere, RedactedProviderMessage(QString::fromLatin1(message)));
}

// The "tool_choice" beside tools; nothing where the model decides.
const char *wireToolChoice(const std::optional<ToolChoice> &toolChoice)
{
    if (!toolChoice)
        return nullptr;
    switch (toolChoice->kind()) {
    case ToolChoice::Kind::auto_:
        return nullptr;
    case ToolChoice::Kind::none:
        return "NONE";
    case ToolChoice::Kind::required:
        return "REQUIRED";
    // Only reached with tools present, since body() does not call this for an empty tool list; a
    // named choice without tools is dropped, not refused.
    case ToolChoice::Kind::function:
        throw invalid("Named tool choice is not supported");
    }
    return nullptr;
}

void writeTool(json::JsonWriter &w, const ToolDefinition &tool)
{
    w.beginObject();
    w.key("type");
    w.stringUtf8("function");
    w.key("function");
    w.beginObject();
    w.key("name");
    w.string(tool.function.name);
    w.key("description");
    w.string(tool.function.description);
    json::writeField(w, "parameters", tool.function.parameters);
    w.endObject();
    w.endObject();
}

} // namespace

QByteArray CohereChatRequest::body(const QList<ChatMessage> &messages, const QString &model,
                                   const QList<ToolDefinition> &tools, const std::optional<ToolChoice> &toolChoice)
{
    if (model.isEmpty())
        throw invalid("Missing model identifier");
    // Without tools only "NONE" means anything: the model is to answer directly, also about
    // the tool results the history holds.
    const bool refusesTools = toolChoice && toolChoice->kind() == ToolChoice::Kind::none;
    // Settled before the writer starts, so a refused choice throws with nothing written. With no
    // tools, "required" gives nullptr and the key is left out, while "none" still sends "NONE";
    // with one tool, "required" sends "REQUIRED".
    const char *choice = tools.isEmpty() ? (refusesTools ? "NONE" : nullptr) : wireToolChoice(toolChoice);

    json::JsonWriter w;
    w.beginObject();
    w.key("model");
    w.string(model);
    w.key("stream");
    w.boolean(true);
    w.key("messages");
    w.beginArray();
    for (const OpenAIChatRequest::Message &wire : openAIRequestMessages(messages))
        json::JsonCoding<OpenAIChatRequest::Message>::write(w, wire);
    w.endArray();
    // An empty tool list leaves the key out altogether instead of sending an empty array.
    if (!tools.isEmpty()) {
        w.key("tools");
        w.beginArray();
        for (const ToolDefinition &tool : tools)
            writeTool(w, tool);
        w.endArray();
    }
    if (choice) {
        w.key("tool_choice");
        w.stringUtf8(choice);
    }
    w.endObject();
    return w.take();
}

QByteArray CohereChatRequest::authorization(const QString &apiKey)
{
    return QByteArrayLiteral("Bearer ") + apiKey.toUtf8();
}

ProviderRequest CohereChatRequest::request(const NativeProviderConnection &connection, const QString &apiKey,
                                           QByteArray body)
{
    ProviderRequest request;
    request.method = QByteArrayLiteral("POST");
    request.request.setUrl(NativeProviderFrame::endpoint(connection.origin, QStringLiteral("v2/chat")));
    // Qt counts this in milliseconds and restarts it whenever bytes move, so it limits silence on
    // the connection, not the length of a streamed reply.
    request.request.setTransferTimeout(int(connection.requestTimeout.count()));
    request.request.setRawHeader("Authorization", authorization(apiKey));
    request.request.setRawHeader("Content-Type", "application/json");
    request.body = std::move(body);
    return request;
}

} // namespace tessary
