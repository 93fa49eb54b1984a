#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "LoopbackServer.h"
#include "ProviderHTTPTransport.h"
#include "XAIChatBackend.h"

#include <memory>
#include <optional>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString xAIKey = QStringLiteral("xai-test-key-0123456789abcdef");

// xAI as served by a TLS stand-in on 127.0.0.1, trusted through the test authority.
struct XAIStandIn {
    LoopbackServer server{LoopbackServer::Tls::trusted};
    std::shared_ptr<std::optional<QString>> storedKey = std::make_shared<std::optional<QString>>(xAIKey);
    std::unique_ptr<XAIChatBackend> backend;

    XAIStandIn()
    {
        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        XAIAdapter::Configuration configuration;
        configuration.transport = std::make_shared<ProviderHTTPTransport>(tls);
        // QCoro moves out of a non-const lvalue given to co_return: return a copy.
        configuration.credential = [key = storedKey]() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(*key);
        };
        configuration.origin = server.origin();
        backend = std::make_unique<XAIChatBackend>(XAIAdapter(std::move(configuration)));
    }

    const XAIAdapter &adapter() const { return backend->adapter(); }
};

} // namespace tessary::test
