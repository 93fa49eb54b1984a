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
struct OpenAIStandIn : ChatCompletionsStandIn {
    std::unique_ptr<OpenAIChatBackend> backend;

    OpenAIStandIn()
        : ChatCompletionsStandIn(openAIKey, QStringLiteral("/v1/chat/completions"), QStringLiteral("gpt-5.4"))
        , backend(std::make_unique<OpenAIChatBackend>(adapterWith(credential())))
    {}

    OpenAIAdapter adapterWith(ProviderCredentialSource credential) const
    {
        OpenAIAdapter::Configuration configuration;
        configuration.transport = transport();
        configuration.credential = std::move(credential);
        configuration.origin = server.origin();
        return OpenAIAdapter(std::move(configuration));
    }

    Parts parts(ProviderCredentialSource credential) const override
    {
        auto adapter = std::make_shared<OpenAIAdapter>(adapterWith(std::move(credential)));
        return {adapter, std::make_shared<OpenAIChatBackend>(*adapter)};
    }
};

} // namespace tessary::test
