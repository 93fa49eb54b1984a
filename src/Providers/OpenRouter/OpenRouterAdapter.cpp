#include "OpenRouterAdapter.h"

namespace tessary {

OpenAIStyleChatEngine::Configuration
OpenRouterAdapter::engineConfiguration(const OpenRouterCatalogClient::Configuration &catalog)
{
    OpenAIStyleChatEngine::Configuration engine;
    engine.provider = ProviderID::openRouter;
    engine.origin = catalog.origin;
    engine.chatPath = QStringLiteral("api/v1/chat/completions");
    engine.transport = catalog.transport;
    engine.maximumStreamBytes = 16'777'216;
    engine.credential = catalog.credential;
    engine.completesOnTerminalFinishReasonAtEOF = false;
    engine.requiresCredential = true;
    engine.allowCleartextLocalOrigin = false;
    engine.requestHeaders = openRouterAttributionHeaders();
    engine.requestTimeout = catalog.requestTimeout;
    return engine;
}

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
