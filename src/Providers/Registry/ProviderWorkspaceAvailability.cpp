/*
 * Takes each provider through a fixed sequence of tests (platform, enabled, credential, models)
 * and stops at the first that fails, so a row carries at most one reason. A provider that does not
 * offer the capability gets no row at all.
 */
#include "ProviderWorkspaceAvailability.h"

#include "ProviderDescriptor.h"

namespace tessary {

QList<ProviderWorkspaceAvailability>
ProviderWorkspaceAvailability::evaluate(ModelCapability capability, const ProviderSettingsSnapshot &settings,
                                        const std::optional<QList<ModelDescriptor>> &models,
                                        QList<ProviderID> providers)
{
    // The list is a by-value copy, so the caller's own list stays as it was. Even an empty list is
    // tested for the local bridge.
    if (!providers.contains(ProviderID::localKelvo))
        providers.prepend(ProviderID::localKelvo);

    auto unavailable = [](ProviderID provider, const char *why) {
        return ProviderWorkspaceAvailability{provider, false, QString::fromUtf8(why)};
    };

    QList<ProviderWorkspaceAvailability> rows;
    for (const ProviderID provider : std::as_const(providers)) {
        const ProviderDescriptor providerDescriptor = descriptor(provider);
        if (!providerDescriptor.capabilities.contains(capability))
            continue;
        // Nothing in Settings can make these work here, so they do not point there.
        if (!runsOnThisPlatform(provider)) {
            rows.append(unavailable(provider, "Not available on this platform"));
            continue;
        }
        // The local bridge counts as enabled whatever the settings say.
        if (provider != ProviderID::localKelvo && !settings.enabledProviders.contains(provider)) {
            rows.append(unavailable(provider, "Disabled in Settings"));
            continue;
        }
        if (providerDescriptor.requiresCredential && !settings.credentialProviders.contains(provider)) {
            rows.append(unavailable(provider, "API key required in Settings"));
            continue;
        }
        // A missing list means the models are not known, and the provider passes as available. An
        // empty list is an answer, and makes every provider that gets this far unavailable.
        if (!models) {
            rows.append({provider, true, std::nullopt});
            continue;
        }
        // Only the provider is compared, not the capability, so the list has to be limited to
        // suitable models beforehand.
        const bool hasModel = std::any_of(models->begin(), models->end(), [provider](const ModelDescriptor &model) {
            return model.id.providerID() == provider;
        });
        rows.append(hasModel ? ProviderWorkspaceAvailability{provider, true, std::nullopt}
                             : unavailable(provider, "No compatible models available"));
    }
    return rows;
}

} // namespace tessary
