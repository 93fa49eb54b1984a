#pragma once

#include "OpenAICompatibleAdapter.h"
#include "OpenAICompatibleChatBackend.h"
#include "ProviderHTTPTransport.h"
#include "ProviderStandIn.h"

#include <memory>

namespace tessary::test {

// The chat backend of the user's OpenAI-compatible server at `baseURL` (a stand-in on loopback
// in tests), without an API key, over the real HTTP transport.
inline std::shared_ptr<OpenAICompatibleChatBackend> compatibleBackend(const QString &baseURL)
{
    auto endpoint = [baseURL]() -> QCoro::Task<OpenAICompatibleEndpoint> {
        co_return OpenAICompatibleAdapter::endpointFromSavedBaseURL(QString(baseURL));
    };
    auto credential = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    auto configuration =
        OpenAICompatibleAdapter::engineConfiguration(std::make_shared<ProviderHTTPTransport>(), credential, endpoint);
    return std::make_shared<OpenAICompatibleChatBackend>(
        OpenAICompatibleAdapter(OpenAIStyleChatEngine(std::move(configuration)), endpoint));
}

// The user's OpenAI-compatible server as a plain http stand-in on loopback, without a key,
// with the chat-completions rules.
struct CompatibleStandIn : ChatCompletionsStandIn {
    CompatibleStandIn()
        : ChatCompletionsStandIn(QString(), QStringLiteral("/v1/chat/completions"), QStringLiteral("llama3"),
                                 LoopbackServer::Tls::none)
    {}

    Parts parts(ProviderCredentialSource) const override
    {
        return {nullptr, compatibleBackend(server.origin().toString())};
    }
};

} // namespace tessary::test
