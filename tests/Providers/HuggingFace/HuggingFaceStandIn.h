#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "HuggingFaceChatBackend.h"
#include "LoopbackServer.h"
#include "ProviderHTTPTransport.h"

#include <memory>
#include <optional>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString huggingFaceKey = QStringLiteral("hf_0123456789abcdefghijklmnopqrstuvwx");

inline std::shared_ptr<ProviderHTTPTransport> trustingTransport()
{
    ProviderHTTPTransport::Configuration tls;
    tls.sslConfiguration = LoopbackServer::clientConfiguration();
    return std::make_shared<ProviderHTTPTransport>(tls);
}

// The Hugging Face router as served by a TLS stand-in on 127.0.0.1.
struct HuggingFaceStandIn {
    LoopbackServer server{LoopbackServer::Tls::trusted};
    std::shared_ptr<std::optional<QString>> storedKey = std::make_shared<std::optional<QString>>(huggingFaceKey);
    std::shared_ptr<HuggingFaceChatCatalog> chatCatalog = std::make_shared<HuggingFaceChatCatalog>();
    std::shared_ptr<QList<ModelDescriptor>> adopted = std::make_shared<QList<ModelDescriptor>>();
    std::unique_ptr<HuggingFaceChatBackend> backend;

    HuggingFaceStandIn()
    {
        HuggingFaceAdapter::Configuration configuration;
        configuration.transport = trustingTransport();
        // QCoro moves out of a non-const lvalue given to co_return: return a copy.
        configuration.credential = [key = storedKey]() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(*key);
        };
        configuration.chatCatalog = chatCatalog;
        configuration.adoptedImageModels = [adopted = adopted] { return *adopted; };
        configuration.origin = server.origin();
        backend = std::make_unique<HuggingFaceChatBackend>(HuggingFaceAdapter(std::move(configuration)));
    }

    const HuggingFaceAdapter &adapter() const { return backend->adapter(); }
};

} // namespace tessary::test
