/*
 * Holds the chat models behind a mutex: one call swaps in a complete new table, the other copies
 * one entry out.
 */
#include "HuggingFaceChatCatalog.h"

namespace tessary {

void HuggingFaceChatCatalog::replaceModels(const QList<ModelDescriptor> &models)
{
    QHash<QString, ModelDescriptor> replacement;
    for (const ModelDescriptor &model : models) {
        const QString key = model.id.modelIdentifier();
        if (model.capabilities.contains(ModelCapability::chat) && !replacement.contains(key))
            replacement.insert(key, model);
    }
    // The locker is declared after the table, so the lock is released before the old entries are
    // destroyed.
    const QMutexLocker locker(&m_lock);
    m_models.swap(replacement);
}

std::optional<ModelDescriptor> HuggingFaceChatCatalog::descriptor(const QString &bareIdentifier) const
{
    const QMutexLocker locker(&m_lock);
    const auto found = m_models.constFind(bareIdentifier);
    if (found == m_models.cend())
        return std::nullopt;
    return *found;
}

} // namespace tessary
