#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "OpenRouterChatBackend.h"
#include "ProviderStandIn.h"

#include <memory>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString openRouterKey = QStringLiteral("sk-or-v1-0123456789abcdef0123456789abcdef");

// OpenRouter as served by a TLS stand-in on 127.0.0.1, with the chat-completions rules.
struct OpenRouterStandIn : ChatCompletionsStandIn {
    std::shared_ptr<OpenRouterCatalogCache> cache = std::make_shared<OpenRouterCatalogCache>();
    std::unique_ptr<OpenRouterChatBackend> backend;

    OpenRouterStandIn()
        : ChatCompletionsStandIn(openRouterKey, QStringLiteral("/api/v1/chat/completions"),
                                 QStringLiteral("anthropic/claude-sonnet-4.6"))
        , backend(std::make_unique<OpenRouterChatBackend>(adapterWith(credential())))
    {}

    OpenRouterAdapter adapterWith(ProviderCredentialSource credential) const
    {
        OpenRouterCatalogClient::Configuration configuration;
        configuration.transport = transport();
        configuration.credential = std::move(credential);
        configuration.cache = cache;
        configuration.origin = server.origin();
        return OpenRouterAdapter(std::move(configuration));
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

    Parts parts(ProviderCredentialSource credential) const override
    {
        auto adapter = std::make_shared<OpenRouterAdapter>(adapterWith(std::move(credential)));
        return {adapter, std::make_shared<OpenRouterChatBackend>(*adapter)};
    }
};

} // namespace tessary::test
