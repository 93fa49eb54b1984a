#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "OpenAIChatBackend.h"
#include "ProviderStandIn.h"

#include <memory>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString openAIKey = QStringLiteral("sk-openaitestkey0123456789abcdef");

// OpenAI as served by a TLS stand-in on 127.0.0.1, with the chat-completions rules.
struct OpenAIStandIn : ChatStandIn {
    std::unique_ptr<OpenAIChatBackend> backend;

    OpenAIStandIn()
        : ChatStandIn(openAIKey)
    {
        OpenAIAdapter::Configuration configuration;
        configuration.transport = transport();
        configuration.credential = credential();
        configuration.origin = server.origin();
        backend = std::make_unique<OpenAIChatBackend>(OpenAIAdapter(std::move(configuration)));
        enforceChatCompletions(QStringLiteral("/v1/chat/completions"));
    }

    std::shared_ptr<ToolSupportingInferenceBackend> chatBackend() const override
    {
        return std::make_shared<OpenAIChatBackend>(backend->adapter());
    }
    QString chatModel() const override { return QStringLiteral("gpt-5.4"); }
    void replyWithText(const QString &text) override
    {
        server.enqueue(LoopbackReply::eventStream(chatCompletionsText(text)));
    }
    QJsonObject lastChatBody() const override
    {
        return jsonBody(requestsTo(QStringLiteral("/v1/chat/completions")).last());
    }
};

} // namespace tessary::test
