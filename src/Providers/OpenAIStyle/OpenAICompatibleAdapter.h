#pragma once

#include "OpenAICompatibleEndpoint.h"
#include "OpenAIStyleChatEngine.h"
#include "ProviderAdapter.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tessary {

// The catalogue side of the user's own OpenAI-compatible server. Its origin and paths are
// not fixed: every request asks the endpoint provider for the saved, validated base URL, so a
// change in the settings takes effect at the next request.
class OpenAICompatibleAdapter : public ProviderAdapter {
public:
    // Yields the currently saved endpoint or throws (nothing saved, or no longer valid).
    using EndpointProvider = std::function<QCoro::Task<OpenAICompatibleEndpoint>()>;

    OpenAICompatibleAdapter(OpenAIStyleChatEngine engine, EndpointProvider endpoint);

    // The engine this provider needs: optional key, cleartext allowed to local hosts, targets
    // resolved through `endpoint` before every request.
    static OpenAIStyleChatEngine::Configuration engineConfiguration(std::shared_ptr<ProviderTransport> transport,
                                                                    ProviderCredentialSource credential,
                                                                    EndpointProvider endpoint);

    // What the endpoint provider makes of the saved base URL: nothing saved throws
    // ProviderError::invalidRequest ("Configure a base URL in Settings"); a saved text that no
    // longer validates throws its OpenAICompatibleEndpointError.
    static OpenAICompatibleEndpoint endpointFromSavedBaseURL(const std::optional<QString> &savedBaseURL);

    // The origin and the chat and model paths under the endpoint's API root.
    static QCoro::Task<OpenAIStyleTargets> resolveTargets(EndpointProvider endpoint);
    static OpenAIStyleTargets targets(const OpenAICompatibleEndpoint &endpoint);

    const OpenAIStyleChatEngine &engine() const { return m_engine; }
    const EndpointProvider &endpoint() const { return m_endpoint; }

    // The server's live model list. An endpoint failure is thrown as it is; the engine's
    // failures as it maps them.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

private:
    OpenAIStyleChatEngine m_engine;
    EndpointProvider m_endpoint;
};

} // namespace tessary
