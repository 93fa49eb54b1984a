#include "ProviderStandIn.h"

#include "ChatRequestRules.h"
#include "StreamFraming.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tessary::test {

ProviderStandIn::ProviderStandIn(QString key, LoopbackServer::Tls tls)
    : server(tls)
    , storedKey(std::make_shared<std::optional<QString>>(key))
    , m_key(std::move(key))
{}

ProviderCredentialSource ProviderStandIn::credential() const
{
    // QCoro moves out of a non-const lvalue given to co_return: return a copy.
    return [key = storedKey]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(*key); };
}

std::shared_ptr<ProviderHTTPTransport> ProviderStandIn::transport()
{
    ProviderHTTPTransport::Configuration tls;
    tls.sslConfiguration = LoopbackServer::clientConfiguration();
    return std::make_shared<ProviderHTTPTransport>(tls);
}

NativeProviderConnection ProviderStandIn::connection() const
{
    NativeProviderConnection connection;
    connection.transport = transport();
    connection.credential = credential();
    connection.origin = server.origin();
    return connection;
}

QList<ReceivedRequest> ProviderStandIn::requestsTo(const QString &path) const
{
    QList<ReceivedRequest> found;
    for (const ReceivedRequest &request : server.requests()) {
        if (request.path().endsWith(path))
            found.append(request);
    }
    return found;
}

QJsonObject ProviderStandIn::jsonBody(const ReceivedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

void ProviderStandIn::enforce(Rules rules, Refusal refusal)
{
    server.setGate([this, rules = std::move(rules),
                    refusal = std::move(refusal)](const ReceivedRequest &request) -> std::optional<LoopbackReply> {
        const QString violation = rules(request);
        if (violation.isEmpty())
            return std::nullopt;
        violations.append(violation);
        return refusal(violation);
    });
}

StreamOutcome ChatStandIn::chat(const QList<ChatMessage> &history, QList<ToolDefinition> tools,
                                std::optional<ToolChoice> choice, GenerationContext context, QString model) const
{
    return QCoro::waitFor(collect(chatBackend()->streamWithTools(
        history, model.isEmpty() ? chatModel() : model, std::move(tools), std::move(choice), std::move(context))));
}

ChatCompletionsStandIn::ChatCompletionsStandIn(QString key, QString chatPath, QString model, LoopbackServer::Tls tls)
    : ChatStandIn(std::move(key), tls)
    , m_chatPath(std::move(chatPath))
    , m_model(std::move(model))
{
    enforce(
        [path = m_chatPath](const ReceivedRequest &request) {
            if (request.method != "POST" || request.path() != path)
                return QString();
            return unpairedToolCallViolation(jsonBody(request));
        },
        [](const QString &violation) { return chatCompletionsRefusal(400, violation); });
}

void ChatCompletionsStandIn::replyWithText(const QString &text)
{
    server.enqueue(LoopbackReply::eventStream(chatCompletionsText(text, m_endsWithDone)));
}

QJsonObject ChatCompletionsStandIn::lastChatBody() const
{
    return jsonBody(requestsTo(m_chatPath).value(requestsTo(m_chatPath).size() - 1));
}

QStringList modelIdentifiers(const QList<ModelDescriptor> &models)
{
    QStringList identifiers;
    for (const ModelDescriptor &model : models)
        identifiers.append(model.id.modelIdentifier());
    return identifiers;
}

QStringList modelIDs(const QList<ModelDescriptor> &models)
{
    QStringList ids;
    for (const ModelDescriptor &model : models)
        ids.append(model.id.rawValue());
    return ids;
}

QString discoveryMismatch(const TaskOutcome<QList<ModelDescriptor>> &outcome, const QStringList &expected,
                          std::optional<ProviderError::Case> error, ProviderID provider)
{
    const std::optional<ProviderError> failure = outcome.errorAs<ProviderError>();
    if (error) {
        if (!failure || failure->errorCase() != *error || failure->provider() != provider)
            return QStringLiteral("did not fail as expected");
        return {};
    }
    if (!outcome.value)
        return failure ? QStringLiteral("failed: ") + failure->message() : QStringLiteral("failed");
    if (modelIDs(*outcome.value) != expected)
        return QStringLiteral("listed ") + modelIDs(*outcome.value).join(u", ");
    return {};
}

LoopbackReply jsonRefusal(int status, const QJsonObject &body)
{
    return LoopbackReply::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

LoopbackReply chatCompletionsRefusal(int status, const QString &message)
{
    return jsonRefusal(status, {{"error", QJsonObject{{"message", message},
                                                      {"type", "invalid_request_error"},
                                                      {"param", "messages"},
                                                      {"code", QJsonValue::Null}}}});
}

QList<QByteArray> chatCompletionsText(const QString &text, bool done)
{
    const QJsonObject chunk{
        {"choices",
         QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", text}}}, {"finish_reason", "stop"}}}}};
    QList<QByteArray> events{sseEvent(chunk)};
    if (done)
        events.append(sseEvent("[DONE]"));
    return events;
}

} // namespace tessary::test
