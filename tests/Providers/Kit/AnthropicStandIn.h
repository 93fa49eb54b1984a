#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AnthropicAdapter.h"
#include "AnthropicChatBackend.h"
#include "ProviderStandIn.h"
#include "ProviderStreams.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <memory>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString &anthropicTestKey()
{
    static const QString key = QStringLiteral("sk-ant-test-KEY-0123456789abcdef");
    return key;
}

// One server-sent event as Anthropic frames it: the event name, then the JSON (written as for
// j()) whose "type" is the same name.
inline QByteArray anthropicEvent(const char *type, const char *json)
{
    return sseEvent(j(json), type);
}

// A whole reply: message_start with the input count, the blocks' events, message_delta with the
// output count, message_stop.
inline QList<QByteArray> anthropicReply(const QList<QByteArray> &blocks, int inputTokens = 10, int outputTokens = 5)
{
    QList<QByteArray> events;
    events.append("event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"type\":"
                  "\"message\",\"role\":\"assistant\",\"content\":[],\"usage\":{\"input_tokens\":"
                  + QByteArray::number(inputTokens) + ",\"output_tokens\":1}}}\n\n");
    events += blocks;
    events.append("event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
                  "\"usage\":{\"output_tokens\":"
                  + QByteArray::number(outputTokens) + "}}\n\n");
    events.append(anthropicEvent("message_stop", "{'type':'message_stop'}"));
    return events;
}

inline QList<QByteArray> anthropicTextBlock(int index, const QString &text)
{
    QJsonObject start{{"type", "content_block_start"},
                      {"index", index},
                      {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}};
    QJsonObject delta{{"type", "content_block_delta"},
                      {"index", index},
                      {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}};
    QJsonObject stop{{"type", "content_block_stop"}, {"index", index}};
    return {sseEvent(start, "content_block_start"), sseEvent(delta, "content_block_delta"),
            sseEvent(stop, "content_block_stop")};
}

// A tool_use block whose input arrives as two fragments of `arguments`.
inline QList<QByteArray> anthropicToolBlock(int index, const QString &id, const QString &name, const QString &arguments)
{
    const auto frame = [](const char *type, const QJsonObject &object) { return sseEvent(object, type); };
    const qsizetype half = arguments.size() / 2;
    QList<QByteArray> events{frame(
        "content_block_start",
        {{"type", "content_block_start"},
         {"index", index},
         {"content_block", QJsonObject{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", QJsonObject{}}}}})};
    for (const QString &piece : {arguments.left(half), arguments.mid(half)})
        events.append(frame("content_block_delta",
                            {{"type", "content_block_delta"},
                             {"index", index},
                             {"delta", QJsonObject{{"type", "input_json_delta"}, {"partial_json", piece}}}}));
    events.append(frame("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
    return events;
}

// A thinking block with its signature, as the service streams it.
inline QList<QByteArray> anthropicThinkingBlock(int index, const QString &thinking, const QString &signature)
{
    const auto frame = [](const char *type, const QJsonObject &object) { return sseEvent(object, type); };
    return {
        frame("content_block_start",
              {{"type", "content_block_start"},
               {"index", index},
               {"content_block", QJsonObject{{"type", "thinking"}, {"thinking", ""}, {"signature", ""}}}}),
        frame("content_block_delta", {{"type", "content_block_delta"},
                                      {"index", index},
                                      {"delta", QJsonObject{{"type", "thinking_delta"}, {"thinking", thinking}}}}),
        frame("content_block_delta", {{"type", "content_block_delta"},
                                      {"index", index},
                                      {"delta", QJsonObject{{"type", "signature_delta"}, {"signature", signature}}}}),
        frame("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}),
    };
}

// The rules Anthropic's Messages endpoint applies to a request, as far as the app can break
// them; empty when the body keeps all of them. `signatures` maps each signature the stand-in
// issued to its thinking text.
inline QString anthropicRuleViolation(const QJsonObject &body, const QHash<QString, QString> &signatures)
{
    if (!body.value(u"model").isString() || body.value(u"model").toString().isEmpty())
        return QStringLiteral("model: a model is required");
    if (body.value(u"max_tokens") != QJsonValue(4096))
        return QStringLiteral("max_tokens: expected 4096");
    if (body.value(u"stream") != QJsonValue(true))
        return QStringLiteral("stream: expected true");
    if (body.contains(u"system") && (!body.value(u"system").isString() || body.value(u"system").toString().isEmpty()))
        return QStringLiteral("system: text content blocks must be non-empty");
    if (body.contains(u"tool_choice") != body.contains(u"tools"))
        return QStringLiteral("tool_choice may only be specified while providing tools");
    const bool thinking = body.contains(u"thinking");
    if (thinking && body.value(u"thinking") != QJsonValue(QJsonObject{{"type", "adaptive"}}))
        return QStringLiteral("thinking: unexpected value");
    if (!body.value(u"messages").isArray())
        return QStringLiteral("messages: field required");

    const QJsonArray messages = body.value(u"messages").toArray();
    QSet<QString> previousToolUses;
    QString previousRole;
    for (qsizetype m = 0; m < messages.size(); ++m) {
        const QString at = QStringLiteral("messages.%1").arg(m);
        const QJsonObject message = messages[m].toObject();
        const QString role = message.value(u"role").toString();
        if (role != u"user" && role != u"assistant")
            return at + QStringLiteral(".role: unexpected role");
        if (m == 0 && role != u"user")
            return QStringLiteral("messages: first message must use the \"user\" role");
        if (role == previousRole)
            return at + QStringLiteral(": roles must alternate between \"user\" and \"assistant\"");
        const QJsonArray content = message.value(u"content").toArray();
        if (content.isEmpty())
            return at + QStringLiteral(": all messages must have non-empty content");

        QSet<QString> toolUses;
        QSet<QString> results;
        bool pastResults = false;
        for (qsizetype b = 0; b < content.size(); ++b) {
            const QJsonObject block = content[b].toObject();
            const QString type = block.value(u"type").toString();
            const QString blockAt = at + QStringLiteral(".content.%1").arg(b);
            if (type == u"text") {
                if (block.value(u"text").toString().isEmpty())
                    return blockAt + QStringLiteral(": text content blocks must be non-empty");
            } else if (type == u"image" && role == u"user") {
                if (block.value(u"source").toObject().value(u"type") != QJsonValue(QStringLiteral("base64")))
                    return blockAt + QStringLiteral(": unexpected image source");
            } else if (type == u"tool_use" && role == u"assistant") {
                if (!block.value(u"input").isObject())
                    return blockAt + QStringLiteral(".input: Input should be a valid dictionary");
                toolUses.insert(block.value(u"id").toString());
            } else if (type == u"tool_result" && role == u"user") {
                const QString id = block.value(u"tool_use_id").toString();
                if (pastResults)
                    return blockAt + QStringLiteral(": tool_result blocks must come first in the message");
                if (!previousToolUses.contains(id) || results.contains(id))
                    return blockAt + QStringLiteral(": unexpected `tool_use_id` found in `tool_result` blocks: ") + id;
                results.insert(id);
            } else if ((type == u"thinking" || type == u"redacted_thinking") && role == u"assistant") {
                if (b > 0 && content[b - 1].toObject().value(u"type").toString().indexOf(u"thinking") < 0)
                    return blockAt + QStringLiteral(": thinking blocks must come first");
                if (type == u"thinking"
                    && signatures.value(block.value(u"signature").toString()) != block.value(u"thinking").toString())
                    return blockAt + QStringLiteral(": Invalid `signature` in `thinking` block");
            } else {
                return blockAt + QStringLiteral(": unexpected block type ") + type;
            }
            if (type != u"tool_result")
                pastResults = true;
        }
        if (results.size() != previousToolUses.size())
            return at + QStringLiteral(": `tool_use` ids were found without `tool_result` blocks immediately after");
        previousToolUses = toolUses;
        previousRole = role;
    }
    if (!previousToolUses.isEmpty())
        return QStringLiteral("messages: `tool_use` ids were found without `tool_result` blocks immediately after");

    // With thinking on, the assistant turn a request continues (tool results at the end) must
    // open with its thinking.
    if (thinking && messages.size() >= 2) {
        const QJsonArray last = messages.last().toObject().value(u"content").toArray();
        const bool continuesTools = std::any_of(last.begin(), last.end(), [](const QJsonValue &b) {
            return b.toObject().value(u"type").toString() == u"tool_result";
        });
        const QJsonArray calls = messages[messages.size() - 2].toObject().value(u"content").toArray();
        const QString first = calls.first().toObject().value(u"type").toString();
        if (continuesTools && first != u"thinking" && first != u"redacted_thinking")
            return QStringLiteral("messages.%1.content.0.type: Expected `thinking` or `redacted_thinking`, but found "
                                  "`%2`. When `thinking` is enabled, a final `assistant` message must start with a "
                                  "thinking block.")
                .arg(messages.size() - 2)
                .arg(first);
    }
    return {};
}

// Anthropic as served by a TLS stand-in on 127.0.0.1. It checks every Messages request as
// the service does: method, path, headers, JSON and the message rules; a request that breaks
// one gets the service's 400. Valid requests get the scripted replies in order.
struct AnthropicStandIn : ChatStandIn {
    QList<LoopbackReply> replies;
    QHash<QString, QString> signatures;

    AnthropicStandIn()
        : ChatStandIn(anthropicTestKey())
    {
        enforce([this](const ReceivedRequest &request) { return violation(request); },
                [](const QString &violation) { return refusal(400, "invalid_request_error", violation); });
        server.setResponder([this](const ReceivedRequest &request) { return answer(request); });
    }

    std::shared_ptr<AnthropicChatBackend> backend() const
    {
        return std::make_shared<AnthropicChatBackend>(AnthropicAdapter(connection()));
    }

    void reply(const QList<QByteArray> &events) { replies.append(LoopbackReply::eventStream(events)); }

    QList<ReceivedRequest> messageRequests() const { return requestsTo(QStringLiteral("/v1/messages")); }
    QJsonObject body(qsizetype request) const { return jsonBody(messageRequests().value(request)); }

    Parts parts(ProviderCredentialSource credential) const override
    {
        NativeProviderConnection withKey = connection();
        withKey.credential = std::move(credential);
        auto adapter = std::make_shared<AnthropicAdapter>(withKey);
        return {adapter, std::make_shared<AnthropicChatBackend>(*adapter)};
    }
    QString chatModel() const override { return QStringLiteral("claude-sonnet-4-6"); }
    void replyWithText(const QString &text) override { reply(anthropicReply(anthropicTextBlock(0, text))); }
    QJsonObject lastChatBody() const override { return body(messageRequests().size() - 1); }

private:
    static LoopbackReply refusal(int status, const char *type, const QString &message)
    {
        return jsonRefusal(status, {{"type", "error"}, {"error", QJsonObject{{"type", type}, {"message", message}}}});
    }

    QString violation(const ReceivedRequest &request) const
    {
        if (request.method != "POST" || request.path() != u"/v1/messages")
            return {};
        if (request.header("anthropic-version") != "2023-06-01" || request.header("Content-Type") != "application/json")
            return QStringLiteral("bad headers");
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return QStringLiteral("the body is not a JSON object");
        return anthropicRuleViolation(document.object(), signatures);
    }

    LoopbackReply answer(const ReceivedRequest &request)
    {
        if (request.method != "POST" || request.path() != u"/v1/messages" || !request.query().isEmpty())
            return refusal(404, "not_found_error", QStringLiteral("Not found"));
        if (request.header("x-api-key") != key().toUtf8())
            return refusal(401, "authentication_error", QStringLiteral("invalid x-api-key"));
        if (replies.isEmpty())
            return refusal(500, "api_error", QStringLiteral("nothing scripted"));
        return replies.takeFirst();
    }
};

} // namespace tessary::test
