/*
 * Binds a generic bounded list to Runware's search models, turns its records into descriptors, and
 * merges those with the curated models by key.
 */
#include "RunwareDiscoveredModelStore.h"

#include "UserDefaults.h"

namespace tessary {

RunwareDiscoveredModelStore::RunwareDiscoveredModelStore(UserDefaults &defaults)
    : m_list(defaults, defaultsKey, maximumModels, isAcceptableRunwareSearchModel,
             [](const RunwareSearchModel &a, const RunwareSearchModel &b) { return a.air == b.air; })
{}

QList<RunwareSearchModel> RunwareDiscoveredModelStore::add(const RunwareSearchModel &model)
{
    return m_list.add(model);
}

QList<RunwareSearchModel> RunwareDiscoveredModelStore::models()
{
    return m_list.models();
}

QList<ModelDescriptor> RunwareDiscoveredModelStore::descriptors()
{
    QList<ModelDescriptor> descriptors;
    for (const RunwareSearchModel &model : models()) {
        // The comparison ignores case by lowering the stored id. The hidden model still appears in
        // models() and takes up one of the stored places.
        if (model.air.toLower() != hiddenPreviewModel)
            descriptors.append(model.descriptor());
    }
    return descriptors;
}

// Only the first colon splits, so "runware:alibaba:x" gives "alibaba:x" with its own colon intact.
// An id without a colon is its own key.
QString runwareModelKey(const ModelDescriptor &descriptor)
{
    const QString &id = descriptor.id.rawValue();
    const qsizetype colon = id.indexOf(u':');
    return colon < 0 ? id : id.mid(colon + 1);
}

// Keys are compared exactly. Duplicates among the adopted models are dropped too, because each key
// is recorded as it is added.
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
