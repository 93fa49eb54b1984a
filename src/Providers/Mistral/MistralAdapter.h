#pragma once

#include "OpenAIStyleChatEngine.h"
#include "ProviderAdapter.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <memory>

namespace tessary {

// The Mistral API origin, made once.
const QUrl &mistralOrigin();

// The catalogue side of Mistral: its descriptor, the live model list through the shared
// engine, and the curated fallback. Copies share the engine; the chat backend holds a copy.
class MistralAdapter : public ProviderAdapter {
public:
    explicit MistralAdapter(OpenAIStyleChatEngine engine);

    // The engine Mistral needs: a required key, "[DONE]" required at the end of every reply,
    // and delta contents read as Mistral's reasoning models send them. `origin` is Mistral's
    // outside tests.
    static OpenAIStyleChatEngine::Configuration engineConfiguration(std::shared_ptr<ProviderTransport> transport,
                                                                    ProviderCredentialSource credential,
                                                                    QUrl origin = mistralOrigin());

    const OpenAIStyleChatEngine &engine() const { return m_engine; }

    // The live models of "v1/models". Throws the engine's ProviderError.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

private:
    OpenAIStyleChatEngine m_engine;
};

} // namespace tessary
