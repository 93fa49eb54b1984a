#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "GeminiAdapter.h"
#include "GeminiChatBackend.h"
#include "LoopbackServer.h"
#include "OpenAIStyleTestSupport.h"
#include "ProviderHTTPTransport.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <memory>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString &geminiTestKey()
{
    static const QString key = QStringLiteral("AIzaSy-test-KEY-0123456789abcdef");
    return key;
}

// One server-sent event as Gemini frames it: "data: <json>" and a blank line, with CRLF line
// ends. The JSON is written as for j().
inline QByteArray geminiEvent(const char *json)
{
    return "data: " + j(json) + "\r\n\r\n";
}

inline QByteArray geminiEvent(const QJsonObject &object)
{
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\r\n\r\n";
}

// The rules Gemini's streamGenerateContent applies to a body, as far as the app can break
// them; empty when the body keeps all of them. `signatures` maps the id of each call the
// stand-in issued with a thought signature to that signature.
inline QString geminiRuleViolation(const QJsonObject &body, const QHash<QString, QString> &signatures)
{
    static const QSet<QString> knownKeys{QStringLiteral("contents"), QStringLiteral("systemInstruction"),
                                         QStringLiteral("tools"), QStringLiteral("toolConfig"),
                                         QStringLiteral("generationConfig")};
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!knownKeys.contains(it.key()))
            return QStringLiteral("Invalid JSON payload received. Unknown name \"%1\": Cannot find field.")
                .arg(it.key());
    }
    if (body.contains(u"systemInstruction")) {
        const QJsonArray parts = body.value(u"systemInstruction").toObject().value(u"parts").toArray();
        if (parts.size() != 1 || parts[0].toObject().value(u"text").toString().isEmpty())
            return QStringLiteral("systemInstruction: expected one non-empty text part");
    }
    if (body.contains(u"generationConfig")
        && body.value(u"generationConfig")
               != QJsonValue(
                   QJsonObject{{"thinkingConfig", QJsonObject{{"includeThoughts", true}, {"thinkingBudget", 8192}}}}))
        return QStringLiteral("generationConfig: unexpected value");
    if (body.contains(u"tools") && !body.contains(u"toolConfig"))
        return QStringLiteral("toolConfig: expected beside tools");
    const QJsonArray contents = body.value(u"contents").toArray();
    if (contents.isEmpty())
        return QStringLiteral("* GenerateContentRequest.contents: contents is not specified");

    // Calls of the model turn before, in order: each must be answered in the next content.
    QStringList openCalls;
    for (qsizetype c = 0; c < contents.size(); ++c) {
        const QString at = QStringLiteral("* GenerateContentRequest.contents[%1]").arg(c);
        const QJsonObject content = contents[c].toObject();
        const QString role = content.value(u"role").toString();
        if (role != u"user" && role != u"model")
            return at + QStringLiteral(".role: Please use a valid role: user, model.");
        const QJsonArray parts = content.value(u"parts").toArray();
        if (parts.isEmpty())
            return at + QStringLiteral(".parts: contents.parts must not be empty.");
        QStringList calls;
        QStringList responses;
        for (qsizetype p = 0; p < parts.size(); ++p) {
            const QJsonObject part = parts[p].toObject();
            const QString partAt = at + QStringLiteral(".parts[%1]").arg(p);
            QStringList kinds = part.keys();
            kinds.removeAll(QStringLiteral("thoughtSignature"));
            if (kinds.size() != 1)
                return partAt + QStringLiteral(": a part holds exactly one kind of data");
            const QString kind = kinds.first();
            if (kind == u"text") {
                if (!part.value(u"text").isString())
                    return partAt + QStringLiteral(".text: expected a text");
            } else if (kind == u"functionCall" && role == u"model") {
                const QJsonObject call = part.value(u"functionCall").toObject();
                if (!call.value(u"args").isObject() || call.value(u"name").toString().isEmpty())
                    return partAt + QStringLiteral(".function_call: name and args are required");
                const QString id = call.value(u"id").toString();
                if (signatures.contains(id) && part.value(u"thoughtSignature").toString() != signatures.value(id))
                    return partAt
                           + QStringLiteral(": Function call is missing a thought_signature in functionCall "
                                            "parts. This is required for tools to work correctly.");
                calls.append(id);
            } else if (kind == u"functionResponse" && role == u"user") {
                const QJsonObject response = part.value(u"functionResponse").toObject();
                if (!response.value(u"response").isObject() || response.value(u"name").toString().isEmpty())
                    return partAt + QStringLiteral(".function_response: name and response are required");
                responses.append(response.value(u"id").toString());
            } else if (kind == u"inlineData" && role == u"user") {
                const QJsonObject data = part.value(u"inlineData").toObject();
                if (!data.value(u"mimeType").toString().startsWith(u"image/")
                    || data.value(u"data").toString().isEmpty())
                    return partAt + QStringLiteral(".inline_data: unexpected value");
            } else {
                return partAt + QStringLiteral(": unexpected part ") + kind;
            }
        }
        if (!openCalls.isEmpty() && responses != openCalls)
            return QStringLiteral("Please ensure that the number of function response parts is equal to the number "
                                  "of function call parts of the function call turn.");
        if (openCalls.isEmpty() && !responses.isEmpty())
            return QStringLiteral("Please ensure that function response turn comes immediately after a function "
                                  "call turn.");
        openCalls = calls;
    }
    if (!openCalls.isEmpty())
        return QStringLiteral("Please ensure that function call turn comes immediately after a user turn or after a "
                              "function response turn.");
    return {};
}

// Gemini as served by a TLS stand-in on 127.0.0.1, trusted through the test authority. It
// checks every request as the service does: method, path, query, key header, JSON and the
// content rules; a request that breaks one gets the service's error. Valid chat requests get
// the scripted replies in order; the model list answers from `modelPages`.
struct GeminiStandIn {
    LoopbackServer server{LoopbackServer::Tls::trusted};
    std::shared_ptr<std::optional<QString>> storedKey = std::make_shared<std::optional<QString>>(geminiTestKey());
    QList<LoopbackReply> replies;
    // Model list pages by page token ("" for the first page).
    QHash<QString, LoopbackReply> modelPages;
    QHash<QString, QString> signatures;
    QStringList violations;

    GeminiStandIn()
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

    GeminiAdapter adapter(int maximumModelPages = 8, qint64 maximumModelResponseBytes = 2'097'152) const
    {
        return GeminiAdapter(GeminiAdapter::Configuration{connection(), maximumModelPages, maximumModelResponseBytes});
    }

    std::shared_ptr<GeminiChatBackend> backend() const { return std::make_shared<GeminiChatBackend>(adapter()); }

    // A reply as Gemini streams it: chunked, one event per chunk, CRLF line ends.
    void reply(const QList<QByteArray> &events) { replies.append(LoopbackReply::eventStream(events)); }

    QList<ReceivedRequest> chatRequests() const
    {
        QList<ReceivedRequest> found;
        for (const ReceivedRequest &request : server.requests()) {
            if (request.path().endsWith(u":streamGenerateContent"))
                found.append(request);
        }
        return found;
    }

    QJsonObject body(qsizetype request) const
    {
        return QJsonDocument::fromJson(chatRequests().value(request).body).object();
    }

    static LoopbackReply refusal(int code, const char *status, const QString &message)
    {
        const QJsonObject error{
            {"error", QJsonObject{{"code", code}, {"message", message}, {"status", QString::fromLatin1(status)}}}};
        return LoopbackReply::json(code, QJsonDocument(error).toJson(QJsonDocument::Compact));
    }

private:
    LoopbackReply answer(const ReceivedRequest &request)
    {
        // The key goes in its header only; a key in the query would land in logs on the way.
        if (request.query().hasQueryItem(QStringLiteral("key")) || request.target.contains(geminiTestKey().toUtf8()))
            return refusal(400, "INVALID_ARGUMENT", QStringLiteral("key in the URL"));
        if (request.header("x-goog-api-key") != geminiTestKey().toUtf8())
            return refusal(400, "INVALID_ARGUMENT", QStringLiteral("API key not valid. Please pass a valid API key."));
        const QString path = request.path();
        if (request.method == "GET" && path == u"/v1beta/models") {
            const QString token = request.query().queryItemValue(QStringLiteral("pageToken"), QUrl::FullyDecoded);
            if (request.query().queryItemValue(QStringLiteral("pageSize")) != u"100" || !modelPages.contains(token))
                return refusal(400, "INVALID_ARGUMENT", QStringLiteral("bad page"));
            return modelPages.value(token);
        }
        if (request.method != "POST" || !path.startsWith(u"/v1beta/models/")
            || !path.endsWith(u":streamGenerateContent"))
            return refusal(404, "NOT_FOUND", QStringLiteral("not found"));
        if (request.query().toString() != u"alt=sse" || request.header("Content-Type") != "application/json")
            return refusal(400, "INVALID_ARGUMENT", QStringLiteral("bad query or content type"));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        const QString violation = parseError.error != QJsonParseError::NoError || !document.isObject()
                                      ? QStringLiteral("Invalid JSON payload received.")
                                      : geminiRuleViolation(document.object(), signatures);
        if (!violation.isEmpty()) {
            violations.append(violation);
            return refusal(400, "INVALID_ARGUMENT", violation);
        }
        if (replies.isEmpty())
            return refusal(500, "INTERNAL", QStringLiteral("nothing scripted"));
        return replies.takeFirst();
    }
};

} // namespace tessary::test
