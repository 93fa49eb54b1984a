/*
 * Plays Cohere's side of a conversation in tests: it judges each chat body against the v2 rules,
 * then answers with what the test has scripted. The constructor registers two hooks on the
 * inherited server, a check that turns a rule violation into a 400 and a responder that routes by
 * key, method, path and query. A test queues chat replies and registers model pages before it lets
 * the adapter or backend send a request. Chat replies are used up from the front of a list, while
 * model pages stay in a hash and can be fetched repeatedly.
 */
#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ChatRequestRules.h"
#include "CohereAdapter.h"
#include "CohereChatBackend.h"
#include "ProviderStandIn.h"
#include "ProviderStreams.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrlQuery>

#include <memory>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString &cohereTestKey()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const QString key = QStringLiteral("co-test-KEY-0123456789abcdef");
    return key;
}

// One server-sent event as Cohere frames it: "event: <type>", "data: <json>" and a blank
// line. The JSON is written as for j() and must carry the same "type".
inline QByteArray cohereEvent(const char *type, const char *json)
{
    return sseEvent(j(json), type);
}

// The rules Cohere's v2 chat applies to a body, as far as the app can break them; empty when
// the body keeps all of them.
inline QString cohereRuleViolation(const QJsonObject &body)
{
    // The checks below return at the first violation, so a body that breaks several rules reports
    // the earliest one in this order.
    static const QSet<QString> knownKeys{QStringLiteral("model"), QStringLiteral("stream"), QStringLiteral("messages"),
                                         QStringLiteral("tools"), QStringLiteral("tool_choice")};
    if (QString extra = extraFieldViolation(body, knownKeys); !extra.isEmpty())
        return QStringLiteral("invalid request: ") + extra;
    if (QString unpaired = unpairedToolCallViolation(body); !unpaired.isEmpty())
        return QStringLiteral("invalid request: ") + unpaired;
    if (body.value(u"model").toString().isEmpty())
        return QStringLiteral("invalid request: model must be a non-empty string");
    // Comparing with a JSON boolean also refuses a missing field, the string "true" and the number
    // 1.
    if (body.value(u"stream") != QJsonValue(true))
        return QStringLiteral("invalid request: expected a streamed request");
    if (body.contains(u"tool_choice")) {
        // A tool_choice that is not a string reads as empty here and so fails the next test.
        const QString choice = body.value(u"tool_choice").toString();
        if (choice != u"REQUIRED" && choice != u"NONE")
            return QStringLiteral("invalid request: tool_choice must be one of REQUIRED, NONE");
        // NONE passes without tools. The test is for presence, so an empty tools array is enough
        // for REQUIRED.
        if (choice == u"REQUIRED" && !body.contains(u"tools"))
            return QStringLiteral("invalid request: tool_choice REQUIRED requires tools");
    }
    // A body without tools yields an empty array and skips the loop. A function without arguments
    // still has to send parameters as an object; an empty one passes.
    for (const QJsonValue &value : body.value(u"tools").toArray()) {
        const QJsonObject tool = value.toObject();
        const QJsonObject function = tool.value(u"function").toObject();
        if (tool.value(u"type") != QJsonValue(QStringLiteral("function"))
            || function.value(u"name").toString().isEmpty() || !function.value(u"parameters").isObject())
            return QStringLiteral("invalid request: tools must be functions with a name and parameters");
    }
    // A missing field, a value that is not an array and an empty array all end up as the same
    // empty list, hence one error for the three.
    const QJsonArray messages = body.value(u"messages").toArray();
    if (messages.isEmpty())
        return QStringLiteral("invalid request: messages must not be empty");

    for (qsizetype m = 0; m < messages.size(); ++m) {
        // The index counts from zero: a bad second message is reported as "invalid request:
        // messages[1]" followed by the reason.
        const QString at = QStringLiteral("invalid request: messages[%1]").arg(m);
        const QJsonObject message = messages[m].toObject();
        const QString role = message.value(u"role").toString();
        // Kept as a JSON value so that the branches can tell a string from an array. A missing
        // content is undefined and fails both tests.
        const QJsonValue content = message.value(u"content");
        if (role == u"tool") {
            if (!content.isString())
                return at + QStringLiteral(": content must be a string");
        } else if (role == u"user") {
            if (content.isArray()) {
                for (const QJsonValue &part : content.toArray()) {
                    const QString type = part.toObject().value(u"type").toString();
                    if (type == u"image_url") {
                        // Each step of the chain falls back to an empty value, so a part without a
                        // nested object or url fails the prefix test just as an https URL does.
                        if (!part.toObject()
                                 .value(u"image_url")
                                 .toObject()
                                 .value(u"url")
                                 .toString()
                                 .startsWith(u"data:image/"))
                            return at + QStringLiteral(": image_url must be a data URL");
                    } else if (type != u"text" || !part.toObject().value(u"text").isString()) {
                        // A part of type text whose text is not a string ends here too, with the
                        // same message as an unknown type.
                        return at + QStringLiteral(": unknown content type");
                    }
                }
            } else if (!content.isString()) {
                return at + QStringLiteral(": content must be a string or an array");
            }
        } else if (role == u"assistant") {
            // Holds for a turn that carries nothing but tool calls as well: its content may be
            // empty but must be there as a string.
            if (!content.isString())
                return at + QStringLiteral(": content must be a string");
            // The arguments travel as JSON text, not as an object: the string "{}" passes and the
            // object {} does not. The text itself is not parsed here.
            for (const QJsonValue &value : message.value(u"tool_calls").toArray()) {
                const QJsonObject call = value.toObject();
                const QJsonObject function = call.value(u"function").toObject();
                if (call.value(u"id").toString().isEmpty()
                    || call.value(u"type") != QJsonValue(QStringLiteral("function"))
                    || function.value(u"name").toString().isEmpty() || !function.value(u"arguments").isString())
                    return at + QStringLiteral(": malformed tool call");
            }
        } else if (role == u"system") {
            if (!content.isString())
                return at + QStringLiteral(": content must be a string");
        } else {
            return at + QStringLiteral(": role must be one of user, assistant, system, tool");
        }
    }
    return {};
}

// Cohere as served by a TLS stand-in on 127.0.0.1. It checks every request as the service
// does: method, path, query order, bearer key, content type, JSON and the message rules; a
// request that breaks one gets the service's error. Valid chat requests get the scripted
// replies in order; the model list answers from `modelPages`.
struct CohereStandIn : ChatStandIn, PagedModelListStandIn {
    // Consumed from the front by answer(). A request that answer() refuses for its key, path or
    // query leaves the queue as it was.
    QList<LoopbackReply> replies;
    // Model list pages by page token ("" for the first page).
    QHash<QString, LoopbackReply> modelPages;

    CohereStandIn()
        : ChatStandIn(cohereTestKey())
    {
        enforce([](const ReceivedRequest &request) { return violation(request); },
                [](const QString &violation) { return refusal(400, violation); });
        // The responder keeps a pointer to this object, so the struct must stay at the address
        // where it was constructed for as long as the server can call it.
        server.setResponder([this](const ReceivedRequest &request) { return answer(request); });
    }

    // Each call builds a new adapter from the current connection. The limits are parameters so
    // that a test can make a model listing run into them; the default byte limit is 2 MiB (2 *
    // 1024 * 1024).
    CohereAdapter adapter(int maximumModelPages = 8, qint64 maximumModelResponseBytes = 2'097'152) const
    {
        return CohereAdapter(CohereAdapter::Configuration{connection(), maximumModelPages, maximumModelResponseBytes});
    }

    std::shared_ptr<CohereChatBackend> backend() const { return std::make_shared<CohereChatBackend>(adapter()); }

    // A reply as Cohere streams it: chunked, one event per chunk.
    void reply(const QList<QByteArray> &events) { replies.append(LoopbackReply::eventStream(events)); }

    QList<ReceivedRequest> chatRequests() const { return requestsTo(QStringLiteral("/v2/chat")); }
    // The index counts within chatRequests(). An index out of range yields a default-constructed
    // request instead of failing an assertion in the list.
    QJsonObject body(qsizetype request) const { return jsonBody(chatRequests().value(request)); }

    Parts parts(ProviderCredentialSource credential) const override
    {
        // A copy of the connection with just the credential replaced. When the caller's credential
        // yields a key other than key(), answer() responds with 401.
        NativeProviderConnection withKey = connection();
        withKey.credential = std::move(credential);
        auto adapter = std::make_shared<CohereAdapter>(CohereAdapter::Configuration{withKey});
        return {adapter, std::make_shared<CohereChatBackend>(*adapter)};
    }
    QString chatModel() const override { return QStringLiteral("command-a-03-2025"); }
    void replyWithText(const QString &text) override
    {
        // Writes the type into the JSON and into the event line from one argument, so the two
        // cannot differ.
        const auto event = [](const char *type, QJsonObject object) {
            object.insert(QStringLiteral("type"), QString::fromLatin1(type));
            return sseEvent(object, type);
        };
        // The smallest complete stream used here: a start, the whole text in a single delta, and
        // an end with its finish reason.
        reply({event("message-start", {{"delta", QJsonObject{{"message", QJsonObject{{"role", "assistant"}}}}}}),
               event("content-delta",
                     {{"index", 0},
                      {"delta", QJsonObject{{"message", QJsonObject{{"content", QJsonObject{{"text", text}}}}}}}}),
               event("message-end", {{"delta", QJsonObject{{"finish_reason", "COMPLETE"}}}})});
    }
    QJsonObject lastChatBody() const override { return body(chatRequests().size() - 1); }

    QByteArray modelPage(const QStringList &names, const std::optional<QString> &next) const override
    {
        QJsonArray models;
        for (const QString &name : names)
            models.append(QJsonObject{{"name", name}, {"endpoints", QJsonArray{"chat"}}, {"context_length", 128000}});
        QJsonObject page{{"models", models}};
        // Leaving the field out marks the last page. An empty string in `next` is still written,
        // since the test is for a value and not for its content.
        if (next)
            page.insert(QStringLiteral("next_page_token"), *next);
        return QJsonDocument(page).toJson(QJsonDocument::Compact);
    }
    // A second page for the same token replaces the first.
    void servePage(const QString &token, LoopbackReply reply) override { modelPages.insert(token, std::move(reply)); }
    QCoro::Task<QList<ModelDescriptor>> fetchModels(int maximumPages, qint64 maximumBytes,
                                                    CancellationToken cancellation) const override
    {
        // The adapter lives in this coroutine's frame, and awaiting the fetch here keeps the
        // frame, and so the adapter, alive until the fetch is done.
        CohereAdapter listing = adapter(maximumPages, maximumBytes);
        co_return co_await listing.fetchModelNames(std::move(cancellation));
    }

    // An error as the service answers it: {"id":…,"message":…}.
    static LoopbackReply refusal(int status, const QString &message)
    {
        return jsonRefusal(status, {{"id", "6f4b1c2e-stand-in"}, {"message", message}});
    }

private:
    static bool isChat(const ReceivedRequest &request)
    {
        return request.method == "POST" && request.path() == u"/v2/chat";
    }

    // Requests other than chat pass with an empty result, which leaves the verdict on them to
    // answer().
    static QString violation(const ReceivedRequest &request)
    {
        if (!isChat(request))
            return {};
        // An exact comparison: a value with a charset parameter is refused as well.
        if (request.header("Content-Type") != "application/json")
            return QStringLiteral("invalid request: expected a JSON body");
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        // A body that is a JSON array parses without an error, so the test for an object is needed
        // beside the one for the parse error.
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return QStringLiteral("invalid request: the body is not valid JSON");
        return cohereRuleViolation(document.object());
    }

    LoopbackReply answer(const ReceivedRequest &request)
    {
        // The key is checked before the routing, so a wrong key gives 401 on an unknown path too.
        if (request.header("Authorization") != "Bearer " + key().toUtf8())
            return refusal(401, QStringLiteral("invalid api token"));
        if (request.target.contains(key().toUtf8()))
            return refusal(400, QStringLiteral("the key does not belong in the URL"));
        if (request.method == "GET" && request.path() == u"/v1/models") {
            // The items keep the order they have in the URL, and the list comparison below depends
            // on it: page_size before endpoint is refused.
            const auto items = request.query().queryItems(QUrl::FullyDecoded);
            QList<QPair<QString, QString>> expected{{QStringLiteral("endpoint"), QStringLiteral("chat")},
                                                    {QStringLiteral("page_size"), QStringLiteral("1000")}};
            QString token;
            // With "endpoint=chat&page_size=1000&page_token=abc" the token becomes "abc" and
            // `expected` grows to the same three pairs. With the first two items alone the token
            // stays empty and selects the first page. A third item of another name leaves
            // `expected` at two pairs, so the comparison fails.
            if (items.size() == 3 && items[2].first == u"page_token") {
                token = items[2].second;
                expected.append(items[2]);
            }
            if (items != expected || !modelPages.contains(token))
                return refusal(400, QStringLiteral("invalid request: bad page"));
            return modelPages.value(token);
        }
        // The chat endpoint takes no query, so one with any query item is answered as not found.
        if (!isChat(request) || !request.query().isEmpty())
            return refusal(404, QStringLiteral("not found"));
        // Must come before takeFirst(), which requires a non-empty list. A 500 here means that the
        // code under test sent more chat requests than the test scripted.
        if (replies.isEmpty())
            return refusal(500, QStringLiteral("nothing scripted"));
        return replies.takeFirst();
    }
};

} // namespace tessary::test
