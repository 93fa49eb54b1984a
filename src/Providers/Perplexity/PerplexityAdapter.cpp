/*
 * Sets up the shared chat engine for Perplexity and answers model questions from the curated list.
 * The credential source goes into the engine's configuration, and discoverModels takes it from
 * there to check for a key before it returns the list. Request bodies are built by static methods
 * that need no adapter, and failures caught here leave as ProviderError.
 */
#include "PerplexityAdapter.h"

#include "CuratedModelCatalog.h"
#include "JsonCodingError.h"
#include "PerplexitySonarRequest.h"
#include "ProviderError.h"
#include "mapProviderError.h"

#include <algorithm>

namespace tessary {

const QUrl &perplexityOrigin()
{
    // A function's static is made on first call, so other static initialisers can use it as a
    // default origin whatever their order.
    static const QUrl origin(QStringLiteral("https://api.perplexity.ai"));
    return origin;
}

PerplexityAdapter::PerplexityAdapter(OpenAIStyleChatEngine engine)
    : ProviderAdapter(tessary::descriptor(ProviderID::perplexity))
    , m_engine(std::move(engine))
{}

OpenAIStyleChatEngine::Configuration
PerplexityAdapter::engineConfiguration(std::shared_ptr<ProviderTransport> transport,
                                       ProviderCredentialSource credential, QUrl origin)
{
    OpenAIStyleChatEngine::Configuration configuration;
    configuration.provider = ProviderID::perplexity;
    configuration.origin = std::move(origin);
    configuration.chatPath = QStringLiteral("v1/sonar");
    configuration.transport = std::move(transport);
    // 16 x 1024 x 1024 bytes.
    configuration.maximumStreamBytes = 16'777'216;
    configuration.credential = std::move(credential);
    configuration.completesOnTerminalFinishReasonAtEOF = true;
    configuration.requiresCredential = true;
    configuration.allowCleartextLocalOrigin = false;
    return configuration;
}

QCoro::Task<> PerplexityAdapter::requireCredential(ProviderCredentialSource credential)
{
    std::optional<QString> key;
    try {
        // Two failures are kept apart: a source that throws gives its mapped error, while one that
        // answers with no key gives authentication below.
        key = co_await resolveProviderCredential(credential);
    } catch (...) {
        throw mapProviderError(std::current_exception(), ProviderID::perplexity);
    }
    if (!key)
        throw ProviderError::authentication(ProviderID::perplexity);
}

QCoro::Task<QList<ModelDescriptor>> PerplexityAdapter::discoverModels(CancellationToken)
{
    // A copy: the work below must not depend on this adapter staying alive.
    const ProviderCredentialSource credential = m_engine.configuration().credential;
    co_await requireCredential(credential);
    co_return curatedModels(ProviderID::perplexity);
}

bool PerplexityAdapter::isKnownSonarModel(const QString &model)
{
    // Read on each call, so the check follows the same list that discoverModels returns. The
    // comparison is case-sensitive.
    const QList<ModelDescriptor> known = curatedModels(ProviderID::perplexity);
    return std::any_of(known.cbegin(), known.cend(),
                       [&](const ModelDescriptor &entry) { return entry.id.modelIdentifier() == model; });
}

QByteArray PerplexityAdapter::encodeRequest(const QList<ChatMessage> &messages, const QString &model)
{
    // Checked before encoding, so an unknown model is reported as such whatever the messages hold.
    if (!isKnownSonarModel(model))
        throw ProviderError::invalidRequest(ProviderID::perplexity,
                                            RedactedProviderMessage(QStringLiteral("Unknown Sonar model")));
    try {
        // Only coding errors are translated; any other exception passes through unchanged.
        return json::encode(PerplexitySonarRequest::make(model, messages));
    } catch (const json::JsonCodingError &) {
        throw ProviderError::invalidRequest(ProviderID::perplexity,
                                            RedactedProviderMessage(QStringLiteral("Could not encode Sonar request")));
    }
}

} // namespace tessary
