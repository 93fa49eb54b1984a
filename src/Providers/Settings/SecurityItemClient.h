#pragma once

#include "CredentialStoreError.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// The outcome of reading an item: a status (SecurityStatus), and on success the item's
// data, which is missing when the keyring answered without any.
struct SecurityItemRead {
    qint32 status = SecurityStatus::success;
    std::optional<QByteArray> data;
};

// The thin, replaceable layer of keyring calls under KeychainCredentialStore. Items are
// generic secrets identified by service and account; each call returns a SecurityStatus.
class SecurityItemClient {
public:
    virtual ~SecurityItemClient() = default;

    // Whether the item exists (unlocked or locked). Never shows any UI.
    virtual qint32 search(const QString &service, const QString &account) = 0;
    // `search` for each account, in order. Runs `search` one by one unless overridden.
    virtual QCoro::Task<QList<qint32>> searchAll(QString service, QStringList accounts)
    {
        QList<qint32> statuses;
        statuses.reserve(accounts.size());
        for (const QString &account : std::as_const(accounts))
            statuses.append(search(service, account));
        co_return statuses;
    }
    // The item's data. May ask the user to unlock the keyring.
    virtual SecurityItemRead read(const QString &service, const QString &account) = 0;
    // Creates the item or replaces its data.
    virtual qint32 store(const QString &service, const QString &account, const QByteArray &data) = 0;
    // Deletes the item; itemNotFound when there was none.
    virtual qint32 remove(const QString &service, const QString &account) = 0;
};

} // namespace tessary
