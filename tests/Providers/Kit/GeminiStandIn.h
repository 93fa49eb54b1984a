/*
 * Plays Gemini's side of a conversation in tests, with the service's rules for schemas, tools,
 * turn order and thought signatures written out as functions that return an error text or an empty
 * string. The constructor hooks those rules and a router into the inherited server; a violation
 * becomes a 400 with status INVALID_ARGUMENT. A test queues replies and model pages first, and
 * records in `signatures` the signature of each call whose return it wants checked. When the next
 * request replays the history, the rules compare it with that record.
 */
#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "GeminiAdapter.h"
#include "GeminiChatBackend.h"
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
inline const QString &geminiTestKey()
{
    static const QString key = QStringLiteral("AIzaSy-test-KEY-0123456789abcdef");
    return key;
}

// One server-sent event as Gemini frames it: "data: <json>" and a blank line, with CRLF line
// ends. The JSON is written as for j().
inline QByteArray geminiEvent(const char *json)
{
    return sseEvent(j(json), {}, "\r\n");
}

// For payloads assembled at run time, such as the text passed to replyWithText(), which a literal
// cannot hold.
inline QByteArray geminiEvent(const QJsonObject &object)
{
    return sseEvent(object, {}, "\r\n");
}

// What the service's Schema type (the OpenAPI subset of "parameters") refuses in `schema` at
// `at`: a field it does not have, or a type that is not one of its upper-case names.
inline QString geminiSchemaViolation(const QJsonObject &schema, const QString &at)
{
    // Fields of full JSON Schema that are absent from this set, such as "additionalProperties",
    // are refused at every level the recursion reaches.
    static const QSet<QString> fields{
        QStringLiteral("type"),        QStringLiteral("format"),        QStringLiteral("title"),
        QStringLiteral("description"), QStringLiteral("nullable"),      QStringLiteral("enum"),
        QStringLiteral("maxItems"),    QStringLiteral("minItems"),      QStringLiteral("properties"),
        QStringLiteral("required"),    QStringLiteral("minProperties"), QStringLiteral("maxProperties"),
        QStringLiteral("minLength"),   QStringLiteral("maxLength"),     QStringLiteral("pattern"),
        QStringLiteral("example"),     QStringLiteral("anyOf"),         QStringLiteral("propertyOrdering"),
        QStringLiteral("default"),     QStringLiteral("items"),         QStringLiteral("minimum"),
        QStringLiteral("maximum")};
    // Upper case matters: "STRING" passes, "string" does not.
    static const QSet<QString> types{QStringLiteral("TYPE_UNSPECIFIED"), QStringLiteral("STRING"),
                                     QStringLiteral("NUMBER"),           QStringLiteral("INTEGER"),
                                     QStringLiteral("BOOLEAN"),          QStringLiteral("ARRAY"),
                                     QStringLiteral("OBJECT"),           QStringLiteral("NULL")};
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        if (!fields.contains(it.key()))
            return QStringLiteral("Invalid JSON payload received. Unknown name \"%1\" at '%2': Cannot find field.")
                .arg(it.key(), at);
    }
    // A schema without a type passes. A type that is not a string, such as an array of names,
    // reads as empty and is refused.
    if (schema.contains(u"type") && !types.contains(schema.value(u"type").toString()))
        return QStringLiteral(
                   "Invalid value at '%1.type' (type.googleapis.com/google.ai.generativelanguage.v1beta.Type), "
                   "\"%2\"")
            .arg(at, schema.value(u"type").toVariant().toString());
    // Property names are free, so they are not looked up in `fields`; their schemas are checked by
    // recursion. For the first declaration, a property "city" of type "string" is reported at
    // "tools[0].function_declarations[0].parameters.properties[city].type", each part of the path
    // having been added by one caller.
    const QJsonObject properties = schema.value(u"properties").toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (QString inner =
                geminiSchemaViolation(it.value().toObject(), at + QStringLiteral(".properties[") + it.key() + u']');
            !inner.isEmpty())
            return inner;
    }
    if (schema.contains(u"items"))
        return geminiSchemaViolation(schema.value(u"items").toObject(), at + QStringLiteral(".items"));
    return {};
}

// The function declarations of "tools" as the service reads them: the fields a
// FunctionDeclaration has, "parameters" in the Schema subset, or "parametersJsonSchema" (a
// JSON Schema describing an object), never both.
inline QString geminiToolsViolation(const QJsonArray &tools)
{
    static const QSet<QString> fields{QStringLiteral("name"),
                                      QStringLiteral("description"),
                                      QStringLiteral("behavior"),
                                      QStringLiteral("parameters"),
                                      QStringLiteral("parametersJsonSchema"),
                                      QStringLiteral("response"),
                                      QStringLiteral("responseJsonSchema")};
    // Both indexes go into the error path, since a request may spread its declarations over
    // several tools. A tool without functionDeclarations yields an empty array and passes.
    for (qsizetype t = 0; t < tools.size(); ++t) {
        const QJsonArray declarations = tools[t].toObject().value(u"functionDeclarations").toArray();
        for (qsizetype d = 0; d < declarations.size(); ++d) {
            const QString at = QStringLiteral("tools[%1].function_declarations[%2]").arg(t).arg(d);
            const QJsonObject declaration = declarations[d].toObject();
            for (auto it = declaration.begin(); it != declaration.end(); ++it) {
                if (!fields.contains(it.key()))
                    return QStringLiteral("Invalid JSON payload received. Unknown name \"%1\" at '%2': Cannot find "
                                          "field.")
                        .arg(it.key(), at);
            }
            if (declaration.value(u"name").toString().isEmpty())
                return at + QStringLiteral(".name: a function declaration needs a name");
            if (declaration.contains(u"parameters") && declaration.contains(u"parametersJsonSchema"))
                return at + QStringLiteral(": parameters and parameters_json_schema are mutually exclusive");
            // This form goes through the full recursive check, because the service's own Schema
            // type accepts far less than JSON Schema does.
            if (declaration.contains(u"parameters")) {
                if (QString violation = geminiSchemaViolation(declaration.value(u"parameters").toObject(),
                                                              at + QStringLiteral(".parameters"));
                    !violation.isEmpty())
                    return violation;
            }
            // For this form just the top level is looked at. The type is in lower case here, as
            // JSON Schema spells it, while "parameters" needs "OBJECT"; a schema moved from one
            // field to the other unchanged fails.
            if (declaration.contains(u"parametersJsonSchema")
                && declaration.value(u"parametersJsonSchema").toObject().value(u"type")
                       != QJsonValue(QStringLiteral("object")))
                return at + QStringLiteral(".parameters_json_schema: the schema must describe an object");
        }
    }
    return {};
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
    // The field may be left out, but an empty instruction must not be sent: a part with the text
    // "" is refused.
    if (body.contains(u"systemInstruction")) {
        const QJsonArray parts = body.value(u"systemInstruction").toObject().value(u"parts").toArray();
        if (parts.size() != 1 || parts[0].toObject().value(u"text").toString().isEmpty())
            return QStringLiteral("systemInstruction: expected one non-empty text part");
    }
    // Compares the whole value, so another budget, a missing flag or an additional setting is
    // refused. The order of the keys does not matter.
    if (body.contains(u"generationConfig")
        && body.value(u"generationConfig")
               != QJsonValue(
                   QJsonObject{{"thinkingConfig", QJsonObject{{"includeThoughts", true}, {"thinkingBudget", 8192}}}}))
        return QStringLiteral("generationConfig: unexpected value");
    // The reverse is allowed: toolConfig without tools passes, and its content is not examined.
    if (body.contains(u"tools") && !body.contains(u"toolConfig"))
        return QStringLiteral("toolConfig: expected beside tools");
    // Without tools the array is empty and the check finds nothing.
    if (QString tools = geminiToolsViolation(body.value(u"tools").toArray()); !tools.isEmpty())
        return tools;
    const QJsonArray contents = body.value(u"contents").toArray();
    if (contents.isEmpty())
        return QStringLiteral("* GenerateContentRequest.contents: contents is not specified");

    // Calls of the model turn before, in order: each must be answered in the next content.
    QStringList openCalls;
    // Walks the history once, with `openCalls` carrying the ids from one content to the next. If
    // contents[1] is a model turn calling "a" and "b", contents[2] has to hold the responses "a"
    // and "b" in that order; "b", "a" or "a" alone is refused.
    for (qsizetype c = 0; c < contents.size(); ++c) {
        const QString at = QStringLiteral("* GenerateContentRequest.contents[%1]").arg(c);
        const QJsonObject content = contents[c].toObject();
        const QString role = content.value(u"role").toString();
        if (role != u"user" && role != u"model")
            return at + QStringLiteral(".role: Please use a valid role: user, model.");
        const QJsonArray parts = content.value(u"parts").toArray();
        if (parts.isEmpty())
            return at + QStringLiteral(".parts: contents.parts must not be empty.");
        // Collected for this content alone and compared with `openCalls` after its last part, so
        // texts or images may stand between the responses.
        QStringList calls;
        QStringList responses;
        for (qsizetype p = 0; p < parts.size(); ++p) {
            const QJsonObject part = parts[p].toObject();
            const QString partAt = at + QStringLiteral(".parts[%1]").arg(p);
            QStringList kinds = part.keys();
            // A signature accompanies the data and does not count as a kind. A text with a
            // signature leaves one kind and passes; a part with a signature alone leaves none, and
            // one with both text and functionCall leaves two, so both are refused.
            kinds.removeAll(QStringLiteral("thoughtSignature"));
            if (kinds.size() != 1)
                return partAt + QStringLiteral(": a part holds exactly one kind of data");
            const QString kind = kinds.first();
            if (kind == u"text") {
                // Tests the type, not the length: an empty text passes.
                if (!part.value(u"text").isString())
                    return partAt + QStringLiteral(".text: expected a text");
            } else if (kind == u"functionCall" && role == u"model") {
                const QJsonObject call = part.value(u"functionCall").toObject();
                // The arguments are a JSON object here, not JSON text, and must be present even
                // when the function takes none.
                if (!call.value(u"args").isObject() || call.value(u"name").toString().isEmpty())
                    return partAt + QStringLiteral(".function_call: name and args are required");
                const QString id = call.value(u"id").toString();
                // Calls whose id is not in `signatures` skip this test. For the others the
                // signature must come back unchanged; a dropped one and an altered one give the
                // same message.
                if (signatures.contains(id) && part.value(u"thoughtSignature").toString() != signatures.value(id))
                    return partAt
                           + QStringLiteral(": Function call is missing a thought_signature in functionCall "
                                            "parts. This is required for tools to work correctly.");
                // A call without an id adds an empty string, so it still counts and still needs a
                // response.
                calls.append(id);
            } else if (kind == u"functionResponse" && role == u"user") {
                const QJsonObject response = part.value(u"functionResponse").toObject();
                // The result has to be wrapped in an object; a bare string is refused.
                if (!response.value(u"response").isObject() || response.value(u"name").toString().isEmpty())
                    return partAt + QStringLiteral(".function_response: name and response are required");
                responses.append(response.value(u"id").toString());
            } else if (kind == u"inlineData" && role == u"user") {
                // Images are accepted from the user role alone; in a model turn they fall through
                // to the unexpected-part error below. The data must not be empty, but it is not
                // decoded.
                const QJsonObject data = part.value(u"inlineData").toObject();
                if (!data.value(u"mimeType").toString().startsWith(u"image/")
                    || data.value(u"data").toString().isEmpty())
                    return partAt + QStringLiteral(".inline_data: unexpected value");
            } else {
                return partAt + QStringLiteral(": unexpected part ") + kind;
            }
        }
        // Compares number, ids and order in one step, although the message speaks of the number.
        // Together with the next test it lets a content through when its responses match the open
        // calls exactly, or when there are neither.
        if (!openCalls.isEmpty() && responses != openCalls)
            return QStringLiteral("Please ensure that the number of function response parts is equal to the number "
                                  "of function call parts of the function call turn.");
        if (openCalls.isEmpty() && !responses.isEmpty())
            return QStringLiteral("Please ensure that function response turn comes immediately after a function "
                                  "call turn.");
        // Replaced, not extended: the calls before were answered by this content, or the loop
        // would have returned. A user content cannot hold calls, so it leaves the list empty.
        openCalls = calls;
    }
    // The loop compares calls with the content that follows them, so calls in the last content are
    // caught here. A history that ends with an unanswered call is refused.
    if (!openCalls.isEmpty())
        return QStringLiteral("Please ensure that function call turn comes immediately after a user turn or after a "
                              "function response turn.");
    return {};
}

// Gemini as served by a TLS stand-in on 127.0.0.1. It checks every request as the service
// does: method, path, query, key header, JSON and the content rules; a request that breaks one
// gets the service's error. Valid chat requests get the scripted replies in order; the model
// list answers from `modelPages`.
struct GeminiStandIn : ChatStandIn, PagedModelListStandIn {
    // answer() takes from the front, one reply for each chat request it accepts.
    QList<LoopbackReply> replies;
    // Model list pages by page token ("" for the first page).
    QHash<QString, LoopbackReply> modelPages;
    // Thought signature by call id. reply() does not fill it in: a test that scripts a signed call
    // adds the entry itself, before the request that sends the call back.
    QHash<QString, QString> signatures;

    GeminiStandIn()
        : ChatStandIn(geminiTestKey())
    {
        // Captures this object, not a copy of the hash, so signatures added after construction
        // count. The struct must therefore stay at its address while the server can call either
        // hook.
        enforce([this](const ReceivedRequest &request) { return violation(request); },
                [](const QString &violation) { return refusal(400, "INVALID_ARGUMENT", violation); });
        server.setResponder([this](const ReceivedRequest &request) { return answer(request); });
    }

    // Builds a new adapter on each call; lower limits let a test drive a listing into its page or
    // size limit.
    GeminiAdapter adapter(int maximumModelPages = 8, qint64 maximumModelResponseBytes = 2'097'152) const
    {
        return GeminiAdapter(GeminiAdapter::Configuration{connection(), maximumModelPages, maximumModelResponseBytes});
    }

    std::shared_ptr<GeminiChatBackend> backend() const { return std::make_shared<GeminiChatBackend>(adapter()); }

    // A reply as Gemini streams it: chunked, one event per chunk, CRLF line ends.
    void reply(const QList<QByteArray> &events) { replies.append(LoopbackReply::eventStream(events)); }

    // The model name is part of the path, so the requests are picked by the method at its end.
    QList<ReceivedRequest> chatRequests() const { return requestsTo(QStringLiteral(":streamGenerateContent")); }
    // An index outside the list gives a default-constructed request, which also covers
    // lastChatBody() before the first chat request, when the index is -1.
    QJsonObject body(qsizetype request) const { return jsonBody(chatRequests().value(request)); }

    Parts parts(ProviderCredentialSource credential) const override
    {
        // Everything but the credential stays as in connection(), so a caller can present a
        // different key and get the refusal from answer().
        NativeProviderConnection withKey = connection();
        withKey.credential = std::move(credential);
        auto adapter = std::make_shared<GeminiAdapter>(GeminiAdapter::Configuration{withKey});
        return {adapter, std::make_shared<GeminiChatBackend>(*adapter)};
    }
    QString chatModel() const override { return QStringLiteral("gemini-3.1-pro-preview"); }
    void replyWithText(const QString &text) override
    {
        // One event is a complete reply here, as the text and the finish reason share a candidate.
        reply({geminiEvent(QJsonObject{
            {"candidates",
             QJsonArray{QJsonObject{{"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", text}}}}}},
                                    {"finishReason", "STOP"}}}}})});
    }
    QJsonObject lastChatBody() const override { return body(chatRequests().size() - 1); }

    QByteArray modelPage(const QStringList &names, const std::optional<QString> &next) const override
    {
        QJsonArray models;
        // The service lists models by resource name, so "gemini-x" goes out as "models/gemini-x".
        for (const QString &name : names)
            models.append(QJsonObject{{"name", QStringLiteral("models/") + name},
                                      {"supportedGenerationMethods", QJsonArray{"generateContent", "countTokens"}}});
        QJsonObject page{{"models", models}};
        // No token field means that this is the last page.
        if (next)
            page.insert(QStringLiteral("nextPageToken"), *next);
        return QJsonDocument(page).toJson(QJsonDocument::Compact);
    }
    void servePage(const QString &token, LoopbackReply reply) override { modelPages.insert(token, std::move(reply)); }
    QCoro::Task<QList<ModelDescriptor>> fetchModels(int maximumPages, qint64 maximumBytes,
                                                    CancellationToken cancellation) const override
    {
        // Held in the coroutine frame so that the adapter outlives the awaited fetch; handing back
        // its task directly would destroy the adapter first.
        GeminiAdapter listing = adapter(maximumPages, maximumBytes);
        co_return co_await listing.fetchModelNames(std::move(cancellation));
    }

    // The code is used twice, as the HTTP status and inside the error object, so the two agree.
    static LoopbackReply refusal(int code, const char *status, const QString &message)
    {
        return jsonRefusal(
            code,
            {{"error", QJsonObject{{"code", code}, {"message", message}, {"status", QString::fromLatin1(status)}}}});
    }

private:
    // Any model name between prefix and suffix is accepted; the query is left to violation().
    static bool isChat(const ReceivedRequest &request)
    {
        return request.method == "POST" && request.path().startsWith(u"/v1beta/models/")
               && request.path().endsWith(u":streamGenerateContent");
    }

    QString violation(const ReceivedRequest &request) const
    {
        if (!isChat(request))
            return {};
        // The query must be exactly this one item. Both conditions share a message, so a failure
        // does not tell which of them was broken.
        if (request.query().toString() != u"alt=sse" || request.header("Content-Type") != "application/json")
            return QStringLiteral("bad query or content type");
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        // The second condition refuses a body that is well-formed JSON but not an object, such as
        // an array.
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return QStringLiteral("Invalid JSON payload received.");
        return geminiRuleViolation(document.object(), signatures);
    }

    LoopbackReply answer(const ReceivedRequest &request)
    {
        // The key goes in its header only; a key in the query would land in logs on the way.
        if (request.query().hasQueryItem(QStringLiteral("key")) || request.target.contains(key().toUtf8()))
            return refusal(400, "INVALID_ARGUMENT", QStringLiteral("key in the URL"));
        // A request without the header compares as empty and gets the same answer as one with a
        // wrong key. The status is 400, not 401, so a client has to recognize a bad key by more
        // than the status.
        if (request.header("x-goog-api-key") != key().toUtf8())
            return refusal(400, "INVALID_ARGUMENT", QStringLiteral("API key not valid. Please pass a valid API key."));
        if (request.method == "GET" && request.path() == u"/v1beta/models") {
            // Without a pageToken this is an empty string, which is the hash key of the first
            // page. The items are looked up by name, so their order in the URL is free.
            const QString token = request.query().queryItemValue(QStringLiteral("pageToken"), QUrl::FullyDecoded);
            if (request.query().queryItemValue(QStringLiteral("pageSize")) != u"100" || !modelPages.contains(token))
                return refusal(400, "INVALID_ARGUMENT", QStringLiteral("bad page"));
            // The page stays in the hash, so a repeated listing gets it again.
            return modelPages.value(token);
        }
        if (!isChat(request))
            return refusal(404, "NOT_FOUND", QStringLiteral("not found"));
        // Guards takeFirst(), which needs a non-empty list, and makes an unexpected additional
        // chat request visible as a server error.
        if (replies.isEmpty())
            return refusal(500, "INTERNAL", QStringLiteral("nothing scripted"));
        return replies.takeFirst();
    }
};

} // namespace tessary::test
