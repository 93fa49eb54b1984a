#include "MistralAdapter.h"

#include "readMistralDeltaContent.h"

namespace tessary {

const QUrl &mistralOrigin()
{
    static const QUrl origin(QStringLiteral("https://api.mistral.ai"));
    return origin;
}

MistralAdapter::MistralAdapter(OpenAIStyleChatEngine engine)
    : ProviderAdapter(tessary::descriptor(ProviderID::mistral))
    , m_engine(std::move(engine))
{}

OpenAIStyleChatEngine::Configuration MistralAdapter::engineConfiguration(std::shared_ptr<ProviderTransport> transport,
                                                                         ProviderCredentialSource credential,
                                                                         QUrl origin)
{
    OpenAIStyleChatEngine::Configuration configuration;
    configuration.provider = ProviderID::mistral;
    configuration.origin = std::move(origin);
    configuration.chatPath = QStringLiteral("v1/chat/completions");
    configuration.transport = std::move(transport);
    configuration.maximumStreamBytes = 16'777'216;
    configuration.credential = std::move(credential);
    configuration.completesOnTerminalFinishReasonAtEOF = false;
    configuration.requiresCredential = true;
    configuration.allowCleartextLocalOrigin = false;
    // Reasoning models send the content as a list of thinking and text chunks.
    configuration.readDeltaContent = readMistralDeltaContent;
    return configuration;
}

QCoro::Task<QList<ModelDescriptor>> MistralAdapter::discoverModels(CancellationToken cancellation)
{
    return m_engine.discoverModels(QStringLiteral("v1/models"), std::move(cancellation));
}

} // namespace tessary
