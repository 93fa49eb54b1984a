#pragma once

#include "PinnedGatewayTransporting.h"
#include "RemoteToolConfiguration.h"
#include "RemoteToolExecuting.h"
#include "SafeURLSession.h"
#include "URLSafetyValidator.h"

#include <memory>

namespace tessary {

// The research tools that reach the network: "weather", "wikipedia_search", "arxiv_search"
// and "web_search". A call's output is a compact JSON payload. Every request goes to an
// endpoint host the configuration names, over a connection pinned to an address that was
// checked to be public just before; redirects stay on the endpoint's origin and are checked
// the same way; the answer is bounded and its final URL checked again. A web search that
// carries the gateway credential follows no redirect at all: the credential reaches only the
// vetted address of the configured gateway. Holds no mutable state: calls may run at the
// same time.
class RemoteResearchTools final : public RemoteToolExecuting {
public:
    RemoteResearchTools(RemoteToolConfiguration configuration, URLSafetyValidator validator, SafeURLSession session,
                        std::shared_ptr<PinnedGatewayTransporting> pinnedGateway);

    // As a chat turn builds them: exactly the configuration's hosts trusted, names resolved
    // by `resolver`, every connection made by `transport`.
    static std::shared_ptr<RemoteResearchTools> make(RemoteToolConfiguration configuration,
                                                     std::shared_ptr<const HostResolving> resolver,
                                                     std::shared_ptr<PinnedGatewayTransporting> transport);
    // On the system's resolver and TLS trust.
    static std::shared_ptr<RemoteResearchTools> system(RemoteToolConfiguration configuration = {});

    // The most body bytes a tool reads; the head of the answer may add this much more.
    static constexpr qint64 maximumResponseBytes = 524288;
    static constexpr qint64 maximumHeadBytes = 65536;

    static QByteArray acceptHeader();
    // Names the app and its version, as the public services ask of their clients.
    static QByteArray userAgent();

    const RemoteToolConfiguration &configuration() const { return m_configuration; }
    const URLSafetyValidator &validator() const { return m_validator; }
    const SafeURLSession &session() const { return m_session; }
    const std::shared_ptr<PinnedGatewayTransporting> &pinnedGateway() const { return m_pinnedGateway; }

    // The call's payload text, or a thrown ToolExecutionError: invalidArguments for
    // arguments that are not a JSON object or lack the tool's argument; unknown for any other
    // tool; insecureEndpoint when an endpoint or the final URL fails the safety checks;
    // authenticationFailed for 401 and 403; invalidResponse for any other status outside
    // 2xx, an empty or oversized body, or one the tool cannot read. Network failures
    // (NetworkConnectionError) and CancelledError pass through.
    QCoro::Task<QString> execute(ToolCall call, CancellationToken cancellation) override;

    // The request of each tool for the model's argument, exactly as the model wrote it. The
    // weather's place goes in the path, escaped ("<endpoint>/<place>?format=j1").
    PinnedGatewayRequest weatherRequest(const QString &location) const;
    PinnedGatewayRequest wikipediaRequest(const QString &query) const;
    PinnedGatewayRequest arxivRequest(const QString &query) const;
    // A POST of {"q": query} to the gateway exactly as configured, with the credential as a
    // Bearer token when there is one. invalidArguments without a gateway; insecureEndpoint
    // when its URL fails the checks that need no lookup.
    PinnedGatewayRequest webSearchRequest(const QString &query) const;
    // Whether a web search goes straight to the gateway with its credential.
    bool sendsWebSearchCredential() const;

    // Each tool's payload text from an answer's body; invalidResponse when unreadable.
    static QString weatherPayload(const QByteArray &body);
    static QString wikipediaPayload(const QByteArray &body);
    static QString arxivPayload(const QByteArray &body);
    static QString webSearchPayload(const QByteArray &body);

private:
    RemoteToolConfiguration m_configuration;
    URLSafetyValidator m_validator;
    SafeURLSession m_session;
    // Sends a request to one fixed address outside the session, as a credentialed gateway
    // request needs.
    std::shared_ptr<PinnedGatewayTransporting> m_pinnedGateway;
};

} // namespace tessary
