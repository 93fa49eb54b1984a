#pragma once

#include "HuggingFaceChatCatalog.h"
#include "InferenceBackend.h"
#include "OpenAIStyleChatEngine.h"
#include "ProviderAdapter.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace tessary {

// The Hugging Face router origin, made once.
const QUrl &huggingFaceRouterOrigin();

// The catalogue side of Hugging Face and the sender of its chat turns. Discovery reads the
// router's chat list and keeps the accepted models in the shared chat catalogue; a chat turn
// goes to the router only for a curated chat model or one that catalogue holds, and with
// tools only when the model has them. The model list also carries the image models: the
// curated ones and those the user adopted from the Hugging Face Inference search. Copies
// share the transport, the credential source and the chat catalogue.
class HuggingFaceAdapter : public ProviderAdapter {
public:
    // The descriptors of the adopted image models, in stored order.
    using AdoptedImageModels = std::function<QList<ModelDescriptor>()>;

    struct Configuration {
        // One transport for the catalogue and the chat.
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        std::shared_ptr<HuggingFaceChatCatalog> chatCatalog;
        // None until image models can be adopted.
        AdoptedImageModels adoptedImageModels;
        // Always the router origin outside tests.
        QUrl origin = huggingFaceRouterOrigin();
        // Idle time-outs, never limits on the total time.
        std::chrono::milliseconds catalogTimeout{20'000};
        std::chrono::milliseconds requestTimeout{60'000};
    };

    static constexpr qint64 maximumCatalogBytes = 4'194'304;

    explicit HuggingFaceAdapter(Configuration configuration);

    const Configuration &configuration() const { return *m_configuration; }
    const OpenAIStyleChatEngine &engine() const { return m_engine; }

    // The router's chat models (the curated chat models when it lists none usable), then the
    // image models; the chat catalogue is replaced with the chat part. A failure leaves the
    // catalogue as it was.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;
    // Every curated model marked as fallback, then the adopted image models; no network.
    QList<ModelDescriptor> fallbackModels() const override;
    // The curated image models, then the adopted ones that are not among them.
    static QList<ModelDescriptor> imageModelDescriptors(const QList<ModelDescriptor> &adopted);

    // The descriptor a chat request for the bare identifier may use: a curated chat model,
    // else a chat model of the catalogue; none otherwise.
    std::optional<ModelDescriptor> chatDescriptor(const QString &model) const;

    // One chat turn. Returns at once; a model the router catalogue does not know, or tools
    // asked of a model without them, end the stream with invalidRequest before anything is
    // sent.
    AsyncStream<InferenceEvent> stream(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                       std::optional<ToolChoice> toolChoice, GenerationContext context) const;

private:
    std::shared_ptr<const Configuration> m_configuration;
    OpenAIStyleChatEngine m_engine;
};

} // namespace tessary
