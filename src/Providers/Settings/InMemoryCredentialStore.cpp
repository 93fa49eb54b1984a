#include "InMemoryCredentialStore.h"

namespace tessary {

bool InMemoryCredentialStore::hasCredential(const QString &account)
{
    const QMutexLocker lock(&m_mutex);
    return m_items.contains(account);
}

std::optional<QString> InMemoryCredentialStore::readCredential(const QString &account)
{
    const QMutexLocker lock(&m_mutex);
    const auto it = m_items.constFind(account);
    if (it == m_items.constEnd())
        return std::nullopt;
    return *it;
}

void InMemoryCredentialStore::saveCredential(const QString &value, const QString &account)
{
    const QMutexLocker lock(&m_mutex);
    m_items.insert(account, value);
}

void InMemoryCredentialStore::deleteCredential(const QString &account)
{
    const QMutexLocker lock(&m_mutex);
    m_items.remove(account);
}

QHash<QString, QString> InMemoryCredentialStore::items() const
{
    const QMutexLocker lock(&m_mutex);
    return m_items;
}

} // namespace tessary
