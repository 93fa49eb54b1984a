#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "PerplexityChatBackend.h"
#include "ProviderStandIn.h"

#include <memory>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString perplexityKey = QStringLiteral("pplx-test-key-0123456789abcdef");

// Perplexity's Sonar as served by a TLS stand-in on 127.0.0.1: it takes no tool messages,
// and a reply ends with its last chunk, without "[DONE]".
struct PerplexityStandIn : ChatCompletionsStandIn {
    std::unique_ptr<PerplexityChatBackend> backend;

    PerplexityStandIn()
        : ChatCompletionsStandIn(perplexityKey, QStringLiteral("/v1/sonar"), QStringLiteral("sonar"))
        , backend(std::make_unique<PerplexityChatBackend>(adapterWith(credential())))
    {
        m_endsWithDone = false;
    }

    PerplexityAdapter adapterWith(ProviderCredentialSource credential) const
    {
        return PerplexityAdapter(OpenAIStyleChatEngine(
            PerplexityAdapter::engineConfiguration(transport(), std::move(credential), server.origin())));
    }

    Parts parts(ProviderCredentialSource credential) const override
    {
        auto adapter = std::make_shared<PerplexityAdapter>(adapterWith(std::move(credential)));
        return {adapter, std::make_shared<PerplexityChatBackend>(*adapter)};
    }
};

} // namespace tessary::test
