#pragma once

#include "Cancellation.h"
#include "ModelCapability.h"
#include "ModelDescriptor.h"
#include "ModelID.h"
#include "ProviderAdapter.h"
#include "ProviderSettingsSnapshot.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// Knows which providers can be used right now and which models each offers. Holds one
// adapter per provider, reads the settings only through snapshots, and keeps a catalogue per
// provider. Live discovery is costly, so callers asking for the same provider at the same
// time share one discovery, and a discovery nobody waits for any more is abandoned.
//
// Lives on the main thread; calls interleave only at their awaits, after which they look at
// the state afresh. A caller that stops waiting (its token is cancelled) gets CancelledError
// from refreshModels, and the cached or empty answer from the calls that never fail.
class ProviderRegistry {
public:
    using SettingsProvider = std::function<QCoro::Task<ProviderSettingsSnapshot>()>;

    // Adapters are keyed by their descriptor's id; a later one replaces an earlier one.
    ProviderRegistry(const QList<std::shared_ptr<ProviderAdapter>> &adapters, SettingsProvider settingsProvider);
    ~ProviderRegistry();
    ProviderRegistry(const ProviderRegistry &) = delete;
    ProviderRegistry &operator=(const ProviderRegistry &) = delete;

    // The models usable providers offer for `capability`, by provider then name. Only the
    // local bridge and the user's own OpenAI-compatible server are discovered here; cloud
    // providers are listed from their cached or built-in catalogue. Never fails.
    QCoro::Task<QList<ModelDescriptor>> availableModels(ModelCapability capability,
                                                        CancellationToken cancellation = {});

    // Runs (or joins) a live discovery of the provider and returns its catalogue. Fails with
    // the discovery's own error, CancelledError, or ProviderError::invalidRequest when the
    // provider is not usable.
    QCoro::Task<QList<ModelDescriptor>> refreshModels(ProviderID provider, CancellationToken cancellation = {});

    // Forgets the provider's catalogue; a running discovery is abandoned and its result dropped.
    void invalidate(ProviderID provider);

    // Swaps the image models of the provider's cached catalogue for `models` (only those of
    // that provider that make images); nothing happens without a cached catalogue.
    void replaceImageModels(const QList<ModelDescriptor> &models, ProviderID provider);

    // The model's descriptor when its provider is usable and it supports `capability`;
    // discovers the provider's models when the model is not known yet. Never fails.
    QCoro::Task<std::optional<ModelDescriptor>> resolve(ModelID modelID, ModelCapability capability,
                                                        CancellationToken cancellation = {});

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tessary
