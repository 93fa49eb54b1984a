/*
 * Connects a server chosen by the user to the shared chat engine. engineConfiguration gives the
 * engine a resolver that awaits the endpoint provider and lets targets turn the endpoint into an
 * origin and two paths. discoverModels awaits the provider once itself, so that an endpoint
 * failure surfaces unchanged, and then leaves the request to the engine.
 */
#include "OpenAICompatibleAdapter.h"

#include "ProviderError.h"

namespace tessary {

OpenAICompatibleAdapter::OpenAICompatibleAdapter(OpenAIStyleChatEngine engine, EndpointProvider endpoint)
    : ProviderAdapter(tessary::descriptor(ProviderID::openAICompatible))
    , m_engine(std::move(engine))
    , m_endpoint(std::move(endpoint))
{}

OpenAIStyleChatEngine::Configuration
OpenAICompatibleAdapter::engineConfiguration(std::shared_ptr<ProviderTransport> transport,
                                             ProviderCredentialSource credential, EndpointProvider endpoint)
{
    OpenAIStyleChatEngine::Configuration configuration;
    configuration.provider = ProviderID::openAICompatible;
    // Placeholders: every request uses the resolved targets.
    configuration.origin = QUrl(QStringLiteral("http://127.0.0.1"));
    configuration.chatPath = QStringLiteral("v1/chat/completions");
    configuration.transport = std::move(transport);
    configuration.maximumStreamBytes = 16'777'216;
    configuration.credential = std::move(credential);
    configuration.completesOnTerminalFinishReasonAtEOF = false;
    configuration.requiresCredential = false;
    configuration.allowCleartextLocalOrigin = true;
    // resolveTargets takes the provider by value, so its coroutine holds its own copy and does not
    // depend on this lambda while suspended.
    configuration.resolveTargets = [endpoint = std::move(endpoint)] { return resolveTargets(endpoint); };
    return configuration;
}

OpenAICompatibleEndpoint OpenAICompatibleAdapter::endpointFromSavedBaseURL(const std::optional<QString> &savedBaseURL)
{
    // Only an absent value counts as nothing saved; an empty string goes on to
    // OpenAICompatibleEndpoint like other text.
    if (!savedBaseURL)
        throw ProviderError::invalidRequest(
            ProviderID::openAICompatible, RedactedProviderMessage(QStringLiteral("Configure a base URL in Settings")));
    return OpenAICompatibleEndpoint(*savedBaseURL);
}

OpenAIStyleTargets OpenAICompatibleAdapter::targets(const OpenAICompatibleEndpoint &endpoint)
{
    // Slashes are stripped at both ends so that joining adds exactly one: "/v1/" becomes "v1" and
    // gives "v1/chat/completions". A root of "/" becomes empty and gives "chat/completions"; no
    // version part is added.
    QString root = endpoint.apiRootPath();
    while (root.startsWith(u'/'))
        root.remove(0, 1);
    while (root.endsWith(u'/'))
        root.chop(1);
    if (root.isEmpty())
        return {endpoint.origin(), QStringLiteral("chat/completions"), QStringLiteral("models")};
    return {endpoint.origin(), root + QStringLiteral("/chat/completions"), root + QStringLiteral("/models")};
}

QCoro::Task<OpenAIStyleTargets> OpenAICompatibleAdapter::resolveTargets(EndpointProvider endpoint)
{
    const OpenAICompatibleEndpoint resolved = co_await endpoint();
    co_return targets(resolved);
}

QCoro::Task<QList<ModelDescriptor>> OpenAICompatibleAdapter::discoverModels(CancellationToken cancellation)
{
    // Copies: the work below must not depend on this adapter staying alive.
    const EndpointProvider endpoint = m_endpoint;
    const OpenAIStyleChatEngine engine = m_engine;
    // Only proves that a valid base URL is saved; the engine resolves it again.
    co_await endpoint();
    co_return co_await engine.discoverModels(std::nullopt, std::move(cancellation));
}

} // namespace tessary
