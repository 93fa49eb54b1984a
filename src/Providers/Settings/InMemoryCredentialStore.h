#pragma once

#include "CredentialStoring.h"

#include <QHash>
#include <QMutex>

namespace tessary {

// Secrets kept in memory only, gone with the object: for tests and private mode.
class InMemoryCredentialStore : public CredentialStoring {
public:
    InMemoryCredentialStore() = default;
    explicit InMemoryCredentialStore(QHash<QString, QString> items)
        : m_items(std::move(items))
    {}

    bool hasCredential(const QString &account) override;
    std::optional<QString> readCredential(const QString &account) override;
    void saveCredential(const QString &value, const QString &account) override;
    void deleteCredential(const QString &account) override;

    // Every account with an item.
    QHash<QString, QString> items() const;

private:
    mutable QMutex m_mutex;
    QHash<QString, QString> m_items;
};

} // namespace tessary
