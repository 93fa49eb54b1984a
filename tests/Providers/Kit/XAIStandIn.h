#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ProviderStandIn.h"
#include "XAIChatBackend.h"

#include <memory>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString xAIKey = QStringLiteral("xai-test-key-0123456789abcdef");

// xAI as served by a TLS stand-in on 127.0.0.1, with the chat-completions rules.
struct XAIStandIn : ChatCompletionsStandIn {
    std::unique_ptr<XAIChatBackend> backend;

    XAIStandIn()
        : ChatCompletionsStandIn(xAIKey, QStringLiteral("/v1/chat/completions"), QStringLiteral("grok-4.3"))
        , backend(std::make_unique<XAIChatBackend>(adapterWith(credential())))
    {}

    XAIAdapter adapterWith(ProviderCredentialSource credential) const
    {
        XAIAdapter::Configuration configuration;
        configuration.transport = transport();
        configuration.credential = std::move(credential);
        configuration.origin = server.origin();
        return XAIAdapter(std::move(configuration));
    }

    const XAIAdapter &adapter() const { return backend->adapter(); }

    Parts parts(ProviderCredentialSource credential) const override
    {
        auto adapter = std::make_shared<XAIAdapter>(adapterWith(std::move(credential)));
        return {adapter, std::make_shared<XAIChatBackend>(*adapter)};
    }
};

} // namespace tessary::test
