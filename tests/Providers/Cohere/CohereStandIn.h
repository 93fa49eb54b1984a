#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "CohereAdapter.h"
#include "CohereChatBackend.h"
#include "LoopbackServer.h"
#include "OpenAIStyleTestSupport.h"
#include "ProviderHTTPTransport.h"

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
    static const QString key = QStringLiteral("co-test-KEY-0123456789abcdef");
    return key;
}

// One server-sent event as Cohere frames it: "event: <type>", "data: <json>" and a blank
// line. The JSON is written as for j() and must carry the same "type".
inline QByteArray cohereEvent(const char *type, const char *json)
{
    return QByteArray("event: ") + type + "\ndata: " + j(json) + "\n\n";
}

// The rules Cohere's v2 chat applies to a body, as far as the app can break them; empty when
// the body keeps all of them.
inline QString cohereRuleViolation(const QJsonObject &body)
{
    static const QSet<QString> knownKeys{QStringLiteral("model"), QStringLiteral("stream"), QStringLiteral("messages"),
                                         QStringLiteral("tools"), QStringLiteral("tool_choice")};
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!knownKeys.contains(it.key()))
            return QStringLiteral("invalid request: unknown field: parameter '%1' is not a valid field").arg(it.key());
    }
    if (body.value(u"model").toString().isEmpty())
        return QStringLiteral("invalid request: model must be a non-empty string");
    if (body.value(u"stream") != QJsonValue(true))
        return QStringLiteral("invalid request: expected a streamed request");
    if (body.contains(u"tool_choice")) {
        const QString choice = body.value(u"tool_choice").toString();
        if (choice != u"REQUIRED" && choice != u"NONE")
            return QStringLiteral("invalid request: tool_choice must be one of REQUIRED, NONE");
        if (!body.contains(u"tools"))
            return QStringLiteral("invalid request: tool_choice requires tools");
    }
    for (const QJsonValue &value : body.value(u"tools").toArray()) {
        const QJsonObject tool = value.toObject();
        const QJsonObject function = tool.value(u"function").toObject();
        if (tool.value(u"type") != QJsonValue(QStringLiteral("function"))
            || function.value(u"name").toString().isEmpty() || !function.value(u"parameters").isObject())
            return QStringLiteral("invalid request: tools must be functions with a name and parameters");
    }
    const QJsonArray messages = body.value(u"messages").toArray();
    if (messages.isEmpty())
        return QStringLiteral("invalid request: messages must not be empty");

    // Calls of the assistant message before that are not answered yet.
    QStringList openCalls;
    for (qsizetype m = 0; m < messages.size(); ++m) {
        const QString at = QStringLiteral("invalid request: messages[%1]").arg(m);
        const QJsonObject message = messages[m].toObject();
        const QString role = message.value(u"role").toString();
        const QJsonValue content = message.value(u"content");
        if (role == u"tool") {
            const QString id = message.value(u"tool_call_id").toString();
            if (!openCalls.contains(id))
                return at + QStringLiteral(": tool_call_id '%1' does not answer a tool call").arg(id);
            openCalls.removeOne(id);
            if (!content.isString())
                return at + QStringLiteral(": content must be a string");
            continue;
        }
        if (!openCalls.isEmpty())
            return QStringLiteral("invalid request: tool call id %1 has no tool result").arg(openCalls.first());
        if (role == u"user") {
            if (content.isArray()) {
                for (const QJsonValue &part : content.toArray()) {
                    const QString type = part.toObject().value(u"type").toString();
                    if (type == u"image_url") {
                        if (!part.toObject()
                                 .value(u"image_url")
                                 .toObject()
                                 .value(u"url")
                                 .toString()
                                 .startsWith(u"data:image/"))
                            return at + QStringLiteral(": image_url must be a data URL");
                    } else if (type != u"text" || !part.toObject().value(u"text").isString()) {
                        return at + QStringLiteral(": unknown content type");
                    }
                }
            } else if (!content.isString()) {
                return at + QStringLiteral(": content must be a string or an array");
            }
        } else if (role == u"assistant") {
            if (!content.isString())
                return at + QStringLiteral(": content must be a string");
            for (const QJsonValue &value : message.value(u"tool_calls").toArray()) {
                const QJsonObject call = value.toObject();
                const QJsonObject function = call.value(u"function").toObject();
                if (call.value(u"id").toString().isEmpty()
                    || call.value(u"type") != QJsonValue(QStringLiteral("function"))
                    || function.value(u"name").toString().isEmpty() || !function.value(u"arguments").isString())
                    return at + QStringLiteral(": malformed tool call");
                openCalls.append(call.value(u"id").toString());
            }
        } else if (role == u"system") {
            if (!content.isString())
                return at + QStringLiteral(": content must be a string");
        } else {
            return at + QStringLiteral(": role must be one of user, assistant, system, tool");
        }
    }
    if (!openCalls.isEmpty())
        return QStringLiteral("invalid request: tool call id %1 has no tool result").arg(openCalls.first());
    return {};
}

// Cohere as served by a TLS stand-in on 127.0.0.1, trusted through the test authority. It
// checks every request as the service does: method, path, query order, bearer key, content
// type, JSON and the message rules; a request that breaks one gets the service's error.
// Valid chat requests get the scripted replies in order; the model list answers from
// `modelPages`.
struct CohereStandIn {
    LoopbackServer server{LoopbackServer::Tls::trusted};
    std::shared_ptr<std::optional<QString>> storedKey = std::make_shared<std::optional<QString>>(cohereTestKey());
    QList<LoopbackReply> replies;
    // Model list pages by page token ("" for the first page).
    QHash<QString, LoopbackReply> modelPages;
    QStringList violations;

    CohereStandIn()
    {
        server.setResponder([this](const ReceivedRequest &request) { return answer(request); });
    }

    NativeProviderConnection connection() const
    {
        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        NativeProviderConnection connection;
        connection.transport = std::make_shared<ProviderHTTPTransport>(tls);
        // QCoro moves out of a non-const lvalue given to co_return: return a copy.
        connection.credential = [key = storedKey]() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(*key);
        };
        connection.origin = server.origin();
        return connection;
    }

    CohereAdapter adapter(int maximumModelPages = 8, qint64 maximumModelResponseBytes = 2'097'152) const
    {
        return CohereAdapter(CohereAdapter::Configuration{connection(), maximumModelPages, maximumModelResponseBytes});
    }

    std::shared_ptr<CohereChatBackend> backend() const { return std::make_shared<CohereChatBackend>(adapter()); }

    // A reply as Cohere streams it: chunked, one event per chunk.
    void reply(const QList<QByteArray> &events) { replies.append(LoopbackReply::eventStream(events)); }

    QList<ReceivedRequest> chatRequests() const
    {
        QList<ReceivedRequest> found;
        for (const ReceivedRequest &request : server.requests()) {
            if (request.path() == u"/v2/chat")
                found.append(request);
        }
        return found;
    }

    QJsonObject body(qsizetype request) const
    {
        return QJsonDocument::fromJson(chatRequests().value(request).body).object();
    }

    // An error as the service answers it: {"id":…,"message":…}.
    static LoopbackReply refusal(int status, const QString &message)
    {
        const QJsonObject error{{"id", "6f4b1c2e-stand-in"}, {"message", message}};
        return LoopbackReply::json(status, QJsonDocument(error).toJson(QJsonDocument::Compact));
    }

private:
    LoopbackReply answer(const ReceivedRequest &request)
    {
        if (request.header("Authorization") != "Bearer " + cohereTestKey().toUtf8())
            return refusal(401, QStringLiteral("invalid api token"));
        if (request.target.contains(cohereTestKey().toUtf8()))
            return refusal(400, QStringLiteral("the key does not belong in the URL"));
        const QString path = request.path();
        if (request.method == "GET" && path == u"/v1/models") {
            const auto items = request.query().queryItems(QUrl::FullyDecoded);
            QList<QPair<QString, QString>> expected{{QStringLiteral("endpoint"), QStringLiteral("chat")},
                                                    {QStringLiteral("page_size"), QStringLiteral("1000")}};
            QString token;
            if (items.size() == 3 && items[2].first == u"page_token") {
                token = items[2].second;
                expected.append(items[2]);
            }
            if (items != expected || !modelPages.contains(token))
                return refusal(400, QStringLiteral("invalid request: bad page"));
            return modelPages.value(token);
        }
        if (request.method != "POST" || path != u"/v2/chat" || !request.query().isEmpty())
            return refusal(404, QStringLiteral("not found"));
        if (request.header("Content-Type") != "application/json")
            return refusal(400, QStringLiteral("invalid request: expected a JSON body"));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        const QString violation = parseError.error != QJsonParseError::NoError || !document.isObject()
                                      ? QStringLiteral("invalid request: the body is not valid JSON")
                                      : cohereRuleViolation(document.object());
        if (!violation.isEmpty()) {
            violations.append(violation);
            return refusal(400, violation);
        }
        if (replies.isEmpty())
            return refusal(500, QStringLiteral("nothing scripted"));
        return replies.takeFirst();
    }
};

} // namespace tessary::test
