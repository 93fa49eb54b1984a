#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "CuratedModelCatalog.h"
#include "HuggingFaceChatBackend.h"
#include "ProviderStandIn.h"

#include <memory>
#include <optional>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString huggingFaceKey = QStringLiteral("hf_0123456789abcdefghijklmnopqrstuvwx");

// The Hugging Face router as served by a TLS stand-in on 127.0.0.1, with the chat-completions
// rules.
struct HuggingFaceStandIn : ChatStandIn {
    std::shared_ptr<HuggingFaceChatCatalog> chatCatalog = std::make_shared<HuggingFaceChatCatalog>();
    std::shared_ptr<QList<ModelDescriptor>> adopted = std::make_shared<QList<ModelDescriptor>>();
    std::unique_ptr<HuggingFaceChatBackend> backend;

    HuggingFaceStandIn()
        : ChatStandIn(huggingFaceKey)
    {
        HuggingFaceAdapter::Configuration configuration;
        configuration.transport = transport();
        configuration.credential = credential();
        configuration.chatCatalog = chatCatalog;
        configuration.adoptedImageModels = [adopted = adopted] { return *adopted; };
        configuration.origin = server.origin();
        backend = std::make_unique<HuggingFaceChatBackend>(HuggingFaceAdapter(std::move(configuration)));
        enforceChatCompletions(QStringLiteral("/v1/chat/completions"));
    }

    const HuggingFaceAdapter &adapter() const { return backend->adapter(); }

    std::shared_ptr<ToolSupportingInferenceBackend> chatBackend() const override
    {
        return std::make_shared<HuggingFaceChatBackend>(adapter());
    }
    // A curated chat model: the router's catalogue need not name it.
    QString chatModel() const override
    {
        for (const ModelDescriptor &model : curatedModels(ProviderID::huggingFace)) {
            if (model.capabilities.contains(ModelCapability::chat))
                return model.id.modelIdentifier();
        }
        return {};
    }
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
