#pragma once

#include "ProviderAdapter.h"
#include "ProviderTransport.h"
#include "resolveProviderCredential.h"

#include <QUrl>

#include <chrono>
#include <memory>

namespace tessary {

// The OpenAI API origin, made once.
const QUrl &openAIOrigin();

// The catalogue side of OpenAI: its descriptor, the live model list and the curated fallback.
// Copies share one configuration; the chat backend holds a copy.
class OpenAIAdapter : public ProviderAdapter {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        qint64 maximumStreamBytes = 16'777'216;
        // Where requests go; always the OpenAI origin outside tests.
        QUrl origin = openAIOrigin();
        // Idle time-out of every request, never a limit on its total time.
        std::chrono::milliseconds requestTimeout{60'000};
    };

    static constexpr qint64 maximumModelListBytes = 2'097'152;

    explicit OpenAIAdapter(Configuration configuration);

    const Configuration &configuration() const { return *m_configuration; }
    // For work that must keep the configuration alive on its own (a reply's task).
    std::shared_ptr<const Configuration> sharedConfiguration() const { return m_configuration; }

    // The chat models of the live list. Throws the mapped ProviderError.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
