#include "ModelBrowserSection.h"

#include <QLocale>

namespace tessary {

namespace {

bool containsInUserLocale(const QString &text, const QString &query)
{
    // Case-insensitive under the user's locale: both sides folded the locale's way.
    const QLocale locale;
    return locale.toLower(text).contains(locale.toLower(query));
}

bool matchesQuery(const ModelDescriptor &model, const QString &query)
{
    if (query.isEmpty())
        return true;
    const QString &raw = model.id.rawValue();
    const qsizetype colon = raw.indexOf(QLatin1Char(':'));
    const QString modelPart = colon < 0 ? raw : raw.mid(colon + 1);
    return containsInUserLocale(model.displayName, query) || containsInUserLocale(modelPart, query)
           || containsInUserLocale(displayName(model.id.providerID()), query);
}

bool matchesRoute(const ModelDescriptor &model, ModelBrowserRoute route)
{
    switch (route) {
    case ModelBrowserRoute::all:
        return true;
    case ModelBrowserRoute::local:
        return isLocalModel(model);
    case ModelBrowserRoute::cloud:
        return !isLocalModel(model);
    }
    return true;
}

bool matchesCapabilities(const ModelDescriptor &model, const QSet<ModelCapability> &required)
{
    for (ModelCapability capability : required) {
        if (model.capabilityStatus(capability).support != CapabilitySupport::supported)
            return false;
    }
    return true;
}

} // namespace

QList<ModelDescriptor> ModelBrowserSection::filteredModels(const QList<ModelDescriptor> &models, const QString &query,
                                                           ModelBrowserRoute route,
                                                           const QSet<ModelCapability> &requiredCapabilities)
{
    const QString trimmed = query.trimmed();
    QList<ModelDescriptor> result;
    for (const ModelDescriptor &model : models) {
        if (matchesQuery(model, trimmed) && matchesRoute(model, route)
            && matchesCapabilities(model, requiredCapabilities))
            result.append(model);
    }
    return result;
}

QList<ModelBrowserSection> ModelBrowserSection::build(const QList<ModelDescriptor> &models, const QString &query,
                                                      ModelBrowserRoute route,
                                                      const QSet<ModelCapability> &requiredCapabilities,
                                                      const QList<ProviderID> &providerOrder)
{
    const QList<ModelDescriptor> filtered = filteredModels(models, query, route, requiredCapabilities);
    QList<ModelBrowserSection> sections;
    for (ProviderID provider : providerOrder) {
        ModelBrowserSection section{provider, {}};
        for (const ModelDescriptor &model : filtered) {
            if (model.id.providerID() == provider)
                section.models.append(model);
        }
        if (!section.models.isEmpty())
            sections.append(section);
    }
    return sections;
}

std::optional<QString> ModelBrowserSection::emptyListMessage(const QList<ModelBrowserSection> &sections)
{
    for (const ModelBrowserSection &section : sections) {
        if (!section.models.isEmpty())
            return std::nullopt;
    }
    return QStringLiteral("No models in your list match.");
}

} // namespace tessary
