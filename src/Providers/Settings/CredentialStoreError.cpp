#include "CredentialStoreError.h"

namespace tessary {

QString CredentialStoreError::message() const
{
    // Without a keyring a status number would tell the user nothing: say what is missing.
    if (m_status == SecurityStatus::notAvailable) {
        return QStringLiteral("No keyring service is available. Install or unlock a Secret Service keyring "
                              "(for example GNOME Keyring) to store API keys.");
    }
    return QStringLiteral("The credential could not be updated (%1).").arg(m_status);
}

} // namespace tessary
