#pragma once

#include "ModelBrowserRoute.h"
#include "ModelCapability.h"
#include "ModelDescriptor.h"
#include "ModelSearch.h"
#include "ProviderID.h"

#include <QList>
#include <QSet>
#include <QString>

#include <map>
#include <optional>

namespace tessary {

// What a found model's row shows besides the model's own names.
struct ModelSearchResultPresentation {
    QString badge;
    std::optional<QString> note;
    // The result may not be adopted: the row is disabled and its note is a warning.
    bool isBlocked = false;
    QString accessibilityLabel;
    QString accessibilityValue;
    QString accessibilityHint;

    friend bool operator==(const ModelSearchResultPresentation &, const ModelSearchResultPresentation &) = default;
};

// One found model as the browser shows it, with the user's model it already is, if any.
struct ModelBrowserSearchResultRow {
    ModelSearchResult result;
    std::optional<ModelID> listedModelID;

    // `failure` is the controller's last adoption failure for the result.
    ModelSearchResultPresentation presentation(const QString &serviceName, const std::optional<QString> &failure) const;

    friend bool operator==(const ModelBrowserSearchResultRow &, const ModelBrowserSearchResultRow &) = default;
};

// One search target as the browser shows it.
struct ModelBrowserSearchRow {
    ModelSearchTarget target;
    // The trimmed query the row offers to search for; none when the target cannot run or the
    // query is blank.
    std::optional<QString> actionQuery;
    ModelSearchPhase phase;
    QList<ModelBrowserSearchResultRow> results;

    friend bool operator==(const ModelBrowserSearchRow &, const ModelBrowserSearchRow &) = default;
};

// One provider's part of the model browser's list, in the caller's model order.
struct ModelBrowserSection {
    ProviderID providerID = ProviderID::localKelvo;
    QList<ModelDescriptor> models;
    QList<ModelBrowserSearchRow> searches;

    // The models matching the query (trimmed; matched case-insensitively against the
    // display name, the identifier's model part and the provider's name), the route and
    // every required capability (supported by the model's recorded status), in given order.
    static QList<ModelDescriptor> filteredModels(const QList<ModelDescriptor> &models, const QString &query,
                                                 ModelBrowserRoute route,
                                                 const QSet<ModelCapability> &requiredCapabilities);

    // The filtered models and the search rows grouped by provider in `providerOrder`;
    // providers with neither get no section. A search row shows when its target suits the
    // route and the capabilities (none, or images alone), can run or explains why not, and
    // has a query to offer or has searched.
    static QList<ModelBrowserSection> build(const QList<ModelDescriptor> &models, const QString &query,
                                            ModelBrowserRoute route, const QSet<ModelCapability> &requiredCapabilities,
                                            const QList<ModelSearchTarget> &targets,
                                            const std::map<ModelSearchTargetID, ModelSearchPhase> &phases,
                                            const QList<ProviderID> &providerOrder);
    // The same without searches.
    static QList<ModelBrowserSection> build(const QList<ModelDescriptor> &models, const QString &query,
                                            ModelBrowserRoute route, const QSet<ModelCapability> &requiredCapabilities,
                                            const QList<ProviderID> &providerOrder)
    {
        return build(models, query, route, requiredCapabilities, {}, {}, providerOrder);
    }

    // The note under a list that has sections but no model in them; none otherwise. It points
    // to the searches when one offers a query, runs or has results.
    static std::optional<QString> emptyListMessage(const QList<ModelBrowserSection> &sections);

    friend bool operator==(const ModelBrowserSection &, const ModelBrowserSection &) = default;
};

} // namespace tessary
