#include "RunwareDiscoveredModelStore.h"

#include "UserDefaults.h"

#include <QMutexLocker>

namespace tessary {

RunwareDiscoveredModelStore::RunwareDiscoveredModelStore(UserDefaults &defaults)
    : m_defaults(defaults)
{}

QList<RunwareSearchModel> RunwareDiscoveredModelStore::load() const
{
    const std::optional<QByteArray> stored = m_defaults.dataForKey(defaultsKey);
    if (!stored)
        return {};
    QList<RunwareSearchModel> decoded;
    try {
        decoded = json::decode<QList<RunwareSearchModel>>(*stored);
    } catch (const std::exception &) {
        return {};
    }
    QList<RunwareSearchModel> models;
    for (const RunwareSearchModel &model : std::as_const(decoded)) {
        if (!isAcceptableRunwareSearchModel(model))
            continue;
        models.append(model);
        if (models.size() == maximumModels)
            break;
    }
    return models;
}

void RunwareDiscoveredModelStore::save(const QList<RunwareSearchModel> &models)
{
    QByteArray encoded;
    try {
        encoded = json::encode(models);
    } catch (const std::exception &) {
        return;
    }
    m_defaults.setData(defaultsKey, encoded);
}

QList<RunwareSearchModel> RunwareDiscoveredModelStore::add(const RunwareSearchModel &model)
{
    const QMutexLocker locker(&m_lock);
    QList<RunwareSearchModel> models = load();
    if (!isAcceptableRunwareSearchModel(model))
        return models;
    models.removeIf([&](const RunwareSearchModel &stored) { return stored.air == model.air; });
    models.prepend(model);
    if (models.size() > maximumModels)
        models.resize(maximumModels);
    save(models);
    return models;
}

QList<RunwareSearchModel> RunwareDiscoveredModelStore::models()
{
    const QMutexLocker locker(&m_lock);
    return load();
}

QList<ModelDescriptor> RunwareDiscoveredModelStore::descriptors()
{
    QList<ModelDescriptor> descriptors;
    for (const RunwareSearchModel &model : models()) {
        if (model.air.toLower() != hiddenPreviewModel)
            descriptors.append(model.descriptor());
    }
    return descriptors;
}

QString runwareModelKey(const ModelDescriptor &descriptor)
{
    const QString &id = descriptor.id.rawValue();
    const qsizetype colon = id.indexOf(u':');
    return colon < 0 ? id : id.mid(colon + 1);
}

QList<ModelDescriptor> mergeRunwareModels(const QList<ModelDescriptor> &curated, const QList<ModelDescriptor> &adopted)
{
    QList<ModelDescriptor> merged = curated;
    QSet<QString> seen;
    for (const ModelDescriptor &descriptor : curated)
        seen.insert(runwareModelKey(descriptor));
    for (const ModelDescriptor &descriptor : adopted) {
        const QString key = runwareModelKey(descriptor);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        merged.append(descriptor);
    }
    return merged;
}

} // namespace tessary
