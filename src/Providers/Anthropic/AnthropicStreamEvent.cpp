#include "AnthropicStreamEvent.h"

#include "JSONValue.h"
#include "JsonCoding.h"
#include "JsonNode.h"
#include "JsonPullReader.h"

namespace tessary {

namespace {

using Kind = json::JsonCodingError::Kind;

std::optional<QString> anthropicOptionalString(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    return r.readString();
}

// A text when the value is one; anything else is read over.
std::optional<QString> anthropicLenientString(JsonPullReader &r)
{
    if (r.peek() == JsonPullReader::Token::string)
        return r.readString();
    r.skipValue();
    return std::nullopt;
}

std::optional<std::int64_t> anthropicOptionalInteger(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    return r.readInteger();
}

AnthropicStreamEvent::Type eventType(const QString &type)
{
    using Type = AnthropicStreamEvent::Type;
    if (type == u"content_block_delta")
        return Type::contentBlockDelta;
    if (type == u"content_block_start")
        return Type::contentBlockStart;
    if (type == u"content_block_stop")
        return Type::contentBlockStop;
    if (type == u"message_delta")
        return Type::messageDelta;
    if (type == u"message_start")
        return Type::messageStart;
    if (type == u"message_stop")
        return Type::messageStop;
    if (type == u"error")
        return Type::error;
    return Type::other;
}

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

std::optional<AnthropicStreamEvent::ContentBlock> readContentBlock(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    AnthropicStreamEvent::ContentBlock block;
    std::optional<QString> type;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "type")) {
            type = anthropicOptionalString(r);
        } else if (keyIs(key, "id")) {
            block.id = anthropicOptionalString(r);
        } else if (keyIs(key, "name")) {
            block.name = anthropicOptionalString(r);
        } else if (keyIs(key, "text")) {
            block.text = anthropicOptionalString(r);
        } else if (keyIs(key, "thinking")) {
            block.thinking = anthropicOptionalString(r);
        } else if (keyIs(key, "input")) {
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
    if (!type)
        r.fail(Kind::keyNotFound, QStringLiteral("A content block has no \"type\"."));
    block.type = std::move(*type);
    return block;
}

std::optional<AnthropicStreamEvent::Delta> readDelta(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    AnthropicStreamEvent::Delta delta;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "type"))
            delta.type = anthropicOptionalString(r);
        else if (keyIs(key, "text"))
            delta.text = anthropicOptionalString(r);
        else if (keyIs(key, "thinking"))
            delta.thinking = anthropicOptionalString(r);
        else if (keyIs(key, "partial_json"))
            delta.partialJSON = anthropicOptionalString(r);
        else if (keyIs(key, "signature"))
            delta.signature = anthropicLenientString(r);
        else
            r.skipValue();
    }
    return delta;
}

std::optional<AnthropicStreamEvent::WireError> readError(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    AnthropicStreamEvent::WireError error;
    std::optional<QString> message;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "type"))
            error.type = anthropicOptionalString(r);
        else if (keyIs(key, "message"))
            message = anthropicOptionalString(r);
        else
            r.skipValue();
    }
    if (!message)
        r.fail(Kind::keyNotFound, QStringLiteral("An error has no \"message\"."));
    error.message = std::move(*message);
    return error;
}

} // namespace

AnthropicStreamEvent AnthropicStreamEvent::decode(QByteArrayView payload)
{
    AnthropicStreamEvent event;
    std::optional<QString> type;
    JsonPullReader r(payload);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "type"))
            type = anthropicOptionalString(r);
        else if (keyIs(key, "index"))
            event.index = anthropicOptionalInteger(r);
        else if (keyIs(key, "delta"))
            event.delta = readDelta(r);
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
    r.expectEnd();
    if (!type)
        r.fail(Kind::keyNotFound, QStringLiteral("An event has no \"type\"."));
    event.type = eventType(*type);
    return event;
}

QString AnthropicStreamEvent::inputJSON(QByteArrayView payload)
{
    // Tool blocks start rarely, so the input is read through the general JSON reader; the
    // payload was already checked strictly by decode().
    const QJsonObject object = QJsonDocument::fromJson(payload.toByteArray()).object();
    const QJsonValue input =
        object.value(QLatin1StringView("content_block")).toObject().value(QLatin1StringView("input"));
    if (input.isNull() || input.isUndefined() || (input.isObject() && input.toObject().isEmpty()))
        return {};
    try {
        const JSONValue value = json::JsonNode(input).as<JSONValue>();
        return QString::fromUtf8(json::encode(value));
    } catch (const json::JsonCodingError &) {
        return {};
    }
}

} // namespace tessary
