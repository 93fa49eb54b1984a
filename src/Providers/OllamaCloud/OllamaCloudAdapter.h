#pragma once

#include "AsyncStream.h"
#include "ChatMessage.h"
#include "GenerationContext.h"
#include "InferenceEvent.h"
#include "ProviderAdapter.h"
#include "ProviderTransport.h"
#include "ToolChoice.h"
#include "ToolDefinition.h"
#include "resolveProviderCredential.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

// The Ollama Cloud API origin, made once.
const QUrl &ollamaCloudBaseURL();

// Ollama Cloud: its descriptor, discovery from the model list and each model's capabilities,
// and the chat stream in Ollama's own newline-delimited JSON dialect. Copies share one
// configuration.
class OllamaCloudAdapter : public ProviderAdapter {
public:
    struct Configuration {
        // One transport for the model list, the capability requests and the chat.
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        // Where requests go; always the Ollama Cloud origin outside tests.
        QUrl origin = ollamaCloudBaseURL();
        // The byte cap of one streamed chat reply.
        qint64 maximumStreamBytes = 16'777'216;
        // Idle time-out of every request, never a limit on its total time.
        std::chrono::milliseconds requestTimeout{60'000};
    };

    static constexpr qint64 maximumModelListBytes = 2'097'152;
    static constexpr qint64 maximumCapabilityBytes = 1'048'576;

    explicit OllamaCloudAdapter(Configuration configuration);

    const Configuration &configuration() const { return *m_configuration; }

    // The listed models whose capabilities include "completion", asked for one after the
    // other. Any failure, one capability request included, fails the whole discovery with
    // the mapped ProviderError; nothing is retried and no partial list is returned.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

    // The live descriptor of a listed model, or nothing when its capabilities lack
    // "completion".
    static std::optional<ModelDescriptor> modelDescriptor(const QString &name, const QStringList &capabilities);

    // Returns at once. The stream ends after `completed`; quietly when the consumer stops
    // listening or the context is cancelled; otherwise with the mapped ProviderError.
    AsyncStream<InferenceEvent> makeChatStream(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                               std::optional<ToolChoice> toolChoice, GenerationContext context) const;

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
