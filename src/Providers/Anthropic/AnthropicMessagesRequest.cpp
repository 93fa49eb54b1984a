/*
 * Turns a chat history into the JSON body and headers of a Messages request. The history is first
 * paired and its system texts set aside; each remaining message becomes a list of typed blocks,
 * and neighbours of one role are merged. The merged list then decides whether thinking can be
 * requested, and that one decision governs both the thinking blocks written and the field that
 * asks for thinking. Writing comes last, so malformed tool arguments throw before any JSON is
 * produced.
 */
#include "AnthropicMessagesRequest.h"

#include "AnthropicThinkingBlock.h"
#include "JSONValue.h"
#include "JsonCoding.h"
#include "JsonCodingError.h"
#include "JsonNode.h"
#include "JsonWriter.h"
#include "NativeProviderFrame.h"
#include "ProviderTransportError.h"
#include "pairedToolHistory.h"

#include <algorithm>

namespace tessary {

namespace {

// One content block of a request message.
struct AnthropicBlock {
    enum class Kind { thinking, image, text, toolUse, toolResult };

    // Text is the default, and wireMessage relies on it when it adds a text block without setting
    // a kind.
    Kind kind = Kind::text;
    QString text;     // text; the result's text; a tool's id
    QString name;     // a tool's name; an image's media type
    QByteArray bytes; // an image's data
    JSONValue input;  // a tool's input
    QString toolUseID;
    bool isError = false;
    AnthropicThinkingBlock thinking;
};

// A message in the two roles the body uses: what is not from the assistant is written as "user",
// tool messages included.
struct AnthropicWireMessage {
    bool assistant = false;
    QList<AnthropicBlock> blocks;
    // A thinking block of this message could not be kept.
    bool thinkingOmitted = false;

    bool has(AnthropicBlock::Kind kind) const
    {
        return std::any_of(blocks.cbegin(), blocks.cend(), [kind](const AnthropicBlock &b) { return b.kind == kind; });
    }
};

// Parses a call's argument text into the object sent as the block's input. Text that parses to
// something else, such as `[1]`, is refused just like text that does not parse.
JSONValue toolInputObject(const QString &arguments)
{
    try {
        const QJsonValue parsed = json::parseJson(arguments.toUtf8());
        if (!parsed.isObject())
            throw ProviderTransportError::malformedFrame();
        return json::JsonNode(parsed).as<JSONValue>();
    } catch (const json::JsonCodingError &) {
        throw ProviderTransportError::malformedFrame();
    }
}

// Converts one message into blocks in a fixed order: thinking, images, text, tool calls, tool
// results. Thinking has to come first because canRequestThinking looks at the first block. The
// result may have no blocks at all; wireMessages drops such a message.
AnthropicWireMessage wireMessage(const ChatMessage &message)
{
    AnthropicWireMessage wire;
    wire.assistant = message.role == ChatMessage::Role::assistant;

    if (wire.assistant) {
        for (const ProviderTurnState &state : message.providerTurnStates) {
            if (AnthropicThinkingBlock::isOmittedTurnState(state)) {
                // An omitted state adds no block but is remembered, since a turn with part of its
                // thinking missing cannot be continued with thinking on. States that are neither
                // omitted nor readable as thinking are passed over.
                wire.thinkingOmitted = true;
            } else if (std::optional<AnthropicThinkingBlock> thinking = AnthropicThinkingBlock::fromTurnState(state)) {
                AnthropicBlock block;
                block.kind = AnthropicBlock::Kind::thinking;
                block.thinking = std::move(*thinking);
                wire.blocks.append(std::move(block));
            }
        }
    }
    if (message.role == ChatMessage::Role::user) {
        for (const ChatImageAttachment &attachment : message.attachments) {
            AnthropicBlock block;
            block.kind = AnthropicBlock::Kind::image;
            block.name = attachment.mimeType;
            block.bytes = attachment.data;
            wire.blocks.append(std::move(block));
        }
    }
    // A tool message's text is the display copy of its results: only the results are sent.
    const bool resultsOnly = message.role == ChatMessage::Role::tool && !message.toolResults.isEmpty();
    // A tool message without results still sends its text, as an ordinary text block.
    if (!message.content.isEmpty() && !resultsOnly) {
        AnthropicBlock block;
        block.text = message.content;
        wire.blocks.append(std::move(block));
    }
    if (wire.assistant) {
        for (const ToolCall &call : message.toolCalls) {
            AnthropicBlock block;
            block.kind = AnthropicBlock::Kind::toolUse;
            block.text = call.id;
            block.name = call.name;
            block.input = toolInputObject(call.arguments);
            wire.blocks.append(std::move(block));
        }
    }
    if (message.role == ChatMessage::Role::tool) {
        for (const ToolResult &result : message.toolResults) {
            AnthropicBlock block;
            block.kind = AnthropicBlock::Kind::toolResult;
            block.toolUseID = result.toolCallID;
            // An error takes the place of the content, which is then not sent. Even an empty error
            // text marks the result as failed, because the flag tests presence.
            block.text = result.error ? *result.error : result.content;
            block.isError = result.error.has_value();
            wire.blocks.append(std::move(block));
        }
    }
    return wire;
}

// The messages as sent: empty ones left out, neighbours of one role joined.
QList<AnthropicWireMessage> wireMessages(const QList<ChatMessage> &history)
{
    QList<AnthropicWireMessage> wire;
    for (const ChatMessage &message : history) {
        // System texts travel in a field of their own, which body() fills.
        if (message.role == ChatMessage::Role::system)
            continue;
        AnthropicWireMessage next = wireMessage(message);
        // Thinking alone does not count as something to send: in a request without thinking it is
        // not written, and the message would be left with an empty content array.
        const bool sendsSomething = std::any_of(next.blocks.cbegin(), next.blocks.cend(), [](const AnthropicBlock &b) {
            return b.kind != AnthropicBlock::Kind::thinking;
        });
        if (!sendsSomething)
            continue;
        // Compares with the last message kept, so two user messages also join when a dropped
        // assistant message stood between them. For example, a user message, an assistant message
        // with two calls and two tool messages of one result each become three messages, the last
        // holding both results.
        if (!wire.isEmpty() && wire.last().assistant == next.assistant) {
            wire.last().blocks.append(std::move(next.blocks));
            // One omission marks the whole joined message, whichever part it came from.
            wire.last().thinkingOmitted = wire.last().thinkingOmitted || next.thinkingOmitted;
        } else {
            wire.append(std::move(next));
        }
    }
    return wire;
}

// Whether the request can ask for thinking: not when it continues a tool call (results after
// an assistant message with calls, at the end) whose message does not open with its thinking.
bool canRequestThinking(const QList<AnthropicWireMessage> &wire)
{
    // A tool continuation needs at least two messages: the calls and their results.
    if (wire.size() < 2)
        return true;
    const AnthropicWireMessage &last = wire.last();
    const AnthropicWireMessage &calls = wire[wire.size() - 2];
    // User text sent after the results is joined into the same message, so it still counts as a
    // continuation. An assistant message of thinking, text and a call allows thinking; one of text
    // and a call does not.
    if (last.assistant || !last.has(AnthropicBlock::Kind::toolResult) || !calls.assistant
        || !calls.has(AnthropicBlock::Kind::toolUse))
        return true;
    // Taking the first block needs no emptiness check, since the test above found a tool call
    // among the blocks.
    return !calls.thinkingOmitted && calls.blocks.first().kind == AnthropicBlock::Kind::thinking;
}

// Writes one block as a complete object. Which fields of the block are meaningful depends on its
// kind; `text`, for instance, holds the call's id for a tool call.
void writeBlock(json::JsonWriter &w, const AnthropicBlock &block)
{
    w.beginObject();
    switch (block.kind) {
    case AnthropicBlock::Kind::thinking:
        if (block.thinking.kind == AnthropicThinkingBlock::Kind::thinking) {
            w.key("type");
            w.stringUtf8("thinking");
            w.key("thinking");
            w.string(block.thinking.thinking);
            w.key("signature");
            w.string(block.thinking.signature);
        } else {
            w.key("type");
            w.stringUtf8("redacted_thinking");
            w.key("data");
            w.string(block.thinking.data);
        }
        break;
    case AnthropicBlock::Kind::image: {
        w.key("type");
        w.stringUtf8("image");
        w.key("source");
        w.beginObject();
        w.key("type");
        w.stringUtf8("base64");
        w.key("media_type");
        w.string(block.name);
        w.key("data");
        // Kept in a named variable because the view passed to the writer points into its bytes.
        const QByteArray base64 = block.bytes.toBase64();
        w.stringUtf8(std::string_view(base64.constData(), size_t(base64.size())));
        w.endObject();
        break;
    }
    case AnthropicBlock::Kind::text:
        w.key("type");
        w.stringUtf8("text");
        w.key("text");
        w.string(block.text);
        break;
    case AnthropicBlock::Kind::toolUse:
        w.key("type");
        w.stringUtf8("tool_use");
        w.key("id");
        w.string(block.text);
        w.key("name");
        w.string(block.name);
        json::writeField(w, "input", block.input);
        break;
    case AnthropicBlock::Kind::toolResult:
        w.key("type");
        w.stringUtf8("tool_result");
        w.key("tool_use_id");
        w.string(block.toolUseID);
        w.key("content");
        w.string(block.text);
        // Written for failures; a successful result leaves the key out.
        if (block.isError) {
            w.key("is_error");
            w.boolean(true);
        }
        break;
    }
    w.endObject();
}

// Writes the choice object. The caller must rule out a choice of none beforehand: anything other
// than auto or required is written here as a named tool.
void writeToolChoice(json::JsonWriter &w, const std::optional<ToolChoice> &choice)
{
    w.beginObject();
    w.key("type");
    // No choice given means the same as auto.
    if (!choice || choice->kind() == ToolChoice::Kind::auto_) {
        w.stringUtf8("auto");
    } else if (choice->kind() == ToolChoice::Kind::required) {
        w.stringUtf8("any");
    } else {
        w.stringUtf8("tool");
        w.key("name");
        w.string(choice->functionName());
    }
    w.endObject();
}

} // namespace

// Encodes the whole body in one pass, after the history has been converted and the thinking
// decision made.
QByteArray AnthropicMessagesRequest::body(const QList<ChatMessage> &messages, const QString &model,
                                          const QList<ToolDefinition> &tools,
                                          const std::optional<ToolChoice> &toolChoice, bool extendedThinkingRequested)
{
    // Pairing comes first so that the calls it completes are seen by both the conversion and the
    // thinking check.
    const QList<ChatMessage> history = pairedToolHistory(messages);

    QStringList systemTexts;
    for (const ChatMessage &message : history) {
        if (message.role == ChatMessage::Role::system && !message.content.isEmpty())
            systemTexts.append(message.content);
    }
    const QList<AnthropicWireMessage> wire = wireMessages(history);
    // Fixed before writing starts, because the message loop needs it long before the thinking
    // field is written at the end.
    const bool thinking = extendedThinkingRequested && canRequestThinking(wire);

    json::JsonWriter w;
    w.beginObject();
    w.key("model");
    w.string(model);
    w.key("max_tokens");
    w.number(maximumTokens);
    w.key("stream");
    w.boolean(true);
    // With no system text the key is left out. Several texts keep their order, separated by a
    // blank line: "A" and "B" are sent as "A\n\nB".
    if (!systemTexts.isEmpty()) {
        w.key("system");
        w.string(systemTexts.join(QStringLiteral("\n\n")));
    }
    w.key("messages");
    w.beginArray();
    for (const AnthropicWireMessage &message : wire) {
        w.beginObject();
        w.key("role");
        w.stringUtf8(message.assistant ? "assistant" : "user");
        w.key("content");
        w.beginArray();
        for (const AnthropicBlock &block : message.blocks) {
            // Thinking goes back only to a request that thinks.
            if (block.kind != AnthropicBlock::Kind::thinking || thinking)
                writeBlock(w, block);
        }
        w.endArray();
        w.endObject();
    }
    w.endArray();
    // A choice of none drops the tool list as well as the choice, even when tools were passed in.
    const bool offersTools = !tools.isEmpty() && !(toolChoice && toolChoice->kind() == ToolChoice::Kind::none);
    if (offersTools) {
        w.key("tools");
        w.beginArray();
        for (const ToolDefinition &tool : tools) {
            w.beginObject();
            w.key("name");
            w.string(tool.function.name);
            w.key("description");
            w.string(tool.function.description);
            json::writeField(w, "input_schema", tool.function.parameters);
            w.endObject();
        }
        w.endArray();
        w.key("tool_choice");
        writeToolChoice(w, toolChoice);
    }
    if (thinking) {
        w.key("thinking");
        w.beginObject();
        w.key("type");
        w.stringUtf8("adaptive");
        w.endObject();
    }
    w.endObject();
    return w.take();
}

// Used by the model list request too, which is why the content type is not set here: that GET has
// no body.
void AnthropicMessagesRequest::setCommonHeaders(QNetworkRequest &request, const QString &apiKey)
{
    request.setRawHeader("x-api-key", apiKey.toUtf8());
    request.setRawHeader("anthropic-version", apiVersion);
}

// Wraps a body already encoded by body(); the key goes into the headers and not into the body.
ProviderRequest AnthropicMessagesRequest::request(const NativeProviderConnection &connection, const QString &apiKey,
                                                  QByteArray body)
{
    ProviderRequest request;
    request.method = QByteArrayLiteral("POST");
    request.request.setUrl(NativeProviderFrame::endpoint(connection.origin, QStringLiteral("v1/messages")));
    request.request.setTransferTimeout(int(connection.requestTimeout.count()));
    setCommonHeaders(request.request, apiKey);
    request.request.setRawHeader("Content-Type", "application/json");
    request.body = std::move(body);
    return request;
}

} // namespace tessary
