#pragma once

#include "OpenAICompatibleAdapter.h"
#include "OpenAICompatibleChatBackend.h"
#include "ProviderHTTPTransport.h"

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

} // namespace tessary::test
