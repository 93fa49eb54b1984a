#pragma once

#include "ModelCapability.h"
#include "ModelDescriptor.h"
#include "ProviderID.h"
#include "ProviderSettingsSnapshot.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessary {

// Whether one provider can serve a workspace right now and, when it cannot, why. Its
// identity is the provider.
struct ProviderWorkspaceAvailability {
    ProviderID providerID = ProviderID::localKelvo;
    bool isAvailable = false;
    // Absent whenever the provider is available.
    std::optional<QString> explanation;

    const ProviderID &id() const { return providerID; }

    // One row per provider whose built-in descriptor offers `capability`, in the order
    // given, the local bridge first unless the caller placed it. The first reason that
    // applies is given: switched off, no API key, then (with a model list) no models.
    // Pure; reads only the snapshot's enabled and credential sets.
    static QList<ProviderWorkspaceAvailability> evaluate(ModelCapability capability,
                                                         const ProviderSettingsSnapshot &settings,
                                                         const std::optional<QList<ModelDescriptor>> &models,
                                                         QList<ProviderID> providers);

    friend bool operator==(const ProviderWorkspaceAvailability &, const ProviderWorkspaceAvailability &) = default;
};

} // namespace tessary
