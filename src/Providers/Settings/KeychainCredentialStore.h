#pragma once

#include "CredentialStoring.h"
#include "SecurityItemClient.h"

#include <memory>

namespace tessary {

// The app's secrets in the user's keyring (the Secret Service), one item per account under
// one service. Keeps no state of its own: the keyring is the state.
class KeychainCredentialStore final : public CredentialStoring {
public:
    // The service of every item the app keeps.
    static QString defaultService();
    // The service for an application identifier; "tessary.osx" when there is none.
    static QString serviceForApplicationID(const QString &applicationID);

    KeychainCredentialStore(QString service, std::shared_ptr<SecurityItemClient> client);
    // The store the app uses: the default service over the system's keyring.
    static std::shared_ptr<KeychainCredentialStore> system();

    const QString &service() const { return m_service; }

    bool hasCredential(const QString &account) override;
    QCoro::Task<QSet<QString>> accountsWithCredentials(QStringList accounts) override;
    std::optional<QString> readCredential(const QString &account) override;
    void saveCredential(const QString &value, const QString &account) override;
    void deleteCredential(const QString &account) override;

private:
    QString m_service;
    std::shared_ptr<SecurityItemClient> m_client;
};

} // namespace tessary
