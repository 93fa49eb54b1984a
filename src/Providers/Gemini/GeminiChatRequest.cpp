/*
 * Turns a chat history, tools and options into the HTTP request and JSON body of one Gemini reply.
 * The body is made in two passes: wireContents first sorts the history into contents and parts,
 * merging and ordering tool results, and then the writer emits them in sequence. Parts mostly
 * point into the history instead of copying it, so body keeps the paired history in a local until
 * the writing is done. System messages take a separate path into one instruction. The request
 * function sets only the address and headers; the caller attaches the body.
 */
#include "GeminiChatRequest.h"

#include "JSONValue.h"
#include "JsonCoding.h"
#include "JsonCodingError.h"
#include "JsonNode.h"
#include "JsonWriter.h"
#include "NativeProviderFrame.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"
#include "pairedToolHistory.h"

#include <QHash>
#include <QUrlQuery>

#include <algorithm>

namespace tessary {

namespace {

constexpr ProviderID requestProvider = ProviderID::gemini;

// One part of a content. Points into the history, which outlives the writing.
struct GeminiWirePart {
    enum class Kind { text, functionCall, functionResponse, inlineData };

    Kind kind = Kind::text;
    // `kind` decides which one of these four pointers is set; the others stay null, and writePart
    // dereferences the matching one without a test. A new kind needs its pointer filled in
    // wireContents and a case in writePart.
    const QString *text = nullptr;
    const ToolCall *call = nullptr;
    const ToolResult *result = nullptr;
    const ChatImageAttachment *attachment = nullptr;
    // A call's arguments; a result's response object.
    JSONValue value;
    // The position of the call a function response answers, for ordering the results of one
    // turn; -1 for every other part.
    qsizetype callOrder = -1;
};

struct GeminiWireContent {
    // Selects the role written: "model" when true, "user" for everything else, tool results
    // included.
    bool model = false;
    // True only when the parts are all results of tool messages. It marks contents that may be
    // merged with a neighbour and sorted by call; mixing another part into such a content would
    // let the sort move it.
    bool functionResponses = false;
    QList<GeminiWirePart> parts;
};

// Gives the object, or nothing when the text is not JSON or is JSON of another type, such as "[1]"
// or "42". Callers treat nothing differently: for a call's arguments it is an error, for a result
// it means plain text to be wrapped.
std::optional<JSONValue> parsedObject(const QString &text)
{
    try {
        const QJsonValue parsed = json::parseJson(text.toUtf8());
        if (!parsed.isObject())
            return std::nullopt;
        return json::JsonNode(parsed).as<JSONValue>();
    } catch (const json::JsonCodingError &) {
        return std::nullopt;
    }
}

JSONValue singleMember(const char *key, const QString &value)
{
    return JSONValue(JSONValue::Object{{QString::fromLatin1(key), JSONValue(value)}});
}

void writePart(json::JsonWriter &w, const GeminiWirePart &part)
{
    // Each part is one object whose single main member names its kind; the signature of a call is
    // a sibling of "functionCall", not a member of it, so it is written after the inner object is
    // closed.
    w.beginObject();
    switch (part.kind) {
    case GeminiWirePart::Kind::text:
        w.key("text");
        w.string(*part.text);
        break;
    case GeminiWirePart::Kind::functionCall:
        w.key("functionCall");
        w.beginObject();
        w.key("id");
        w.string(part.call->id);
        w.key("name");
        w.string(part.call->name);
        json::writeField(w, "args", part.value);
        w.endObject();
        // Only the service's own signature goes back, beside the call it came with.
        if (part.call->providerMetadata && part.call->providerMetadata->providerID == requestProvider) {
            w.key("thoughtSignature");
            w.string(part.call->providerMetadata->thoughtSignature);
        }
        break;
    case GeminiWirePart::Kind::functionResponse:
        w.key("functionResponse");
        w.beginObject();
        w.key("id");
        w.string(part.result->toolCallID);
        w.key("name");
        w.string(part.result->name);
        json::writeField(w, "response", part.value);
        w.endObject();
        break;
    case GeminiWirePart::Kind::inlineData: {
        w.key("inlineData");
        w.beginObject();
        w.key("mimeType");
        w.string(part.attachment->mimeType);
        w.key("data");
        // Kept in a local because the string view below refers to its bytes and needs pointer and
        // size from the same array.
        const QByteArray base64 = part.attachment->data.toBase64();
        w.stringUtf8(std::string_view(base64.constData(), size_t(base64.size())));
        w.endObject();
        break;
    }
    }
    w.endObject();
}

// The contents of the history as sent: system messages apart, results of one turn together,
// empty contents left out.
QList<GeminiWireContent> wireContents(const QList<ChatMessage> &history)
{
    using Kind = GeminiWirePart::Kind;
    QList<GeminiWireContent> contents;
    // Where each call of the latest model turn with calls stands.
    QHash<QString, qsizetype> callOrder;
    // Iterates by reference on purpose: the parts store addresses of the message's text, calls,
    // results and attachments, so a copied loop variable would leave them dangling.
    for (const ChatMessage &message : history) {
        if (message.role == ChatMessage::Role::system)
            continue;
        GeminiWireContent content;
        content.model = message.role == ChatMessage::Role::assistant;
        // A tool message's text is the display copy of its results: only the results go.
        const bool resultsOnly = message.role == ChatMessage::Role::tool && !message.toolResults.isEmpty();
        // Text goes first, ahead of calls or images of the same message. A tool message that has
        // text but no results is still sent, as ordinary user text.
        if (!message.content.isEmpty() && !resultsOnly) {
            GeminiWirePart part;
            part.text = &message.content;
            content.parts.append(std::move(part));
        }
        if (content.model) {
            // Positions start again at 0 with each assistant message, so results are ordered only
            // against the calls of the turn they follow.
            callOrder.clear();
            for (const ToolCall &call : message.toolCalls) {
                std::optional<JSONValue> args = parsedObject(call.arguments);
                // Stops the whole request; a call with unreadable arguments is not dropped, since
                // its result would then answer nothing.
                if (!args)
                    throw ProviderTransportError::malformedFrame();
                // The size before the insertion is the next position: calls "a" and "b" get 0 and
                // 1.
                callOrder.insert(call.id, callOrder.size());
                GeminiWirePart part;
                part.kind = Kind::functionCall;
                part.call = &call;
                part.value = std::move(*args);
                content.parts.append(std::move(part));
            }
        } else if (message.role == ChatMessage::Role::tool) {
            content.functionResponses = resultsOnly;
            for (const ToolResult &result : message.toolResults) {
                GeminiWirePart part;
                part.kind = Kind::functionResponse;
                part.result = &result;
                // An error takes precedence over any content. Otherwise an object is sent as it
                // is, and other text is wrapped because the response must be an object: content
                // "42" becomes {"result": "42"}, with the value kept as text.
                if (result.error) {
                    part.value = singleMember("error", *result.error);
                } else if (std::optional<JSONValue> object = parsedObject(result.content)) {
                    part.value = std::move(*object);
                } else {
                    part.value = singleMember("result", result.content);
                }
                // Looked up now, because the table is cleared at the next assistant message. An
                // unknown call ID gives -1 and so sorts before the known ones.
                part.callOrder = callOrder.value(result.toolCallID, -1);
                content.parts.append(std::move(part));
            }
        } else {
            for (const ChatImageAttachment &attachment : message.attachments) {
                GeminiWirePart part;
                part.kind = Kind::inlineData;
                part.attachment = &attachment;
                content.parts.append(std::move(part));
            }
        }
        // Dropped before the merge test below, so a message with nothing to send does not separate
        // the results on either side of it.
        if (content.parts.isEmpty())
            continue;
        // Joins results that were stored as several tool messages. After calls "a" and "b", one
        // message answering "b" and the next answering "a" become a single content with orders 1
        // and 0, which the sort below turns into 0 and 1.
        if (content.functionResponses && !contents.isEmpty() && contents.last().functionResponses)
            contents.last().parts.append(std::move(content.parts));
        else
            contents.append(std::move(content));
    }
    // Sorting waits until all messages are read, since a later message may still add results to a
    // content. The sort is stable, so results with equal positions keep their order in the
    // history.
    for (GeminiWireContent &content : contents) {
        if (content.functionResponses)
            std::stable_sort(
                content.parts.begin(), content.parts.end(),
                [](const GeminiWirePart &a, const GeminiWirePart &b) { return a.callOrder < b.callOrder; });
    }
    return contents;
}

// Writes the complete value of "toolConfig". No choice counts as automatic; any kind other than
// none, automatic or a named function demands some call, and a named function narrows that demand
// to one entry in the allowed list.
void writeFunctionCallingConfig(json::JsonWriter &w, const std::optional<ToolChoice> &choice)
{
    w.beginObject();
    w.key("functionCallingConfig");
    w.beginObject();
    w.key("mode");
    if (choice && choice->kind() == ToolChoice::Kind::none) {
        w.stringUtf8("NONE");
    } else if (!choice || choice->kind() == ToolChoice::Kind::auto_) {
        w.stringUtf8("AUTO");
    } else {
        w.stringUtf8("ANY");
        if (choice->kind() == ToolChoice::Kind::function) {
            w.key("allowedFunctionNames");
            w.beginArray();
            w.string(choice->functionName());
            w.endArray();
        }
    }
    w.endObject();
    w.endObject();
}

} // namespace

// Expects the bare name: one that already carries a "models/" prefix is refused, as the request
// adds the path itself.
bool GeminiChatRequest::isValidModelName(const QString &model)
{
    return !model.isEmpty() && !model.contains(u'/') && !model.contains(u'?') && !model.contains(u'#');
}

ProviderRequest GeminiChatRequest::request(const NativeProviderConnection &connection, const QString &apiKey,
                                           const QString &model)
{
    // Checked before the name is joined into the path, where a "?" or "#" could otherwise be taken
    // as the start of a query or fragment.
    if (!isValidModelName(model))
        throw ProviderError::invalidRequest(requestProvider,
                                            RedactedProviderMessage(QStringLiteral("Invalid Gemini model identifier")));
    // Taken as decoded text, so a blank or a "%" in the name is sent percent-encoded.
    QUrl url = NativeProviderFrame::endpoint(connection.origin, QStringLiteral("v1beta/models/") + model
                                                                    + QStringLiteral(":streamGenerateContent"));
    QUrlQuery query;
    // Asks for the reply as server-sent events.
    query.addQueryItem(QStringLiteral("alt"), QStringLiteral("sse"));
    url.setQuery(query);
    if (!url.isValid())
        throw ProviderTransportError::insecureEndpoint();

    ProviderRequest request;
    request.method = QByteArrayLiteral("POST");
    request.request.setUrl(url);
    // Qt reads this number as milliseconds and aborts when no bytes move for that long, so it
    // limits silence and not the length of a whole reply; 0 switches the limit off.
    request.request.setTransferTimeout(int(connection.requestTimeout.count()));
    request.request.setRawHeader("x-goog-api-key", apiKey.toUtf8());
    request.request.setRawHeader("Content-Type", "application/json");
    return request;
}

QByteArray GeminiChatRequest::body(const QList<ChatMessage> &messages, const QList<ToolDefinition> &tools,
                                   const std::optional<ToolChoice> &toolChoice, bool extendedThinkingRequested)
{
    // Pairing comes first so that everything below sees calls with their results. This list must
    // stay alive and unchanged until the last writePart, because the parts point into it.
    const QList<ChatMessage> history = pairedToolHistory(messages);
    QStringList systemTexts;
    for (const ChatMessage &message : history) {
        // System messages are collected from anywhere in the history, not only its start;
        // wireContents skips the same messages, so their text is sent once.
        if (message.role == ChatMessage::Role::system && !message.content.isEmpty())
            systemTexts.append(message.content);
    }
    const QList<GeminiWireContent> contents = wireContents(history);

    json::JsonWriter w;
    w.beginObject();
    w.key("contents");
    w.beginArray();
    for (const GeminiWireContent &content : contents) {
        w.beginObject();
        w.key("role");
        w.stringUtf8(content.model ? "model" : "user");
        w.key("parts");
        w.beginArray();
        for (const GeminiWirePart &part : content.parts)
            writePart(w, part);
        w.endArray();
        w.endObject();
    }
    w.endArray();
    if (!systemTexts.isEmpty()) {
        w.key("systemInstruction");
        w.beginObject();
        w.key("parts");
        w.beginArray();
        w.beginObject();
        w.key("text");
        // Several system texts become one part, with a blank line between them, in history order.
        w.string(systemTexts.join(QStringLiteral("\n\n")));
        w.endObject();
        w.endArray();
        w.endObject();
    }
    // With tools and a choice of none, the declarations are left out but the mode "NONE" is still
    // sent. With no tools, the configuration appears only for none; a choice that demands a call
    // is then dropped, as there is nothing to call.
    const bool none = toolChoice && toolChoice->kind() == ToolChoice::Kind::none;
    if (!tools.isEmpty() && !none) {
        w.key("tools");
        w.beginArray();
        w.beginObject();
        w.key("functionDeclarations");
        w.beginArray();
        for (const ToolDefinition &tool : tools) {
            w.beginObject();
            w.key("name");
            w.string(tool.function.name);
            w.key("description");
            w.string(tool.function.description);
            // The tool's schema is full JSON Schema; "parameters" takes only the service's
            // OpenAPI subset and refuses the rest.
            json::writeField(w, "parametersJsonSchema", tool.function.parameters);
            w.endObject();
        }
        w.endArray();
        w.endObject();
        w.endArray();
    }
    if (!tools.isEmpty() || none) {
        w.key("toolConfig");
        writeFunctionCallingConfig(w, toolChoice);
    }
    // Without the request for thinking, no generation settings are written at all and the
    // service's defaults apply.
    if (extendedThinkingRequested) {
        w.key("generationConfig");
        w.beginObject();
        w.key("thinkingConfig");
        w.beginObject();
        w.key("includeThoughts");
        w.boolean(true);
        w.key("thinkingBudget");
        w.number(thinkingBudget);
        w.endObject();
        w.endObject();
    }
    w.endObject();
    return w.take();
}

} // namespace tessary
