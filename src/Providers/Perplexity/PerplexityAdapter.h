#pragma once

#include "ChatMessage.h"
#include "OpenAIStyleChatEngine.h"
#include "ProviderAdapter.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <memory>

namespace tessary {

// The Perplexity API origin, made once.
const QUrl &perplexityOrigin();

// The catalogue side of Perplexity: a fixed list of four Sonar models that every request is
// checked against, and the shared engine set up for Sonar (citations become grounding, and a
// reply may end without "[DONE]" once each of its choices has finished).
class PerplexityAdapter : public ProviderAdapter {
public:
    explicit PerplexityAdapter(OpenAIStyleChatEngine engine);

    // `origin` is Perplexity's outside tests.
    static OpenAIStyleChatEngine::Configuration engineConfiguration(std::shared_ptr<ProviderTransport> transport,
                                                                    ProviderCredentialSource credential,
                                                                    QUrl origin = perplexityOrigin());

    const OpenAIStyleChatEngine &engine() const { return m_engine; }

    // The four curated Sonar models once a key is stored; the server is asked nothing.
    // Throws ProviderError::authentication without a key.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

    // Whether `model` is one of the Sonar models' own identifiers, exactly.
    static bool isKnownSonarModel(const QString &model);

    // The request body for `model`. Throws ProviderError::invalidRequest ("Unknown Sonar
    // model", "Could not encode Sonar request").
    static QByteArray encodeRequest(const QList<ChatMessage> &messages, const QString &model);

    // Fails with the mapped error of the credential source, or authentication without a key.
    static QCoro::Task<> requireCredential(ProviderCredentialSource credential);

private:
    OpenAIStyleChatEngine m_engine;
};

} // namespace tessary
