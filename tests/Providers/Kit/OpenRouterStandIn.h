#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "OpenRouterChatBackend.h"
#include "ProviderStandIn.h"

#include <memory>
#include <optional>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString openRouterKey = QStringLiteral("sk-or-v1-0123456789abcdef0123456789abcdef");

// OpenRouter as served by a TLS stand-in on 127.0.0.1, with the chat-completions rules.
struct OpenRouterStandIn : ChatStandIn {
    std::shared_ptr<OpenRouterCatalogCache> cache = std::make_shared<OpenRouterCatalogCache>();
    std::unique_ptr<OpenRouterChatBackend> backend;

    OpenRouterStandIn()
        : ChatStandIn(openRouterKey)
    {
        OpenRouterCatalogClient::Configuration configuration;
        configuration.transport = transport();
        configuration.credential = credential();
        configuration.cache = cache;
        configuration.origin = server.origin();
        backend = std::make_unique<OpenRouterChatBackend>(OpenRouterAdapter(std::move(configuration)));
        enforceChatCompletions(QStringLiteral("/api/v1/chat/completions"));
    }

    const OpenRouterAdapter &adapter() const { return backend->adapter(); }
    const OpenRouterCatalogClient &catalog() const { return backend->adapter().catalog(); }

    // Both attribution headers and the key, as every request must carry them.
    static bool isAttributed(const ReceivedRequest &request)
    {
        return request.header("HTTP-Referer") == "https://www.vandrel.com/tessary/"
               && request.header("X-OpenRouter-Title") == "Tessary"
               && request.header("Authorization") == "Bearer " + openRouterKey.toUtf8();
    }

    std::shared_ptr<ToolSupportingInferenceBackend> chatBackend() const override
    {
        return std::make_shared<OpenRouterChatBackend>(adapter());
    }
    QString chatModel() const override { return QStringLiteral("moonshotai/kimi-k2.5"); }
    void replyWithText(const QString &text) override
    {
        server.enqueue(LoopbackReply::eventStream(chatCompletionsText(text)));
    }
    QJsonObject lastChatBody() const override
    {
        return jsonBody(requestsTo(QStringLiteral("/api/v1/chat/completions")).last());
    }
};

} // namespace tessary::test
