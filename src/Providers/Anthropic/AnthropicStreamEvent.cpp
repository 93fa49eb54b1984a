/*
 * Turns one JSON payload of a streamed Anthropic reply into an event structure in a single forward
 * pass. decode() walks the top-level members and hands nested objects to small helpers, which
 * share one pull reader and therefore its position. Each helper has to consume exactly the value
 * in front of it, null included, or the caller's next nextMember() would start in the wrong place.
 * Members may come in any order, so all known ones are collected whatever the event's type is, and
 * the stream reader later decides which of them it needs. inputJSON() is a second, separate pass
 * over the same payload, for tool input alone.
 */
#include "AnthropicStreamEvent.h"

#include "JsonPullReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tessary {

namespace {

using Kind = json::JsonCodingError::Kind;

// A text when the value is one; anything else is read over.
std::optional<QString> anthropicLenientString(JsonPullReader &r)
{
    // peek() only looks at the next token, so both paths still have to consume the value: one by
    // reading it, the other by skipping it whole, nested objects included.
    if (r.peek() == JsonPullReader::Token::string)
        return r.readString();
    r.skipValue();
    return std::nullopt;
}

std::optional<std::int64_t> anthropicOptionalInteger(JsonPullReader &r)
{
    // An explicit null gives the same result as a missing key. Unlike the lenient string above, a
    // value of another kind is not skipped but goes to readInteger().
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    return r.readInteger();
}

// Kind names are compared as bytes: most events are small deltas, and a text made for each
// name would cost more than the rest of reading it.
AnthropicStreamEvent::Type eventType(QByteArrayView type)
{
    using Type = AnthropicStreamEvent::Type;
    if (keyIs(type, "content_block_delta"))
        return Type::contentBlockDelta;
    if (keyIs(type, "content_block_start"))
        return Type::contentBlockStart;
    if (keyIs(type, "content_block_stop"))
        return Type::contentBlockStop;
    if (keyIs(type, "message_delta"))
        return Type::messageDelta;
    if (keyIs(type, "message_start"))
        return Type::messageStart;
    if (keyIs(type, "message_stop"))
        return Type::messageStop;
    if (keyIs(type, "error"))
        return Type::error;
    // An unknown name is no error: the stream reader passes over such events, so new ones do not
    // end a reply.
    return Type::other;
}

// An unknown block kind becomes `other` and the stream reader ignores the block, whereas
// readContentBlock() rejects a block with no kind at all.
AnthropicStreamEvent::BlockType blockType(QByteArrayView type)
{
    using BlockType = AnthropicStreamEvent::BlockType;
    if (keyIs(type, "text"))
        return BlockType::text;
    if (keyIs(type, "thinking"))
        return BlockType::thinking;
    if (keyIs(type, "redacted_thinking"))
        return BlockType::redactedThinking;
    if (keyIs(type, "tool_use"))
        return BlockType::toolUse;
    return BlockType::other;
}

// Maps only names that are present; readDelta() sets `missing` itself when the type is null. The
// wire name differs from the enumerator here, for example "input_json_delta" gives inputJSON.
AnthropicStreamEvent::DeltaType deltaType(QByteArrayView type)
{
    using DeltaType = AnthropicStreamEvent::DeltaType;
    if (keyIs(type, "text_delta"))
        return DeltaType::text;
    if (keyIs(type, "thinking_delta"))
        return DeltaType::thinking;
    if (keyIs(type, "input_json_delta"))
        return DeltaType::inputJSON;
    if (keyIs(type, "signature_delta"))
        return DeltaType::signature;
    return DeltaType::other;
}

// Null gives no usage, while an empty object gives a usage with both counts absent. The stream
// reader still reports its totals for the latter, leaving them unchanged.
std::optional<AnthropicStreamEvent::Usage> readUsage(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    AnthropicStreamEvent::Usage usage;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "input_tokens"))
            usage.inputTokens = anthropicOptionalInteger(r);
        else if (keyIs(key, "output_tokens"))
            usage.outputTokens = anthropicOptionalInteger(r);
        else
            r.skipValue();
    }
    return usage;
}

// "message": only its usage is read.
void readMessage(JsonPullReader &r, AnthropicStreamEvent &event)
{
    // A null message counts as no message, so hasMessage stays false.
    if (r.nextIsNull()) {
        r.readNull();
        return;
    }
    event.hasMessage = true;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "usage"))
            event.messageUsage = readUsage(r);
        else
            r.skipValue();
    }
}

// Returns null for a null block, which the stream reader then treats like a missing one. The
// fields are gathered without regard to the block's kind, because "type" may follow them.
std::unique_ptr<AnthropicStreamEvent::ContentBlock> readContentBlock(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return nullptr;
    }
    auto made = std::make_unique<AnthropicStreamEvent::ContentBlock>();
    AnthropicStreamEvent::ContentBlock &block = *made;
    bool typed = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "type")) {
            // Tracks whether a kind was named, not whether it was known: "type":"something_new"
            // passes as `other`, "type":null does not. With a repeated key the last one decides.
            typed = !r.nextIsNull();
            if (typed)
                block.type = blockType(r.readUtf8String());
            else
                r.readNull();
        } else if (keyIs(key, "id")) {
            block.id = readOptionalString(r);
        } else if (keyIs(key, "name")) {
            block.name = readOptionalString(r);
        } else if (keyIs(key, "text")) {
            block.text = readOptionalStreamedText(r);
        } else if (keyIs(key, "thinking")) {
            block.thinking = readOptionalStreamedText(r);
        } else if (keyIs(key, "input")) {
            // Has to be asked before skipValue(), since it looks at the value still ahead. The
            // value itself is not kept, only the fact that inputJSON() is worth calling.
            block.hasInput = !r.nextIsNull();
            r.skipValue();
        } else if (keyIs(key, "signature")) {
            block.signature = anthropicLenientString(r);
        } else if (keyIs(key, "data")) {
            block.data = anthropicLenientString(r);
        } else {
            r.skipValue();
        }
    }
    // Checked after the loop, because only then is it certain that no later member names the kind.
    if (!typed)
        r.fail(Kind::keyNotFound, QStringLiteral("A content block has no \"type\"."));
    return made;
}

void readDelta(JsonPullReader &r, std::optional<AnthropicStreamEvent::Delta> &into)
{
    // Clears what an earlier "delta" of the same object left, so with a repeated key the last one
    // wins outright instead of being merged, and a final null leaves none.
    into.reset();
    if (r.nextIsNull()) {
        r.readNull();
        return;
    }
    AnthropicStreamEvent::Delta &delta = into.emplace();
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "type")) {
            if (r.nextIsNull()) {
                r.readNull();
                delta.type = AnthropicStreamEvent::DeltaType::missing;
            } else {
                delta.type = deltaType(r.readUtf8String());
            }
        } else if (keyIs(key, "text")) {
            delta.text = readOptionalStreamedText(r);
        } else if (keyIs(key, "thinking")) {
            delta.thinking = readOptionalStreamedText(r);
        } else if (keyIs(key, "partial_json")) {
            delta.partialJSON = readOptionalString(r);
        } else if (keyIs(key, "signature")) {
            delta.signature = anthropicLenientString(r);
        } else {
            r.skipValue();
        }
    }
}

// Builds the error object, or returns null for a null value. The message is collected in a local
// optional first, since the field in WireError is a plain string and could not tell a missing
// message from an empty one.
std::unique_ptr<AnthropicStreamEvent::WireError> readError(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return nullptr;
    }
    auto made = std::make_unique<AnthropicStreamEvent::WireError>();
    AnthropicStreamEvent::WireError &error = *made;
    std::optional<QString> message;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "type"))
            error.type = readOptionalString(r);
        else if (keyIs(key, "message"))
            message = readOptionalString(r);
        else
            r.skipValue();
    }
    // A null message counts as missing here, while an empty text passes. The dereference below
    // relies on fail() throwing.
    if (!message)
        r.fail(Kind::keyNotFound, QStringLiteral("An error has no \"message\"."));
    error.message = std::move(*message);
    return made;
}

} // namespace

AnthropicStreamEvent AnthropicStreamEvent::decode(QByteArrayView payload)
{
    AnthropicStreamEvent event;
    bool typed = false;
    JsonPullReader r(payload);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "type")) {
            // Recorded before the value is consumed. An unknown name still counts as typed and
            // leaves the event as `other`; a null or missing one is rejected after the loop.
            typed = !r.nextIsNull();
            if (typed)
                event.type = eventType(r.readUtf8String());
            else
                r.readNull();
        } else if (keyIs(key, "index"))
            event.index = anthropicOptionalInteger(r);
        else if (keyIs(key, "delta"))
            readDelta(r, event.delta);
        else if (keyIs(key, "content_block"))
            event.contentBlock = readContentBlock(r);
        else if (keyIs(key, "usage"))
            event.usage = readUsage(r);
        else if (keyIs(key, "message"))
            readMessage(r, event);
        else if (keyIs(key, "error"))
            event.error = readError(r);
        else
            r.skipValue();
    }
    // Text after the closing brace is refused before the missing type is looked at, so a payload
    // with both problems fails for the trailing text.
    r.expectEnd();
    if (!typed)
        r.fail(Kind::keyNotFound, QStringLiteral("An event has no \"type\"."));
    return event;
}

QString AnthropicStreamEvent::inputJSON(QByteArrayView payload)
{
    // Tool blocks start rarely, so the input is read through the general JSON reader; the
    // payload was already checked strictly by decode().
    const QJsonObject object = QJsonDocument::fromJson(payload.toByteArray()).object();
    const QJsonValue input =
        object.value(QLatin1StringView("content_block")).toObject().value(QLatin1StringView("input"));
    // An empty object is what a tool block starts with when its input follows in fragments.
    // Returning an empty text for it keeps "{}" from being put in front of them, which would spoil
    // the joined JSON. An empty array is not caught here and comes back as "[]".
    if (input.isNull() || input.isUndefined() || (input.isObject() && input.toObject().isEmpty()))
        return {};
    // A bare value is written as the one-element array's element, without the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{input}).toJson(QJsonDocument::Compact);
    // QJsonDocument holds only an object or an array, hence the wrapping. For the input {"a":1}
    // the wrapped text is [{"a":1}], 9 bytes, and mid(1, 7) gives back {"a":1}.
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

} // namespace tessary
