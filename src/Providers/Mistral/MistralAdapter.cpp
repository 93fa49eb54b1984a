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
    OpenAIStyleChatEngine::Configuration configuration = OpenAIStyleChatEngine::cloudConfiguration(
        ProviderID::mistral, std::move(origin), QStringLiteral("v1/chat/completions"), std::move(transport),
        std::move(credential));
    // Reasoning models send the content as a list of thinking and text chunks.
    configuration.readDeltaContent = readMistralDeltaContent;
    // Its request type forbids "stream_options"; the last chunk carries the usage anyway.
    configuration.asksForStreamUsage = false;
    return configuration;
}

QCoro::Task<QList<ModelDescriptor>> MistralAdapter::discoverModels(CancellationToken cancellation)
{
    return m_engine.discoverModels(QStringLiteral("v1/models"), std::move(cancellation));
}

} // namespace tessary
