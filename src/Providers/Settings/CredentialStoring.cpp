#include "CredentialStoring.h"

#include "CredentialStoreError.h"

namespace tessary {

QCoro::Task<QSet<QString>> CredentialStoring::accountsWithCredentials(QStringList accounts)
{
    QSet<QString> found;
    for (const QString &account : std::as_const(accounts)) {
        try {
            if (hasCredential(account))
                found.insert(account);
        } catch (const CredentialStoreError &error) {
            // Without a keyring every further check fails the same way.
            if (error.keyringUnavailable())
                break;
        } catch (const TessaryError &) {
        }
    }
    co_return found;
}

} // namespace tessary
