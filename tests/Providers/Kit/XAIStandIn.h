#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ProviderStandIn.h"
#include "XAIChatBackend.h"

#include <memory>
#include <optional>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString xAIKey = QStringLiteral("xai-test-key-0123456789abcdef");

// xAI as served by a TLS stand-in on 127.0.0.1, with the chat-completions rules.
struct XAIStandIn : ChatStandIn {
    std::unique_ptr<XAIChatBackend> backend;

    XAIStandIn()
        : ChatStandIn(xAIKey)
    {
        XAIAdapter::Configuration configuration;
        configuration.transport = transport();
        configuration.credential = credential();
        configuration.origin = server.origin();
        backend = std::make_unique<XAIChatBackend>(XAIAdapter(std::move(configuration)));
        enforceChatCompletions(QStringLiteral("/v1/chat/completions"));
    }

    const XAIAdapter &adapter() const { return backend->adapter(); }

    std::shared_ptr<ToolSupportingInferenceBackend> chatBackend() const override
    {
        return std::make_shared<XAIChatBackend>(adapter());
    }
    QString chatModel() const override { return QStringLiteral("grok-4.3"); }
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
