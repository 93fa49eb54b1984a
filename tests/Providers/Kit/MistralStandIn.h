#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ChatRequestRules.h"
#include "MistralChatBackend.h"
#include "ProviderStandIn.h"

#include <QJsonArray>

#include <memory>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString mistralKey = QStringLiteral("mistral-test-key-0123456789abcdef");

// The members of Mistral's chat request type; it forbids every other one.
inline const QSet<QString> &mistralRequestFields()
{
    static const QSet<QString> fields{QStringLiteral("model"),
                                      QStringLiteral("temperature"),
                                      QStringLiteral("top_p"),
                                      QStringLiteral("max_tokens"),
                                      QStringLiteral("stream"),
                                      QStringLiteral("stop"),
                                      QStringLiteral("random_seed"),
                                      QStringLiteral("metadata"),
                                      QStringLiteral("messages"),
                                      QStringLiteral("response_format"),
                                      QStringLiteral("tools"),
                                      QStringLiteral("tool_choice"),
                                      QStringLiteral("presence_penalty"),
                                      QStringLiteral("frequency_penalty"),
                                      QStringLiteral("n"),
                                      QStringLiteral("prediction"),
                                      QStringLiteral("parallel_tool_calls"),
                                      QStringLiteral("prompt_mode"),
                                      QStringLiteral("reasoning_effort"),
                                      QStringLiteral("safe_prompt"),
                                      QStringLiteral("guardrails")};
    return fields;
}

// Mistral as served by a TLS stand-in on 127.0.0.1: a member its request type lacks gets the
// service's 422 "extra_forbidden", a tool call left unanswered its 400.
struct MistralStandIn : ChatCompletionsStandIn {
    std::unique_ptr<MistralChatBackend> backend;

    MistralStandIn()
        : ChatCompletionsStandIn(mistralKey, QStringLiteral("/v1/chat/completions"),
                                 QStringLiteral("mistral-large-latest"))
        , backend(std::make_unique<MistralChatBackend>(adapterWith(credential())))
    {
        enforce(
            [path = chatPath()](const ReceivedRequest &request) {
                if (request.method != "POST" || request.path() != path)
                    return QString();
                const QJsonObject body = jsonBody(request);
                if (QString extra = extraFieldViolation(body, mistralRequestFields()); !extra.isEmpty())
                    return extra;
                return unpairedToolCallViolation(body);
            },
            [](const QString &violation) {
                if (!violation.startsWith(u"body."))
                    return chatCompletionsRefusal(400, violation);
                const QString field = violation.section(u':', 0, 0).mid(5);
                const QJsonObject detail{{"type", "extra_forbidden"},
                                         {"loc", QJsonArray{"body", field}},
                                         {"msg", "Extra inputs are not permitted"}};
                return jsonRefusal(422, {{"object", "error"},
                                         {"message", QJsonObject{{"detail", QJsonArray{detail}}}},
                                         {"type", "invalid_request_error"},
                                         {"param", QJsonValue::Null},
                                         {"code", QJsonValue::Null}});
            });
    }

    MistralAdapter adapterWith(ProviderCredentialSource credential) const
    {
        return MistralAdapter(OpenAIStyleChatEngine(
            MistralAdapter::engineConfiguration(transport(), std::move(credential), server.origin())));
    }

    Parts parts(ProviderCredentialSource credential) const override
    {
        auto adapter = std::make_shared<MistralAdapter>(adapterWith(std::move(credential)));
        return {adapter, std::make_shared<MistralChatBackend>(*adapter)};
    }
};

} // namespace tessary::test
