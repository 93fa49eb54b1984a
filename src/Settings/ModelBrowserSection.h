#pragma once

#include "ModelBrowserRoute.h"
#include "ModelCapability.h"
#include "ModelDescriptor.h"
#include "ProviderID.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tessary {

// One provider's part of the model browser's list, in the caller's model order.
struct ModelBrowserSection {
    ProviderID providerID = ProviderID::localKelvo;
    QList<ModelDescriptor> models;

    // The models matching the query (trimmed; matched case-insensitively against the
    // display name, the identifier's model part and the provider's name), the route and
    // every required capability (supported by the model's recorded status), in given order.
    static QList<ModelDescriptor> filteredModels(const QList<ModelDescriptor> &models, const QString &query,
                                                 ModelBrowserRoute route,
                                                 const QSet<ModelCapability> &requiredCapabilities);

    // The filtered models grouped by provider in `providerOrder`; providers without a
    // matching model get no section.
    static QList<ModelBrowserSection> build(const QList<ModelDescriptor> &models, const QString &query,
                                            ModelBrowserRoute route, const QSet<ModelCapability> &requiredCapabilities,
                                            const QList<ProviderID> &providerOrder);

    // The note under a list that has sections but no model in them; none otherwise.
    static std::optional<QString> emptyListMessage(const QList<ModelBrowserSection> &sections);

    friend bool operator==(const ModelBrowserSection &, const ModelBrowserSection &) = default;
};

} // namespace tessary
