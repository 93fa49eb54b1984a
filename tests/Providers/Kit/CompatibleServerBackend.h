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
struct CompatibleStandIn : ChatStandIn {
    CompatibleStandIn()
        : ChatStandIn(QString(), LoopbackServer::Tls::none)
    {
        enforceChatCompletions(QStringLiteral("/v1/chat/completions"));
    }

    std::shared_ptr<ToolSupportingInferenceBackend> chatBackend() const override
    {
        return compatibleBackend(server.origin().toString());
    }
    QString chatModel() const override { return QStringLiteral("llama3"); }
    void replyWithText(const QString &text) override
    {
        server.enqueue(LoopbackReply::eventStream(chatCompletionsText(text)));
    }
    QJsonObject lastChatBody() const override
    {
        return jsonBody(requestsTo(QStringLiteral("/v1/chat/completions")).last());
    }
};

} // namespace tessary::test
