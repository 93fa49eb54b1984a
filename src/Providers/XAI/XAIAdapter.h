#pragma once

#include "OpenAIStyleChatEngine.h"
#include "ProviderAdapter.h"
#include "XAIModelsResponse.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <memory>

namespace tessary {

// The xAI API origin, made once.
const QUrl &xAIOrigin();

// The catalogue side of xAI: its descriptor, discovery from the two live lists (language
// models, then image-generation models) with the curated names and limits, and the shared
// engine its chat backend streams through. Copies share one configuration.
class XAIAdapter : public ProviderAdapter {
public:
    struct Configuration {
        // One transport for the model lists and the chat.
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        // Where requests go; always the xAI origin outside tests.
        QUrl origin = xAIOrigin();
        // Idle time-out of a model list, never a limit on its total time.
        std::chrono::milliseconds requestTimeout{60'000};
    };

    static constexpr qint64 maximumModelListBytes = 8'388'608;

    explicit XAIAdapter(Configuration configuration);

    const Configuration &configuration() const { return *m_configuration; }
    const OpenAIStyleChatEngine &engine() const { return m_engine; }

    // The language models followed by the image models. A list that fails is remembered and
    // its failure thrown only when no model was found at all (the language list's failure
    // first); two readable lists without a usable model throw malformedResponse.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

    // The descriptors one list gives.
    static QList<ModelDescriptor> languageModelDescriptors(const XAIModelsResponse &response);
    static QList<ModelDescriptor> imageModelDescriptors(const XAIModelsResponse &response);

private:
    std::shared_ptr<const Configuration> m_configuration;
    OpenAIStyleChatEngine m_engine;
};

} // namespace tessary
