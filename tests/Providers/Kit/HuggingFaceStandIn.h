#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "CuratedModelCatalog.h"
#include "HuggingFaceChatBackend.h"
#include "ProviderStandIn.h"

#include <memory>

namespace tessary::test {

// Never printed: compared only through QVERIFY.
inline const QString huggingFaceKey = QStringLiteral("hf_0123456789abcdefghijklmnopqrstuvwx");

// A curated chat model: the router's catalogue need not name it.
inline QString curatedHuggingFaceChatModel()
{
    for (const ModelDescriptor &model : curatedModels(ProviderID::huggingFace)) {
        if (model.capabilities.contains(ModelCapability::chat))
            return model.id.modelIdentifier();
    }
    return {};
}

// The Hugging Face router as served by a TLS stand-in on 127.0.0.1, with the
// chat-completions rules.
struct HuggingFaceStandIn : ChatCompletionsStandIn {
    std::shared_ptr<HuggingFaceChatCatalog> chatCatalog = std::make_shared<HuggingFaceChatCatalog>();
    std::shared_ptr<QList<ModelDescriptor>> adopted = std::make_shared<QList<ModelDescriptor>>();
    std::unique_ptr<HuggingFaceChatBackend> backend;

    HuggingFaceStandIn()
        : ChatCompletionsStandIn(huggingFaceKey, QStringLiteral("/v1/chat/completions"), curatedHuggingFaceChatModel())
        , backend(std::make_unique<HuggingFaceChatBackend>(adapterWith(credential())))
    {}

    HuggingFaceAdapter adapterWith(ProviderCredentialSource credential) const
    {
        HuggingFaceAdapter::Configuration configuration;
        configuration.transport = transport();
        configuration.credential = std::move(credential);
        configuration.chatCatalog = chatCatalog;
        configuration.adoptedImageModels = [adopted = adopted] { return *adopted; };
        configuration.origin = server.origin();
        return HuggingFaceAdapter(std::move(configuration));
    }

    const HuggingFaceAdapter &adapter() const { return backend->adapter(); }

    Parts parts(ProviderCredentialSource credential) const override
    {
        auto adapter = std::make_shared<HuggingFaceAdapter>(adapterWith(std::move(credential)));
        return {adapter, std::make_shared<HuggingFaceChatBackend>(*adapter)};
    }
};

} // namespace tessary::test
