/*
 * Holds the latest image catalogue for lookup by model id, with one mutex guarding the map against
 * concurrent replacement and reading.
 */
#include "OpenRouterCatalogCache.h"

namespace tessary {

void OpenRouterCatalogCache::replaceImageModels(const QList<OpenRouterImageCatalogModel> &models)
{
    // Built outside the lock; only the swap is guarded.
    QHash<QString, OpenRouterImageCatalogModel> replacement;
    replacement.reserve(models.size());
    // With duplicate ids the first entry wins.
    for (const OpenRouterImageCatalogModel &model : models)
        if (!replacement.contains(model.id))
            replacement.insert(model.id, model);
    const QMutexLocker locker(&m_lock);
    // The old map is freed after the lock is released, since the locker is destroyed before
    // replacement.
    m_imageModels.swap(replacement);
}

std::optional<OpenRouterImageCatalogModel> OpenRouterCatalogCache::imageModel(const QString &id) const
{
    const QMutexLocker locker(&m_lock);
    const auto found = m_imageModels.constFind(id);
    if (found == m_imageModels.cend())
        return std::nullopt;
    // The copy is made while the lock is held, so the caller's model survives a later replacement.
    return *found;
}

} // namespace tessary
