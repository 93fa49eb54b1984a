#pragma once

#include "NativeProviderConnection.h"
#include "ProviderAdapter.h"

#include <QUrl>

#include <memory>

namespace tessary {

// Anthropic's API origin, made once.
const QUrl &anthropicOrigin();

// The catalogue side of Anthropic: its descriptor, the live model list and the curated
// fallback. Copies share one configuration; the chat backend holds a copy.
class AnthropicAdapter : public ProviderAdapter {
public:
    static constexpr qint64 maximumModelListBytes = 2'097'152;
    // Asked for in one request: the service's largest page, so no model is cut off the list.
    static constexpr int modelListLimit = 1000;

    // `connection.origin` defaults to the official origin when left empty.
    explicit AnthropicAdapter(NativeProviderConnection connection);

    const NativeProviderConnection &connection() const { return *m_connection; }
    // For work that must keep the configuration alive on its own (a reply's task).
    std::shared_ptr<const NativeProviderConnection> sharedConnection() const { return m_connection; }

    // The live list: GET v1/models. Throws the mapped ProviderError.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

private:
    std::shared_ptr<const NativeProviderConnection> m_connection;
};

} // namespace tessary
