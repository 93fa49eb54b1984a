#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ChatRequestRules.h"
#include "PerplexityChatBackend.h"
#include "ProviderStandIn.h"

#include <memory>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString perplexityKey = QStringLiteral("pplx-test-key-0123456789abcdef");

// Perplexity's Sonar as served by a TLS stand-in on 127.0.0.1: it takes no tool messages,
// and after the system messages user and assistant must take turns.
struct PerplexityStandIn : ChatStandIn {
    std::unique_ptr<PerplexityChatBackend> backend;

    PerplexityStandIn()
        : ChatStandIn(perplexityKey)
    {
        backend = std::make_unique<PerplexityChatBackend>(PerplexityAdapter(OpenAIStyleChatEngine(
            PerplexityAdapter::engineConfiguration(transport(), credential(), server.origin()))));
        enforce(
            [](const ReceivedRequest &request) {
                if (request.method != "POST" || request.path() != u"/v1/sonar")
                    return QString();
                return alternatingRolesViolation(jsonBody(request));
            },
            [](const QString &violation) { return chatCompletionsRefusal(400, violation); });
    }

    std::shared_ptr<ToolSupportingInferenceBackend> chatBackend() const override
    {
        return std::make_shared<PerplexityChatBackend>(backend->adapter());
    }
    QString chatModel() const override { return QStringLiteral("sonar"); }
    // Sonar ends a reply with its last chunk, without "[DONE]".
    void replyWithText(const QString &text) override
    {
        server.enqueue(LoopbackReply::eventStream(chatCompletionsText(text, false)));
    }
    QJsonObject lastChatBody() const override { return jsonBody(requestsTo(QStringLiteral("/v1/sonar")).last()); }
};

} // namespace tessary::test
