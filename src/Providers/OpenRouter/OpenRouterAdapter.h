#pragma once

#include "OpenAIStyleChatEngine.h"
#include "OpenRouterCatalogClient.h"
#include "ProviderAdapter.h"

#include <QCoro/QCoroTask>

namespace tessary {

// The catalogue side of OpenRouter: its descriptor, discovery from the live text and image
// catalogues (which also refreshes the shared image catalogue cache), the curated fallback,
// and the engine its chat backend streams through. Copies share the transport, the
// credential source and the cache.
class OpenRouterAdapter : public ProviderAdapter {
public:
    // One transport and one credential source serve the catalogues and the chat.
    explicit OpenRouterAdapter(OpenRouterCatalogClient::Configuration configuration);

    const OpenRouterCatalogClient &catalog() const { return m_catalog; }
    const OpenAIStyleChatEngine &engine() const { return m_engine; }

    // The engine OpenRouter needs: a required key, "[DONE]" required at the end of every
    // reply, and both attribution headers on every request.
    static OpenAIStyleChatEngine::Configuration
    engineConfiguration(const OpenRouterCatalogClient::Configuration &catalog);

    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

private:
    OpenRouterCatalogClient m_catalog;
    OpenAIStyleChatEngine m_engine;
};

} // namespace tessary
