/*
 * Connects the OpenRouter catalogue and chat engine to one configuration, so both use the same
 * origin, transport, credential and timeout. Model discovery is passed on to the catalogue client.
 */
#include "OpenRouterAdapter.h"

namespace tessary {

OpenAIStyleChatEngine::Configuration
OpenRouterAdapter::engineConfiguration(const OpenRouterCatalogClient::Configuration &catalog)
{
    OpenAIStyleChatEngine::Configuration engine = OpenAIStyleChatEngine::cloudConfiguration(
        ProviderID::openRouter, catalog.origin, QStringLiteral("api/v1/chat/completions"), catalog.transport,
        catalog.credential);
    engine.requestHeaders = openRouterAttributionHeaders();
    engine.requestTimeout = catalog.requestTimeout;
    return engine;
}

// The configuration is copied into the catalogue rather than moved, because the engine's
// configuration is derived from it afterwards.
OpenRouterAdapter::OpenRouterAdapter(OpenRouterCatalogClient::Configuration configuration)
    : ProviderAdapter(tessary::descriptor(ProviderID::openRouter))
    , m_catalog(configuration)
    , m_engine(engineConfiguration(configuration))
{}

QCoro::Task<QList<ModelDescriptor>> OpenRouterAdapter::discoverModels(CancellationToken cancellation)
{
    return m_catalog.models(std::move(cancellation));
}

} // namespace tessary
