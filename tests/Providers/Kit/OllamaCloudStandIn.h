#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "ChatRequestRules.h"
#include "OllamaCloudChatBackend.h"
#include "ProviderStandIn.h"
#include "StreamFraming.h"

#include <QJsonDocument>
#include <QList>

#include <memory>
#include <optional>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString ollamaKey = QStringLiteral("ollama-test-key-0123456789abcdef");

// Ollama Cloud as served by a TLS stand-in on 127.0.0.1. A chat request whose tool calls are
// not answered gets the service's 400.
struct OllamaCloudStandIn : ChatStandIn {
    std::unique_ptr<OllamaCloudChatBackend> backend;

    OllamaCloudStandIn()
        : ChatStandIn(ollamaKey)
        , backend(std::make_unique<OllamaCloudChatBackend>(adapterWith(credential())))
    {
        enforce(
            [](const ReceivedRequest &request) {
                if (request.method != "POST" || request.path() != u"/api/chat")
                    return QString();
                return unpairedOllamaToolCallViolation(jsonBody(request));
            },
            [](const QString &violation) {
                return jsonRefusal(400, {{"error", violation}});
            });
    }

    OllamaCloudAdapter adapterWith(ProviderCredentialSource credential) const
    {
        OllamaCloudAdapter::Configuration configuration;
        configuration.transport = transport();
        configuration.credential = std::move(credential);
        configuration.origin = server.origin();
        return OllamaCloudAdapter(std::move(configuration));
    }

    const OllamaCloudAdapter &adapter() const { return backend->adapter(); }

    Parts parts(ProviderCredentialSource credential) const override
    {
        auto adapter = std::make_shared<OllamaCloudAdapter>(adapterWith(std::move(credential)));
        return {adapter, std::make_shared<OllamaCloudChatBackend>(*adapter)};
    }
    QString chatModel() const override { return QStringLiteral("gpt-oss:120b"); }
    void replyWithText(const QString &text) override
    {
        const QByteArray content =
            QJsonDocument(QJsonObject{{"role", "assistant"}, {"content", text}}).toJson(QJsonDocument::Compact);
        server.enqueue(ndjsonReply({"{\"message\":" + content + ",\"done\":false}",
                                    j("{'message':{'role':'assistant','content':''},'done':true}")}));
    }
    QJsonObject lastChatBody() const override { return jsonBody(requestsTo(QStringLiteral("/api/chat")).last()); }
};

} // namespace tessary::test
