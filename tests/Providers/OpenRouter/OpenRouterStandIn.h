#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "LoopbackServer.h"
#include "OpenRouterChatBackend.h"
#include "ProviderHTTPTransport.h"

#include <memory>
#include <optional>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString openRouterKey = QStringLiteral("sk-or-v1-0123456789abcdef0123456789abcdef");

// The real transport, trusting the test authority.
inline std::shared_ptr<ProviderHTTPTransport> trustingOpenRouterTransport()
{
    ProviderHTTPTransport::Configuration tls;
    tls.sslConfiguration = LoopbackServer::clientConfiguration();
    return std::make_shared<ProviderHTTPTransport>(tls);
}

// OpenRouter as served by a TLS stand-in on 127.0.0.1.
struct OpenRouterStandIn {
    LoopbackServer server{LoopbackServer::Tls::trusted};
    std::shared_ptr<std::optional<QString>> storedKey = std::make_shared<std::optional<QString>>(openRouterKey);
    std::shared_ptr<OpenRouterCatalogCache> cache = std::make_shared<OpenRouterCatalogCache>();
    std::unique_ptr<OpenRouterChatBackend> backend;

    OpenRouterStandIn()
    {
        OpenRouterCatalogClient::Configuration configuration;
        configuration.transport = trustingOpenRouterTransport();
        // QCoro moves out of a non-const lvalue given to co_return: return a copy.
        configuration.credential = [key = storedKey]() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(*key);
        };
        configuration.cache = cache;
        configuration.origin = server.origin();
        backend = std::make_unique<OpenRouterChatBackend>(OpenRouterAdapter(std::move(configuration)));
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
};

} // namespace tessary::test
