#include "KeychainCredentialStore.h"

#include "SystemSecurityItemClient.h"

#include <QStringDecoder>

namespace tessary {

QString KeychainCredentialStore::defaultService()
{
    return serviceForApplicationID(QStringLiteral("com.vandrel.tessary"));
}

QString KeychainCredentialStore::serviceForApplicationID(const QString &applicationID)
{
    return applicationID.isEmpty() ? QStringLiteral("tessary.osx") : applicationID;
}

KeychainCredentialStore::KeychainCredentialStore(QString service, std::shared_ptr<SecurityItemClient> client)
    : m_service(std::move(service))
    , m_client(std::move(client))
{}

std::shared_ptr<KeychainCredentialStore> KeychainCredentialStore::system()
{
    return std::make_shared<KeychainCredentialStore>(defaultService(), std::make_shared<SystemSecurityItemClient>());
}

bool KeychainCredentialStore::hasCredential(const QString &account)
{
    const qint32 status = m_client->search(m_service, account);
    switch (status) {
    case SecurityStatus::success:
    case SecurityStatus::interactionNotAllowed: // exists, but only the user could release it
        return true;
    case SecurityStatus::itemNotFound:
        return false;
    default:
        throw CredentialStoreError(status);
    }
}

QCoro::Task<QSet<QString>> KeychainCredentialStore::accountsWithCredentials(QStringList accounts)
{
    // The client outlives this call whatever becomes of the store meanwhile.
    const std::shared_ptr<SecurityItemClient> client = m_client;
    const QList<qint32> statuses = co_await client->searchAll(m_service, accounts);
    QSet<QString> found;
    for (qsizetype index = 0; index < accounts.size() && index < statuses.size(); ++index) {
        // An item only the user could release exists all the same.
        if (statuses[index] == SecurityStatus::success || statuses[index] == SecurityStatus::interactionNotAllowed)
            found.insert(accounts[index]);
    }
    co_return found;
}

std::optional<QString> KeychainCredentialStore::readCredential(const QString &account)
{
    const SecurityItemRead result = m_client->read(m_service, account);
    if (result.status == SecurityStatus::itemNotFound)
        return std::nullopt;
    if (result.status != SecurityStatus::success)
        throw CredentialStoreError(result.status);
    if (!result.data)
        throw CredentialStoreError(0);

    // Strict: an item whose bytes are not UTF-8 is unreadable, never patched up.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*result.data);
    if (decoder.hasError())
        throw CredentialStoreError(0);
    // Secret Service items have no accessibility class to migrate: the collection's own
    // lock decides when an item can be read.
    return text;
}

void KeychainCredentialStore::saveCredential(const QString &value, const QString &account)
{
    const qint32 status = m_client->store(m_service, account, value.toUtf8());
    if (status != SecurityStatus::success)
        throw CredentialStoreError(status);
}

void KeychainCredentialStore::deleteCredential(const QString &account)
{
    const qint32 status = m_client->remove(m_service, account);
    if (status != SecurityStatus::success && status != SecurityStatus::itemNotFound)
        throw CredentialStoreError(status);
}

} // namespace tessary
